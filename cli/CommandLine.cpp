// Parses the command line against a table of options; the same table writes
// the usage text.
#include "CommandLine.h"

#include "PrintableText.h"

#include <algorithm>
#include <cstring>

namespace structure {

#ifndef STRUCTURE_VERSION
#error "STRUCTURE_VERSION must be defined by the build (the project's VERSION)"
#endif

namespace {

// Reads the arguments in two steps, both driven by one table whose entries pair an option's
// spellings with a function that records it in an Options. The first step stops at the first FILE
// and stores what follows it unread; the second copies the first step's result and reads that rest
// into the copy, so it has to come after it. Both walk the arguments with an index that the option
// reader moves past a value, and both then check the combined options for conflicts. Failures
// travel as false plus a one-line message. The usage text is laid out from the same table, so a
// new entry is parsed and listed together.
struct OptionEntry {
  /// The long form, "--name".
  const char *name;
  /// The one-letter form, "-x", or nullptr.
  const char *short_name;
  /// The value's name in the usage ("NAME"), or nullptr for a flag. A
  /// name in brackets ("[=DIR]") is a value that may be left out, and is
  /// given only after `=`.
  const char *value_name;
  /// One line for the usage text.
  const char *description;
  /// Records the option (and its value) in the options.
  void (*apply)(Options &options, const std::string &value);
  /// The option answers on its own: the rest of the command line is not read.
  bool ends_reading;
};

/// The number of threads `value` asks for, or 0 when it is no whole number
/// from 1 to 256.
int parse_jobs(const std::string &value) {
  // Three digits are enough for 256, and the limit keeps the sum below at most 999, so the int
  // cannot overflow.
  if (value.empty() || value.size() > 3)
    return 0;
  int jobs = 0;
  for (char c : value) {
    if (c < '0' || c > '9')
      return 0;
    // "12" gives 1, then 1 * 10 + 2 = 12. Leading zeros pass: "008" is 8.
    jobs = jobs * 10 + (c - '0');
  }
  // "0" and "257" both end up as 0, the same result as text that is no number.
  return jobs >= 1 && jobs <= 256 ? jobs : 0;
}

// The order of the entries is the order of the usage text. The lambdas capture nothing, which is
// what lets them convert to the plain function pointer in `apply`.
const OptionEntry kOptions[] = {
    {"--function", nullptr, "NAME",
     "report only the routines named NAME (as shown or as the file writes "
     "it), or, for 0x and hex digits, the routines starting at that address, "
     "else the one holding it (objdump or ELF input; repeatable)",
     [](Options &options, const std::string &value) {
       // Appends, so that each repeat adds a name; the other options that take a value overwrite
       // the earlier one.
       options.functions.push_back(value);
     },
     false},
    {"--fragments", nullptr, nullptr,
     "also report the code cut off from the entry, as fragments",
     [](Options &options, const std::string &) { options.fragments = true; },
     false},
    {"--dot", nullptr, "[=DIR]",
     "write each routine's regions as a DOT graph to standard output, or to "
     "a file of its own in DIR (NAME-ADDRESS.dot), or where DIR, holding %, "
     "puts % for NAME-ADDRESS",
     [](Options &options, const std::string &value) {
       options.dot = true;
       // A plain `--dot` arrives with an empty value, so the last of several decides: `--dot=out
       // --dot` goes back to standard output.
       options.dot_target = value;
     },
     false},
    {"--json", nullptr, nullptr,
     "write the results as one JSON document to standard output",
     [](Options &options, const std::string &) { options.json = true; }, false},
    {"--code", nullptr, nullptr,
     "write each routine as structured pseudo-code to standard output",
     [](Options &options, const std::string &) { options.code = true; }, false},
    {"--compact", nullptr, nullptr,
     "with --code: block lines only, without their instructions",
     [](Options &options, const std::string &) { options.compact = true; },
     false},
    {"--html", nullptr, nullptr,
     "write the results as one self-contained HTML page to standard output",
     [](Options &options, const std::string &) { options.html = true; }, false},
    {"--quiet", "-q", nullptr, "leave the three reports out (error lines stay)",
     [](Options &options, const std::string &) { options.quiet = true; },
     false},
    {"--list", nullptr, nullptr,
     "write the routines' names to standard output, one a line, instead",
     [](Options &options, const std::string &) { options.list = true; }, false},
    {"--jobs", "-j", "N",
     "analyse the routines of one input on N threads (1 to 256; default 1); "
     "the output stays the same",
     [](Options &options, const std::string &value) {
       options.jobs = parse_jobs(value);
       // The bad text is kept for the message that check_options writes later. A good value clears
       // it, so `-j0 -j4` is accepted with 4 threads.
       options.bad_jobs = options.jobs == 0 ? value : std::string();
     },
     false},
    {"--demangle", "-C", nullptr,
     "show and select routines by their demangled C++ names, and demangle "
     "the names they call",
     [](Options &options, const std::string &) { options.demangle = true; },
     false},
    {"--help", "-h", nullptr, "write this help to standard output and exit",
     [](Options &options, const std::string &) { options.help = true; }, true},
    {"--version", nullptr, nullptr, "write the version and exit",
     [](Options &options, const std::string &) { options.version = true; },
     true},
};

// Compares whole names, so an abbreviation such as `--frag` is not found. The pointer is into the
// static table and stays valid; nullptr means no such option.
const OptionEntry *find_option(const std::string &name) {
  for (const OptionEntry &option : kOptions)
    if (name == option.name ||
        (option.short_name != nullptr && name == option.short_name))
      return &option;
  return nullptr;
}

/// `text` with control characters written \xNN, so that a message that
/// quotes it stays on one line.
std::string one_line(const std::string &text) { return printable_text(text); }

// Always returns false, so that a caller can set the message and fail in one return statement.
bool usage_error(std::string *error, const std::string &message) {
  *error = "structure: " + one_line(message);
  return false;
}

} // namespace

namespace {

/// Reads the option `argument` (at `*i`, whose value may be the next
/// argument, then `*i` moves past it) into `*options`; false on a usage
/// error. Short options may be bundled (`-qj4`): each letter is an option,
/// and one that takes a value takes the rest of the argument, or the next
/// one when nothing is left.
bool parse_option(const std::vector<std::string> &arguments, std::size_t *i,
                  Options *options, std::string *error) {
  // Stays bound to the option itself even after `*i` has moved on to its value.
  const std::string &argument = arguments[*i];
  const bool is_long = argument.compare(0, 2, "--") == 0;
  // Index of the current short option's letter, 1 being the first after the dash. Long options do
  // not use it.
  std::size_t letter = 1;
  // Runs once for a long option and once per letter for short ones. With `-qj4`, letter 1 records
  // `-q`; letter 2 finds `-j`, takes "4" as its value and sets `letter` to the size, 4, which ends
  // the loop.
  do {
    // "--name=value" gives a value in the same argument.
    std::string name = argument;
    bool has_inline_value = false;
    std::string value;
    if (is_long) {
      // Splits at the first `=`, so a value may itself contain one: `--function=a=b` gives "a=b".
      const std::size_t equals = argument.find('=');
      if (equals != std::string::npos) {
        name = argument.substr(0, equals);
        value = argument.substr(equals + 1);
        has_inline_value = true;
      }
    } else {
      name = std::string("-") + argument[letter];
    }
    const OptionEntry *option = find_option(name);
    // The message quotes a long option whole, with its value, but only the offending letter of a
    // bundle: `-qz` is reported as `-z`.
    if (option == nullptr)
      return usage_error(
          error, "unknown option '" +
                     (is_long || argument.size() == 2 ? argument : name) +
                     "' (try 'structure --help')");
    if (!is_long && option->value_name != nullptr &&
        letter + 1 < argument.size()) {
      // "-j4", as make and ninja take it.
      value = argument.substr(letter + 1);
      has_inline_value = true;
      // The value used up the remaining letters, so none of them may be read as an option.
      letter = argument.size();
    }
    const bool optional_value =
        option->value_name != nullptr && option->value_name[0] == '[';
    // Only a long option such as `--json=1` gets here: for a short one an inline value is set only
    // when the option takes a value.
    if (option->value_name == nullptr && has_inline_value)
      return usage_error(error, "option '" + name + "' takes no value");
    // `--dot=` is refused rather than read as plain `--dot`. The message cuts the name out of the
    // brackets: "[=DIR]" has 6 characters, so skipping 2 and taking 6 - 3 = 3 leaves "DIR".
    if (optional_value && has_inline_value && value.empty())
      return usage_error(error,
                         "option '" + name + "' needs a " +
                             std::string(option->value_name + 2,
                                         std::strlen(option->value_name) - 3) +
                             " after '='");
    // An optional value is never looked for in the next argument, so in `--dot a.o` the second
    // word remains a FILE.
    if (option->value_name != nullptr && !has_inline_value && !optional_value) {
      if (*i + 1 == arguments.size())
        return usage_error(error, "option '" + name + "' needs a " +
                                      option->value_name);
      // The next argument is taken whatever it looks like: `--function --json` asks for a routine
      // named "--json". `*i` is left on the value, and the caller's own `++i` then steps past it.
      value = arguments[++*i];
      letter = argument.size();
    }
    option->apply(*options, value);
    // Leaves even in the middle of a bundle: in `-hz` the `z` is not looked at. The callers see
    // `help` or `version` set and stop as well.
    if (option->ends_reading)
      return true;
    ++letter;
  } while (!is_long && letter < argument.size());
  return true;
}

/// Whether `argument` is an option (not FILE, not "-").
bool is_option(const std::string &argument) {
  // A lone "-" is too short and counts as a FILE, as does an empty argument. "--" does pass this
  // test, so callers have to handle it first, or it would be reported as an unknown option.
  return argument.size() >= 2 && argument[0] == '-';
}

/// The checks of options that go together, once all are read.
bool check_options(Options *options, std::string *error) {
  // `jobs` is tested too because an empty value, as in `--jobs=`, leaves `bad_jobs` empty while
  // `jobs` is 0.
  if (!options->bad_jobs.empty() || options->jobs == 0)
    return usage_error(error, "option '--jobs' needs a whole number from 1 "
                              "to 256, not '" +
                                  one_line(options->bad_jobs) + "'");
  // Comes before the checks of plain `--dot`, whose messages say that it writes to standard
  // output, which is not so when a target is given.
  if (options->dot && !options->dot_target.empty() &&
      (options->json || options->code || options->html || options->list))
    return usage_error(error, "option '--dot=" + one_line(options->dot_target) +
                                  "' goes with none of '--json', '--code', "
                                  "'--html' and '--list'");
  if (options->dot && options->json)
    return usage_error(error, "options '--dot' and '--json' both write to "
                              "standard output; give one of them");
  // `--dot` with `--json` has been refused above, so at most one of the two is set and the message
  // names the right one. The checks below rely on the earlier ones in the same way, so their order
  // matters.
  if (options->list && (options->dot || options->json))
    return usage_error(error, std::string("options '--list' and '") +
                                  (options->dot ? "--dot" : "--json") +
                                  "' both write to standard output; give "
                                  "one of them");
  if (options->code && (options->dot || options->json || options->list))
    return usage_error(error, std::string("options '--code' and '") +
                                  (options->dot    ? "--dot"
                                   : options->json ? "--json"
                                                   : "--list") +
                                  "' both write to standard output; give "
                                  "one of them");
  // Tested after all options are read, so `--compact --code` and `--code --compact` are equally
  // good.
  if (options->compact && !options->code)
    return usage_error(error, "option '--compact' goes with '--code'");
  if (options->html &&
      (options->dot || options->json || options->code || options->list))
    return usage_error(error, std::string("options '--html' and '") +
                                  (options->dot    ? "--dot"
                                   : options->json ? "--json"
                                   : options->code ? "--code"
                                                   : "--list") +
                                  "' both write to standard output; give "
                                  "one of them");
  return true;
}

} // namespace

// Fields that no option sets keep the values they came with, so `*options` should start out
// default-constructed. After a failure it may be partly filled.
bool parse_command_line(const std::vector<std::string> &arguments,
                        Options *options, std::string *error) {
  std::size_t i = 0;
  for (; i < arguments.size(); ++i) {
    const std::string &argument = arguments[i];
    if (argument == "--") {
      // Steps over the `--`, so that `i` is at the first FILE, or at the end when nothing follows.
      ++i;
      options->options_ended = true;
      break;
    }
    if (!is_option(argument))
      break; // FILE, "-" included
    if (!parse_option(arguments, &i, options, error))
      return false;
    // Returns before the checks below, so `--dot --json --help` succeeds and `file` stays empty.
    // An error that stands before the `--help` still wins.
    if (options->help || options->version)
      return true;
  }
  if (!check_options(options, error))
    return false;
  if (i == arguments.size())
    return usage_error(error,
                       "no FILE given (usage: structure [OPTIONS] FILE...)");
  options->file = arguments[i];
  options->files = {options->file};
  // `i` is below the size here, so `i + 1` reaches the end at most. For `-q a.o --json b.o`, `i`
  // is 1 and the rest is "--json" and "b.o".
  options->extra_arguments.assign(arguments.begin() + i + 1, arguments.end());
  return true;
}

// Works on a copy, so `first` remains as the first step left it, while `files` already holds the
// first FILE and grows behind it.
bool parse_other_arguments(const Options &first, Options *options,
                           std::string *error) {
  *options = first;
  const std::vector<std::string> &arguments = first.extra_arguments;
  // Carries over a `--` from before the first FILE: after `-- a.o --json`, "--json" is a FILE.
  bool ended = first.options_ended;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string &argument = arguments[i];
    // Only the first `--` is dropped; a later one is taken as a FILE of that name.
    if (!ended && argument == "--") {
      ended = true;
      continue;
    }
    if (ended || !is_option(argument)) {
      options->files.push_back(argument);
      continue;
    }
    if (!parse_option(arguments, &i, options, error))
      return false;
    if (options->help || options->version)
      return true;
  }
  // Checks the old and new options together, which finds conflicts across the first FILE, as in
  // `--json a.o --code`: each step's options are fine alone.
  if (!check_options(options, error))
    return false;
  // The first FILE counts here, so `--json a.o b.o` is refused. This can't be part of
  // check_options, which also runs before the FILEs are known.
  if ((options->json || options->html) && options->files.size() > 1)
    return usage_error(error, std::string("option '") +
                                  (options->json ? "--json" : "--html") +
                                  "' writes one document for one FILE; give "
                                  "one FILE");
  return true;
}

namespace {

/// One option's lines of the usage text: its form padded to `width`, then
/// its description, wrapped at spaces so that no line passes 79 columns;
/// the lines after the first are indented to where the description begins.
std::string usage_line(const std::string &form, std::size_t width,
                       const std::string &description) {
  // Two spaces before the form and two after its column: a width of 19 gives an indent of 23 and
  // leaves 56 columns for the description.
  const std::size_t indent = 2 + width + 2;
  const std::size_t room = 79 - indent;
  // `width` must be no less than the form's size, since the subtraction is unsigned; usage_text
  // passes the maximum over all forms.
  std::string text = "  " + form + std::string(width - form.size() + 2, ' ');
  std::size_t begin = 0;
  while (description.size() - begin > room) {
    // Starts one place past the last column that fits: a space there is dropped at the break, so a
    // line may fill the room exactly.
    std::size_t end = description.rfind(' ', begin + room);
    // No space lies within the room, so the word is left whole and runs past the margin. The test
    // against `begin` also keeps the loop from cutting an empty piece.
    if (end == std::string::npos || end <= begin)
      end = description.find(' ', begin + room);
    if (end == std::string::npos)
      break;
    text += description.substr(begin, end - begin) + "\n" +
            std::string(indent, ' ');
    // Skips the space at the break. `end` is inside the text, so `begin` never exceeds its size
    // and the unsigned subtraction in the loop's condition cannot wrap.
    begin = end + 1;
  }
  return text + description.substr(begin) + "\n";
}

} // namespace

std::string usage_text() {
  std::string text =
      "usage: structure [OPTIONS] FILE...\n"
      "\n"
      "Recovers the control structure of machine-code routines and writes\n"
      "three reports per routine to standard error: the region tree, an\n"
      "outline and the unstructured branches.\n"
      "\n"
      "FILE is an x86 assembly listing of one routine, or a file of many:\n"
      "the text that GNU objdump -d writes, or an x86 ELF program, library,\n"
      "object file or archive. '-' reads standard input. Several FILEs are\n"
      "read in turn, each headed as objdump heads it; after a listing the\n"
      "other arguments are ignored.\n"
      "\n"
      "Options may stand anywhere, and short ones together (-qj4):\n";
  // Two passes are needed: the column width is known only when every form has been built. `forms`
  // has the order of the table, so `k` pairs each one with its description.
  std::vector<std::string> forms;
  std::size_t width = 0;
  for (const OptionEntry &option : kOptions) {
    // Four spaces stand in for "-q, ", so that the long names line up.
    std::string form = option.short_name != nullptr
                           ? std::string(option.short_name) + ", " + option.name
                           : std::string("    ") + option.name;
    // A bracketed value is joined to the name because it is given only after `=`: `--dot[=DIR]`,
    // but `--jobs N`.
    if (option.value_name != nullptr)
      form += (option.value_name[0] == '[' ? "" : " ") +
              std::string(option.value_name);
    width = std::max(width, form.size());
    forms.push_back(form);
  }
  // `--` is handled by the parsing loops and has no table entry, so its line is added by hand and
  // its width counted separately.
  const std::string end_form = "    --";
  width = std::max(width, end_form.size());
  std::size_t k = 0;
  for (const OptionEntry &option : kOptions)
    text += usage_line(forms[k++], width, option.description);
  text += usage_line(end_form, width,
                     "end the options: what follows is FILEs (for a FILE "
                     "that begins with '-')");
  text += "\n"
          "Exit status: 0 reports written, 1 input refused or unreadable,\n"
          "2 usage error, 3 the analysis could not progress (with objdump\n"
          "or ELF input: the highest status of the routines).\n";
  return text;
}

std::string version_text() {
  return std::string("structure ") + STRUCTURE_VERSION + "\n";
}

} // namespace structure
