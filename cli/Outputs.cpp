// The tool's output of each routine and file.
#include "Outputs.h"

#include "CodeReport.h"
#include "DotReport.h"
#include "PrintableText.h"

#include <algorithm>
#include <iostream>

namespace structure {

/// The graph of a listing. It is deliberately never freed: it lives until
/// the process ends, and holding it in a global with external linkage keeps
/// it reachable for leak checkers (the optimiser may drop a file-local one).
ir::ControlFlowGraph *run_graph = nullptr;

RunOutput::RunOutput(const Options &options, bool named_files)
    : options(options), named_files(named_files) {
  if (options.json)
    json = std::make_unique<JsonReport>(std::cout, options.file);
  if (options.html)
    html = std::make_unique<HtmlReport>(std::cout, options.file,
                                        STRUCTURE_VERSION);
}

void RunOutput::begin_file(const std::string &name) {
  file = name;
  file_headed = false;
  member.clear();
}

void RunOutput::write_heading(const std::string &text) {
  // The heading goes where the routine's output goes: standard output for
  // the code view and DOT (as a DOT comment), standard error for the
  // reports (unless they are left out).
  if (options.code)
    std::cout << text;
  else if (options.dot)
    std::cout << "// " << text.substr(text.front() == '\n') << "\n";
  if (!options.quiet)
    std::cerr << text;
}

void RunOutput::write_headings(const AnalysedRoutine &routine) {
  if (!named_files)
    return;
  if (!file_headed) {
    file_headed = true;
    if (!routine.member.empty())
      write_heading("In archive " + file + ":\n");
    else
      write_heading("\n" + file + ":     file format " + routine.file_format +
                    "\n\n");
  }
  if (!routine.member.empty() && routine.member != member) {
    member = routine.member;
    write_heading("\n" + member + ":     file format " + routine.file_format +
                  "\n\n");
  }
}

int RunOutput::add(AnalysedRoutine &routine) {
  write_headings(routine);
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
  if (!routine.has_name)
    run_graph = routine.graph.release();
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
