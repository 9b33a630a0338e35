// The tool's output of each routine and file.
#include "Outputs.h"

#include "CodeReport.h"
#include "DotReport.h"
#include "PrintableText.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <vector>

namespace structure {

/// The graphs of the listings read. They are deliberately never freed: they
/// live until the process ends, and holding them through a global with
/// external linkage keeps them reachable for leak checkers (the optimiser
/// may drop a file-local one).
std::vector<ir::ControlFlowGraph *> *listing_graphs =
    new std::vector<ir::ControlFlowGraph *>;

namespace {

/// Keeps a listing's graph to the end of the process.
void keep_listing_graph(AnalysedRoutine &routine) {
  if (!routine.has_name && routine.graph)
    listing_graphs->push_back(routine.graph.release());
}

} // namespace

RunOutput::RunOutput(const Options &options, bool named_files)
    : options(options), named_files(named_files) {
  // A folder for the DOT files is made when missing.
  if (options.dot && !options.dot_target.empty() &&
      options.dot_target.find('%') == std::string::npos) {
    std::error_code ignored;
    std::filesystem::create_directories(options.dot_target, ignored);
  }
  if (options.json)
    json = std::make_unique<JsonReport>(std::cout, options.file);
  if (options.html)
    html = std::make_unique<HtmlReport>(std::cout, options.file,
                                        STRUCTURE_VERSION);
}

void RunOutput::begin_file(const std::string &name) {
  file = name;
  file_headed = false;
}

void RunOutput::write_heading(const std::string &text) {
  // The heading goes where the routine's output goes: standard output for
  // the code view and DOT (as a DOT comment), standard error for the
  // reports (unless they are left out).
  if (options.code)
    std::cout << text;
  else if (options.dot && options.dot_target.empty())
    std::cout << "// " << text.substr(text.front() == '\n') << "\n";
  if (!options.quiet)
    std::cerr << text;
}

void RunOutput::head_file(bool archive, const std::string &file_format) {
  if (file_headed)
    return;
  file_headed = true;
  if (archive)
    write_heading("In archive " + file + ":\n");
  else
    write_heading("\n" + file + ":     file format " + file_format + "\n\n");
}

void RunOutput::head_members(const std::vector<MemberHeading> &members) {
  for (const MemberHeading &member : members)
    write_heading("\n" + member.member + ":     file format " +
                  member.file_format + "\n\n");
}

void RunOutput::write_headings(const AnalysedRoutine &routine) {
  if (!named_files)
    return;
  head_file(!routine.member.empty(), routine.file_format);
  head_members(routine.members_before);
}

void RunOutput::end_file(const ReadResult &result) {
  const bool dot_files_only = options.dot && !options.dot_target.empty();
  if (!named_files || dot_files_only || result.members_after.empty())
    return;
  head_file(true, "");
  head_members(result.members_after);
}

namespace {

/// `text` as a part of a file name: letters, digits and `_.+-` stay, every
/// other byte becomes `_`; at most 120 bytes, and no leading dot.
std::string file_name_part(const std::string &text) {
  std::string part;
  for (char c : text.substr(0, 120)) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                      (c >= '0' && c <= '9') || c == '_' || c == '.' ||
                      c == '+' || c == '-';
    part += kept ? c : '_';
  }
  if (!part.empty() && part[0] == '.')
    part[0] = '_';
  return part;
}

/// What names a routine's DOT file: its archive member, its name and its
/// start address without leading zeros (`inflate.o.inflate-810`); a
/// listing's name alone.
std::string dot_file_stem(const AnalysedRoutine &routine) {
  std::string stem;
  if (!routine.member.empty())
    stem = file_name_part(routine.member) + ".";
  const std::string &name =
      routine.name.empty() ? routine.routine.name : routine.name;
  stem += file_name_part(name.empty() ? "routine" : name);
  const std::size_t digits = routine.address_text.find_first_not_of('0');
  if (!routine.address_text.empty())
    stem += "-" + file_name_part(digits == std::string::npos
                                     ? "0"
                                     : routine.address_text.substr(digits));
  return stem;
}

} // namespace

bool RunOutput::write_dot_file(AnalysedRoutine &routine) {
  const std::string &target = options.dot_target;
  const std::string stem = dot_file_stem(routine);
  std::string path;
  for (int copy = 1; path.empty() || dot_files.count(path) != 0; ++copy) {
    const std::string name =
        copy == 1 ? stem : stem + "-" + std::to_string(copy);
    if (target.find('%') == std::string::npos) {
      path = target + (target.back() == '/' ? "" : "/") + name + ".dot";
    } else {
      path.clear();
      for (char c : target)
        path += c == '%' ? name : std::string(1, c);
    }
  }
  dot_files.insert(path);
  std::ofstream file(path, std::ios::binary);
  std::string error;
  bool written = static_cast<bool>(file);
  if (written && routine.text)
    written = routine.write_text(file, &error);
  else if (written)
    write_dot(file, routine);
  written = written && file.flush();
  if (!written)
    add_error("structure: cannot write '" + path + "'" +
              (error.empty() ? "" : ": " + error));
  return written;
}

int RunOutput::add(AnalysedRoutine &routine) {
  if (options.dot && !options.dot_target.empty()) {
    std::cerr << routine.reports;
    const bool written = write_dot_file(routine);
    keep_listing_graph(routine);
    return written ? routine.status
                   : std::max(routine.status, static_cast<int>(kStatusRefused));
  }
  write_headings(routine);
  std::cerr << routine.reports;
  std::string error;
  bool written = true;
  // With several jobs the text was made on the analysing thread.
  if (json) {
    if (routine.text)
      written = routine.write_text(json->next_routine_text(), &error);
    else
      json->add_routine(routine.outcome());
  } else if (html) {
    if (routine.text)
      written = routine.write_text(html->next_routine_text(), &error);
    else
      html->add_routine(routine.outcome());
  } else if (routine.text) {
    written = routine.write_text(std::cout, &error);
  } else if (options.dot) {
    write_dot(std::cout, routine);
  } else if (options.code) {
    write_code(std::cout, routine, options.compact);
  }
  keep_listing_graph(routine);
  if (written)
    return routine.status;
  add_error("structure: cannot hold the output of routine '" +
            printable_text(routine.name) + "': " + error);
  return std::max(routine.status, static_cast<int>(kStatusRefused));
}

void RunOutput::add_error(const std::string &line) {
  // The names in the line come from the command line or the input.
  const std::string shown = printable_text(line);
  std::cerr << shown << "\n";
  if (run_error.empty())
    run_error = shown;
}

void RunOutput::note_format(InputFormat format) {
  if (!html)
    return;
  switch (format) {
  case InputFormat::Listing:
    html->set_format("x86 listing");
    break;
  case InputFormat::Objdump:
    html->set_format("objdump text");
    break;
  case InputFormat::Elf:
    html->set_format("ELF file");
    break;
  case InputFormat::ElfArchive:
    html->set_format("ELF archive");
    break;
  case InputFormat::Unknown:
    break;
  }
}

void RunOutput::finish() {
  if (json)
    json->finish(run_error);
  if (html)
    html->finish(run_error);
  std::cout.flush();
}

} // namespace structure
