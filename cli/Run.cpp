// The run sequence: each FILE read through the library's entry, every
// routine handed to the tool's output as it comes, in file order.
#include "Run.h"

#include "Outputs.h"
#include "PrintableText.h"
#include "Structure.h"

#include <algorithm>
#include <iostream>
#include <sys/stat.h>

namespace structure {

namespace {

/// The library's options for the tool's.
ReadOptions read_options(const Options &options, bool named_files) {
  ReadOptions read;
  read.functions = options.functions;
  read.fragments = options.fragments;
  read.demangle = options.demangle;
  read.jobs = options.jobs;
  read.quiet = options.quiet;
  // Named files: the reports are held, so that the file's and members'
  // headings are written before them.
  read.report_stream = named_files ? nullptr : &std::cerr;
  read.code_view = options.code || options.json || options.html;
  // With several jobs the analysing threads make the texts and free the
  // rest, so that routines waiting their turn hold their texts alone.
  const bool on_threads = options.jobs > 1;
  if (on_threads)
    read.text = options.code   ? ReadOptions::Text::Code
                : options.dot  ? ReadOptions::Text::Dot
                : options.json ? ReadOptions::Text::Json
                : options.html ? ReadOptions::Text::Html
                               : ReadOptions::Text::None;
  read.compact_code = options.compact;
  read.keep_results = !on_threads;
  return read;
}

/// `--list`: the names of the file's selected routines on standard output,
/// after the file's name when several are read.
int list_file(const std::string &file, const ReadOptions &read, bool named) {
  const ReadResult result = list_routines(file, read);
  if (!result.error.empty()) {
    std::cerr << result.error << "\n";
    return result.status;
  }
  std::string text = named ? "\n" + file + ":\n\n" : "";
  for (const std::string &name : result.names)
    text += printable_text(name) + "\n";
  std::cout << text << std::flush;
  return result.status;
}

/// Whether the arguments after the first FILE are ignored: it is a
/// listing, or a path that names no file or cannot be read (which a
/// listing run reports alone). A pipe or device is not told beforehand:
/// the other arguments are read.
bool others_ignored(const std::string &first) {
  if (first == "-")
    return false;
  struct stat status;
  if (::stat(first.c_str(), &status) != 0)
    return true;
  if (!S_ISREG(status.st_mode))
    return false;
  const InputFormat format = file_format(first);
  return format == InputFormat::Listing || format == InputFormat::Unknown;
}

int run_files(const Options &options) {
  const bool named = options.files.size() > 1;
  const ReadOptions read = read_options(options, named);
  int status = kStatusReported;
  if (options.list) {
    for (const std::string &file : options.files)
      status = std::max(status, list_file(file, read, named));
    return status;
  }
  RunOutput output(options, named);
  for (const std::string &file : options.files) {
    output.begin_file(file);
    int routines_status = kStatusReported;
    const ReadResult result = read_routines(
        file, read,
        [&output, &routines_status](std::shared_ptr<AnalysedRoutine> routine) {
          routines_status = std::max(routines_status, output.add(*routine));
        });
    status = std::max(status, routines_status);
    output.note_format(result.format);
    output.end_file(result);
    if (!result.error.empty())
      output.add_error(result.error);
    status = std::max(status, result.status);
  }
  output.finish();
  return status;
}

} // namespace

int run(const Options &first) {
  if (first.extra_arguments.empty() || others_ignored(first.file))
    return run_files(first);
  Options options;
  std::string error;
  if (!parse_other_arguments(first, &options, &error)) {
    std::cerr << error << "\n";
    return kStatusUsage;
  }
  if (options.help) {
    std::cout << usage_text();
    return kStatusReported;
  }
  if (options.version) {
    std::cout << version_text();
    return kStatusReported;
  }
  return run_files(options);
}

} // namespace structure
