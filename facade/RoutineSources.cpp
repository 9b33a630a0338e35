// The routine sources of the three input formats.
//
// A listing is one routine. Objdump text is read one routine at a time, and
// each routine goes on before the next is read, so memory follows the
// largest routine (times the routines in flight with several jobs).
#include "RoutineSources.h"

#include "ColdParts.h"
#include "ElfReader.h"
#include "Inputs.h"
#include "ListingReader.h"
#include "MappedFile.h"
#include "NoReturn.h"
#include "ObjdumpReader.h"
#include "RoutineNames.h"
#include "RoutineWork.h"

#include <algorithm>
#include <memory>

namespace structure {

namespace {

/// The one line for an error of the objdump reader.
std::string reader_error(const std::string &name, const ObjdumpReader &reader) {
  ListingError error;
  error.line = reader.error_line();
  error.what = reader.error();
  return format_listing_error(name, error);
}

/// What a selection knows of an objdump routine: its addresses run from its
/// start to its last instruction.
RoutineKey objdump_key(const Routine &routine, const ReadOptions &options) {
  RoutineKey key;
  key.name = shown_name(routine.name, options);
  key.symbol = routine.name;
  key.start = routine.address;
  key.end = routine.instructions.empty()
                ? routine.address
                : routine.instructions.back().address + 1;
  return key;
}

/// Reads the routines that `stream` (after `prefix`) holds and delivers
/// those `selection` wants, their calls of functions that never return made
/// exits first. With `check_only`, delivers nothing and adds every routine
/// to `*noreturn` instead, and appends its key to `*keys`; with
/// `check_only` and no `keys`, keeps no error either. Returns the highest
/// status.
int objdump_pass(std::istream &stream, const std::string &prefix,
                 const std::string &name, ReadContext &context, bool check_only,
                 std::vector<RoutineKey> *keys, const Selection &selection,
                 NoReturnInference *noreturn, ColdParts *cold) {
  const bool silent = check_only && keys == nullptr;
  const ReadOptions &options = context.options;
  ObjdumpReader reader(stream, prefix);
  Routine routine;
  int status = kStatusReported;
  bool any = false;
  RoutineQueue queue(context);
  for (;;) {
    const ObjdumpReader::Result result = reader.next(&routine);
    if (context.read_failed(name))
      return std::max(queue.finish(), static_cast<int>(kStatusRefused));
    if (result == ObjdumpReader::End)
      break;
    if (result == ObjdumpReader::Failed) {
      status = std::max(status, queue.finish());
      if (silent)
        return std::max(status, static_cast<int>(kStatusRefused));
      return std::max(status, context.fail(reader_error(name, reader)));
    }
    any = true;
    if (check_only) {
      if (result == ObjdumpReader::Found)
        noreturn->add_routine(routine);
      cold->add(routine, result == ObjdumpReader::Found);
      if (keys != nullptr)
        keys->push_back(objdump_key(routine, options));
      continue;
    }
    if (cold->joins(routine.name))
      continue;
    if (!selection.wanted(objdump_key(routine, options)))
      continue;

    auto analysed = std::make_shared<AnalysedRoutine>();
    analysed->has_name = true;
    analysed->has_instructions = true;
    analysed->file_format = "objdump text";
    analysed->error =
        result == ObjdumpReader::Refused ? reader_error(name, reader) : "";
    analysed->routine = std::move(routine);
    routine = Routine();
    if (analysed->error.empty())
      cold->join(&analysed->routine);
    noreturn->mark_calls(&analysed->routine);
    queue.add(analysed, nullptr);
  }
  status = std::max(status, queue.finish());
  if (!any && !silent)
    return context.fail("structure: no routines in '" + name + "'");
  return status;
}

} // namespace

int read_listing_routine(std::istream &stream, const std::string &name,
                         ReadContext &context) {
  context.result.format = InputFormat::Listing;
  ListingError error;
  ListingDetails details;
  details.want_instructions = context.options.code_view && !context.list;
  auto routine = std::make_shared<AnalysedRoutine>();
  routine->graph = read_listing(stream, &error, details);
  if (context.read_failed(name))
    return kStatusRefused;
  if (!routine->graph)
    routine->error = format_listing_error(name, error);
  if (context.list) {
    if (!routine->graph)
      return context.fail(routine->error);
    RoutineKey key;
    key.name = details.name;
    return list_names({key}, Selection(context.options), context);
  }
  routine->spans = std::move(details.spans);
  routine->has_instructions = details.want_instructions;
  routine->file_format = "listing";
  routine->routine.name = details.name;
  routine->routine.instructions = std::move(details.instructions);
  analyse_routine(*routine, context.options);
  context.deliver(routine);
  return routine->status;
}

int read_objdump_routines(std::istream &stream, std::string prefix,
                          bool seekable, const std::string &name,
                          ReadContext &context) {
  context.result.format = InputFormat::Objdump;
  std::unique_ptr<HeldText> held_text;
  std::istream held(nullptr);
  std::istream *input = &stream;
  std::streampos start = 0;
  if (seekable) {
    start = stream.tellg();
  } else {
    if (!hold_input(stream, &prefix, name, "objdump text to read twice",
                    context))
      return kStatusRefused;
    held_text = std::make_unique<HeldText>(std::move(prefix));
    prefix.clear();
    held.rdbuf(held_text.get());
    input = &held;
  }
  NoReturnInference noreturn;
  ColdParts cold;
  Selection selection(context.options);
  if (context.options.functions.empty() && !context.list) {
    // Errors are the analysing pass's to keep, after the routines before
    // them.
    objdump_pass(*input, prefix, name, context, true, nullptr, selection,
                 &noreturn, &cold);
  } else {
    std::vector<RoutineKey> read_keys;
    const int status = objdump_pass(*input, prefix, name, context, true,
                                    &read_keys, selection, &noreturn, &cold);
    if (status != kStatusReported)
      return status;
    // A cold part is no routine of its own.
    std::vector<RoutineKey> keys;
    for (RoutineKey &key : read_keys)
      if (!cold.joins(key.symbol))
        keys.push_back(std::move(key));
    if (!selection.resolve(keys, name, context))
      return kStatusRefused;
    if (context.list)
      return list_names(keys, selection, context);
  }
  noreturn.solve();
  input->clear();
  input->seekg(start);
  return objdump_pass(*input, prefix, name, context, false, nullptr, selection,
                      &noreturn, &cold);
}

namespace {

/// Reads the routines of the ELF file or archive that `reader` holds.
int read_elf(ElfReader &reader, const std::string &name, ReadContext &context) {
  reader.set_instruction_text(context.options.code_view && !context.list);
  reader.set_threads(static_cast<unsigned>(context.options.jobs));
  context.result.format =
      reader.is_archive() ? InputFormat::ElfArchive : InputFormat::Elf;
  if (!reader.open())
    return context.fail("structure: cannot read '" + name +
                        "': " + reader.error());
  if (reader.routine_count() == 0)
    return context.fail("structure: no routines in '" + name + "'" +
                        (reader.is_stripped()
                             ? " (it is stripped, and no code was found "
                               "without symbols)"
                             : ""));
  std::vector<RoutineKey> keys(reader.routine_count());
  for (std::size_t i = 0; i < reader.routine_count(); ++i) {
    keys[i].symbol = reader.routine_name(i);
    keys[i].name = shown_name(keys[i].symbol, context.options);
    keys[i].start = reader.routine_address(i);
    keys[i].end = reader.routine_end(i);
  }
  Selection selection(context.options);
  if (!selection.resolve(keys, name, context))
    return kStatusRefused;
  if (context.list)
    return list_names(keys, selection, context);
  RoutineQueue queue(context);
  // A routine and its aliases are read and analysed once, under the first
  // wanted name.
  const std::size_t count = reader.routine_count();
  std::shared_ptr<AnalysedRoutine> routine;
  std::vector<std::shared_ptr<AnalysedRoutine>> aliases;
  std::size_t first = 0;
  ElfReader *elf = &reader;
  const auto add = [&] {
    if (routine)
      queue.add(
          routine,
          [elf, first, routine] {
            elf->read_routine(first, &routine->routine);
          },
          std::move(aliases));
    routine.reset();
    aliases.clear();
  };
  // Every archive member is headed once, in file order: those without a
  // routine delivered go with the next routine delivered, or after the last.
  std::size_t next_headed = 0;
  const auto head_members_up_to = [&](std::size_t end,
                                      std::vector<MemberHeading> *headings) {
    for (; reader.is_archive() && next_headed < end; ++next_headed)
      headings->push_back({reader.object_member(next_headed),
                           reader.object_file_format(next_headed)});
  };
  for (std::size_t i = 0; i < count; ++i) {
    if (!reader.is_alias(i))
      add();
    if (!selection.wanted(keys[i]))
      continue;
    auto named = std::make_shared<AnalysedRoutine>();
    named->has_name = true;
    named->has_instructions = true;
    named->member = reader.routine_member(i);
    named->file_format = reader.routine_file_format(i);
    head_members_up_to(reader.routine_object(i) + 1, &named->members_before);
    if (routine) {
      named->symbol = reader.routine_name(i);
      aliases.push_back(named);
    } else {
      routine = named;
      first = i;
    }
  }
  add();
  head_members_up_to(reader.object_count(), &context.result.members_after);
  return queue.finish();
}

} // namespace

int read_elf_routines(std::string bytes, const std::string &name,
                      ReadContext &context) {
  ElfReader reader(std::move(bytes));
  return read_elf(reader, name, context);
}

int read_mapped_elf_routines(const MappedFile &file, const std::string &name,
                             ReadContext &context) {
  const std::string_view bytes = file.bytes();
  ElfReader reader(bytes.data(), bytes.size());
  return read_elf(reader, name, context);
}

} // namespace structure
