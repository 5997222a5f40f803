// Writes tarnu-ink's man page and its bash completion from the program's own command line
// (CommandLine.cpp) and the effect's parameter table, so both list exactly the commands,
// options, presets and parameter names the program takes.
//
// usage: tarnu-ink-help-pages MAN.1 COMPLETION.bash PREFIX

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli/CommandLine.h"
#include "app/cli/ParamText.h"
#include "model/ParamTable.h"

using namespace tarnu;
using namespace tarnu::cli;

namespace {

// A command that runs: its words after "tarnu-ink" ("farm slurm") and its options.
struct Command {
  std::string words;
  // Points into the CLI11 tree owned by the CommandLine, so a Command is valid only while that
  // object lives; main keeps it until both pages are built.
  const CLI::App* app = nullptr;
};

// Walks the subcommand tree depth first, handing down the words so far as the prefix. Only leaves
// are kept: a group such as "farm" gives "farm slurm" and no entry of its own. The empty filter in
// get_subcommands({}) asks CLI11 for every declared subcommand; the call without an argument would
// give only those parsed from a command line.
std::vector<Command> commands(const CLI::App& app, const std::string& prefix = {}) {
  std::vector<Command> out;
  for (const CLI::App* sub : app.get_subcommands({})) {
    const std::string words = prefix.empty() ? sub->get_name() : prefix + " " + sub->get_name();
    if (sub->get_subcommands({}).empty())
      out.push_back({words, sub});
    else
      for (const Command& c : commands(*sub, words)) out.push_back(c);
  }
  return out;
}

// The help option is left out because both writers add --help by hand; keeping it here would list
// it twice.
std::vector<const CLI::Option*> options(const CLI::App& app) {
  std::vector<const CLI::Option*> out;
  for (const CLI::Option* option : app.get_options())
    if (option != app.get_help_ptr()) out.push_back(option);
  return out;
}

// CLI11 keeps long names without their dashes, so they are put back here. An option without a long
// name, such as a positional, falls back to get_name(). The result is also the key that
// commonOptions, describeOptions and valueCompletion look up, so its form must stay the same for
// all of them.
std::string optionName(const CLI::Option& option) {
  return option.get_lnames().empty() ? option.get_name() : "--" + option.get_lnames().front();
}

// A plain flag expects at most zero items, which is what tells it from an option followed by a
// value.
bool takesValue(const CLI::Option& option) { return option.get_items_expected_max() > 0; }

// Options that every command takes with the same meaning are described once.
std::set<std::string> commonOptions(const std::vector<Command>& all) {
  // The key joins name and description with a newline, so two options that share a name but differ
  // in description are counted apart. Neither then reaches the number of commands, and each is
  // described under its own command.
  std::map<std::string, std::size_t> seen;
  for (const Command& c : all)
    for (const CLI::Option* option : options(*c.app))
      ++seen[optionName(*option) + "\n" + option->get_description()];
  std::set<std::string> common;
  // Cutting at the first newline gives the name back whole, even when the description itself has
  // several lines.
  for (const auto& [key, count] : seen)
    if (count == all.size()) common.insert(key.substr(0, key.find('\n')));
  return common;
}

// --- the man page ------------------------------------------------------------------------

std::string roff(const std::string& text) {
  // A backslash starts an escape in roff, so it is written as \e. A bare hyphen may be typeset as
  // a typographic hyphen, so \- is used to keep option names fit for searching and pasting.
  std::string out;
  for (const char c : text) {
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
  }
  // A line that starts with a dot or an apostrophe is taken as a roff request and would vanish
  // from the page. The zero-width \& in front makes it ordinary text.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

// The placeholder printed after an option's name: the type name CLI11 holds for it, or VALUE when
// it has none.
std::string valueName(const CLI::Option& option) {
  if (option.get_positional()) return option.get_name();
  const std::string type = option.get_type_name();
  return type.empty() ? "VALUE" : type;
}

// The command's own options, or with common set only the options every command shares.
void describeOptions(std::ostream& man, const CLI::App& app, const std::set<std::string>& shared,
                     bool common) {
  for (const CLI::Option* option : options(app)) {
    const std::string name = optionName(*option);
    // A set counts 0 or 1, so one test serves both uses: with common false the shared options are
    // skipped, with common true all others are. Each option is thus described either under its
    // command or in the shared section, not in both.
    if (shared.count(name) != (common ? 1u : 0u)) continue;
    man << ".TP\n";
    // Positionals are set in italics and flags in bold. An option with a value uses .BI, which
    // alternates bold and italic between its arguments; the quotes keep the space after the name
    // inside the first one.
    if (option->get_positional())
      man << ".I " << roff(name) << "\n";
    else if (takesValue(*option))
      man << ".BI \"" << roff(name) << " \" " << roff(valueName(*option)) << "\n";
    else
      man << ".B " << roff(name) << "\n";
    man << roff(option->get_description()) << "\n";
  }
}

// Arguments made only of the listed characters stay bare, as Turbulence=100 does. Others get
// double quotes: "Emitter Mode=Bloom" has a space and would otherwise read as two arguments. An
// empty argument becomes a pair of quotes, so that it still counts as one.
std::string shellWord(const std::string& arg) {
  if (!arg.empty() && arg.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                            "0123456789-_./%,:=") == std::string::npos)
    return arg;
  return "\"" + arg + "\"";
}

const char* kindText(ParamKind kind) {
  switch (kind) {
    case ParamKind::FloatSlider:
      return "number";
    case ParamKind::Popup:
      return "item";
    case ParamKind::Checkbox:
      return "on or off";
    case ParamKind::Color:
      return "colour #RRGGBB";
    case ParamKind::Point:
      return "point x,y in layer pixels";
    // Layer and ArbitraryData rows would end here, but writeMan drops them with settable() before
    // it asks for the text.
    default:
      return "";
  }
}

// Used by the man page's parameter list and by the completion's name list, so the two offer the
// same names.
bool settable(const ParamRow& row) {
  return row.kind != ParamKind::Layer && row.kind != ParamKind::ArbitraryData;
}

// Builds the page from top to bottom in one pass. The fixed text is escaped for roff by hand,
// while names, descriptions, items and examples taken from the program go through roff(); new text
// has to follow whichever of the two applies.
void writeMan(std::ostream& man, const CommandLine& line, const std::string& prefix) {
  const std::vector<Command> all = commands(line.app);
  const std::set<std::string> common = commonOptions(all);
  // TARNU_INK_VERSION has to expand to a string literal, since it is joined with its neighbours at
  // compile time.
  man << ".\\\" Written by tarnu-ink-help-pages from tarnu-ink's own options; edit those.\n"
      << ".TH TARNU\\-INK 1 \"\" \"tarnu-ink " TARNU_INK_VERSION "\" \"User Commands\"\n"
      << ".SH NAME\ntarnu\\-ink \\- render the Tarnu Ink fluid\\-ink video effect\n"
      << ".SH SYNOPSIS\n";
  // get_option_no_throw gives null where a command has no "target", so the word appears only in
  // the synopsis of commands that declare one. The .br keeps each command on its own line.
  for (const Command& c : all)
    man << ".B tarnu\\-ink " << roff(c.words) << "\n.RI [ options ]"
        << (c.app->get_option_no_throw("target") ? "\n.I target" : "") << "\n.br\n";
  man << ".B tarnu\\-ink\n.RI [ command ]\n.B \\-\\-help\n"
      << ".SH DESCRIPTION\n"
      << "tarnu\\-ink is the standalone host of the Tarnu Ink effect: it loads the effect module "
         "TarnuInk.so as a video host would, and renders a 2\\-D fluid simulation of ink, shaded "
         "and composited over an input layer, to PNG frames (8 or 16 bits) and video. Without "
         "an input it renders a built\\-in sample layer, so every command works with no files.\n"
      << ".PP\nA frame depends only on the settings, the layers, the size, the frame rate and "
         "its time: the CPU solver gives the same bits on every machine and thread count, so a "
         "sequence can be rendered in chunks anywhere and checked with\n.BR verify .\n"
      << ".SH COMMANDS\n";
  // The false leaves out the options in common, which follow once in a section of their own.
  for (const Command& c : all) {
    man << ".SS \"" << roff(c.words) << "\"\n" << roff(c.app->get_description()) << "\n";
    describeOptions(man, *c.app, common, false);
  }
  man << ".SH \"OPTIONS OF EVERY COMMAND\"\n"
      << "Every command reads \\-\\-project, then \\-\\-preset, then each \\-\\-set in order.\n";
  // Every command has the shared options with the same description, so the first can stand for
  // all. This needs at least one command: front() on an empty vector is undefined.
  describeOptions(man, *all.front().app, common, true);
  // Written by hand because options() filters the help option out.
  man << ".TP\n.B \\-h, \\-\\-help\nPrint the commands, or a command's options, and exit.\n";

  man << ".SH VALUES\nValues for\n.BR \\-\\-set :\n"
         "sliders as numbers (\\(lqTurbulence=100\\(rq), popups by item text or number "
         "(\\(lqEmitter Mode=Bloom\\(rq, \\(lqComposite Mode=4\\(rq), checkboxes on or off, "
         "colours #RRGGBB, the point as x,y in layer pixels (\\(lqEmitter Point=320,180\\(rq). "
         "Names and items are matched ignoring case; a misspelt one is refused with the "
         "closest names suggested.\n"
      << ".SH PARAMETERS\nThe names\n.B \\-\\-set\ntakes, with the kind of value; "
         "\\fBtarnu\\-ink params\\fR prints defaults, ranges and which are greyed.\n";
  // Each entry is one line built in steps: the kind, then a range or the popup's items, then the
  // newline that ends it.
  for (const ParamRow* row : namedRows()) {
    if (!settable(*row)) continue;
    man << ".TP\n.B " << roff(paramName(*row)) << "\n" << kindText(row->kind);
    if (row->kind == ParamKind::FloatSlider)
      man << ", " << roff(numberText(row->validMin)) << " to " << roff(numberText(row->validMax))
          << ", default " << roff(numberText(row->sliderDefault));
    if (row->kind == ParamKind::Popup) {
      std::string items;
      for (const std::string_view item : popupItems(*row))
        items += (items.empty() ? "" : ", ") + std::string(item);
      man << ": " << roff(items);
    }
    man << "\n";
  }
  man << ".SH PRESETS\n";
  // The presets are the items of the preset popup, the same source writeCompletion uses, so a
  // preset added to the table shows up in both.
  const ParamRow& preset = paramRow(kParamPreset);
  for (const std::string_view item : popupItems(preset))
    man << ".IP \\(bu 2\n" << roff(std::string(item)) << "\n";

  // From here to the exit statuses only the prefix is filled in. The variables, file locations and
  // codes are typed text, so a change to any of them in the program must be repeated here.
  man << ".SH ENVIRONMENT\n"
      << ".TP\n.B TARNU_INK_MODULE\nThe effect module to load when \\-\\-module is not given.\n"
      << ".TP\n.B TARNU_INK_CACHE_MB\nMemory for the module's simulation cache in megabytes, "
         "0 to 1048576; 0 turns it off. \\-\\-cache\\-mb replaces it.\n"
      << ".TP\n.B OMP_NUM_THREADS\nThreads of each frame's solver and bloom; unset, the cores are "
         "shared among the frames rendered at once (\\-\\-jobs). Frames are the same bits at "
         "any count.\n"
      << ".TP\n.BR SLURM_ARRAY_TASK_ID \", \" SLURM_ARRAY_TASK_COUNT\nRead by "
         "\\fB\\-\\-chunk slurm\\fR.\n"
      << ".SH FILES\n"
      << ".TP\n.I " << roff(prefix) << "/lib/tarnu\\-ink/TarnuInk.so\n"
      << "The effect module, found from the program's own location.\n"
      << ".TP\n.I " << roff(prefix) << "/lib/frei0r\\-1/tarnu_ink.so\n"
      << "The same effect as a frei0r filter, frei0r.tarnu_ink, for melt, Kdenlive, Shotcut, "
         "ffmpeg and GStreamer.\n"
      << ".TP\n.I " << roff(prefix) << "/share/kdenlive/effects/frei0r_tarnu_ink.xml\n"
      << "Kdenlive's panel of the filter.\n"
      << ".TP\n.I " << roff(prefix) << "/share/shotcut/qml/filters/tarnu_ink/\n"
      << "Shotcut's panel of the filter.\n"
      << ".SH \"EXIT STATUS\"\n"
      << ".TP\n.B 0\nSuccess.\n"
      << ".TP\n.B 1\nA file, the module or ffmpeg failed, or verify found a bad frame.\n"
      << ".TP\n.B 2\nA bad command line or project.\n"
      << ".TP\n.B 130\nInterrupted (Ctrl\\-C): the frames in flight were stopped, the frames "
         "rendered before written whole and an unfinished video removed.\n"
      << ".SH EXAMPLES\n";
  // Quoting for the shell comes before escaping for roff. The other way round, --set would already
  // be \-\-set, and its backslashes would make shellWord put quotes around it. The .nf and .fi
  // pair keeps roff from refilling the command line.
  for (const Example& example : examples()) {
    std::string text = "tarnu-ink";
    for (const std::string& arg : example.args) text += " " + shellWord(arg);
    man << ".PP\n" << roff(example.what) << ":\n.RS\n.nf\n" << roff(text) << "\n.fi\n.RE\n";
  }
  man << ".SH \"SEE ALSO\"\n.BR melt (1),\n.BR ffmpeg (1),\n.BR gst\\-launch\\-1.0 (1),\n"
         ".BR sbatch (1)\n";
}

// --- the bash completion -----------------------------------------------------------------

// A word inside single quotes in a shell script.
std::string shellQuoted(std::string_view text) {
  // Nothing can be escaped inside single quotes, so an apostrophe closes them, adds an escaped one
  // and opens them again: it's becomes 'it'\''s'.
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Newlines separate the words because parameter names and popup items contain spaces. The
// generated _tarnu_ink_offer splits on newlines alone to match.
std::string lines(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : "\n") + w;
  return shellQuoted(out);
}

// What the value of an option is: files, a fixed list, or nothing to offer.
std::string valueCompletion(const std::string& name) {
  // The values are shell code that is pasted unquoted into a case branch, so each must be a
  // complete command. The doubled backslash in $'8\\n16' reaches the script as \n, which bash
  // turns into a line break between the two choices.
  static const std::map<std::string, std::string> kinds = {
      {"--project", "_filedir json"},
      {"--input", "_filedir png"},
      {"--texture", "_filedir png"},
      {"--out", "_filedir"},
      {"--video", "_filedir '@(mp4|mov)'"},
      {"--module", "_filedir so"},
      {"--farm-dir", "_filedir -d"},
      {"--preset", "_tarnu_ink_offer \"$_tarnu_ink_presets\""},
      {"--set", "_tarnu_ink_set"},
      {"--depth", "_tarnu_ink_offer $'8\\n16'"},
      {"--png-compression", "_tarnu_ink_offer \"$(seq 0 9)\""},
      {"--fps", "_tarnu_ink_offer $'24\\n25\\n29.97\\n30\\n50\\n59.94\\n60'"},
  };
  const auto it = kinds.find(name);
  // An empty result means that nothing is offered for the value; writeCompletion then emits a bare
  // return.
  return it == kinds.end() ? std::string() : it->second;
}

// The script's main function, _tarnu_ink, sets cur and prev and calls the helpers. These read cur
// although it is local to the caller, because bash locals are visible in called functions.
void writeCompletion(std::ostream& sh, const CommandLine& line) {
  const std::vector<Command> all = commands(line.app);
  std::vector<std::string> presets, names, top;
  for (const std::string_view item : popupItems(paramRow(kParamPreset))) presets.emplace_back(item);
  // The "=" is part of each offered name, so that the value can be typed straight after it.
  for (const ParamRow* row : namedRows())
    if (settable(*row)) names.push_back(std::string(paramName(*row)) + "=");
  // First words only, groups included: "farm" is here, while the list in all has "farm slurm".
  for (const CLI::App* sub : line.app.get_subcommands({})) top.push_back(sub->get_name());

  sh << "# bash completion for tarnu-ink. Written by tarnu-ink-help-pages from the program's own\n"
        "# options and the effect's parameter table; edit those, not this file.\n\n"
     << "_tarnu_ink_presets=" << lines(presets) << "\n"
     << "_tarnu_ink_names=" << lines(names) << "\n\n"
     << "# Offers the lines of $1 that start with the word being completed, quoted for the shell\n"
        "# unless the word was opened with a quote.\n"
        "_tarnu_ink_offer() {\n"
        "  local word=$cur quote= IFS=$'\\n' c\n"
        "  if [[ $word == [\\\"\\']* ]]; then quote=${word:0:1}; word=${word:1}; else "
        "word=${word//\\\\/}; fi\n"
        "  COMPREPLY=()\n"
        "  for c in $1; do\n"
        "    [[ ${c,,} == \"${word,,}\"* ]] || continue\n"
        "    if [[ -n $quote ]]; then COMPREPLY+=(\"$c\"); else COMPREPLY+=(\"$(printf '%q' "
        "\"$c\")\"); fi\n"
        "  done\n"
        "}\n\n"
        "# --set NAME=VALUE: the names, then a popup's items or on/off after the '='.\n"
        "_tarnu_ink_set() {\n"
        "  local word=${cur#[\\\"\\']} items=\n"
        "  word=${word//\\\\/}\n"
        "  case ${word%%=*} in\n";
  // Emits one case branch for each popup or checkbox. The values repeat the parameter name, as in
  // "Emitter Mode=Bloom", because the word being completed is the whole NAME=VALUE.
  for (const ParamRow* row : namedRows()) {
    std::vector<std::string> values;
    if (row->kind == ParamKind::Popup)
      for (const std::string_view item : popupItems(*row))
        values.push_back(std::string(paramName(*row)) + "=" + std::string(item));
    else if (row->kind == ParamKind::Checkbox)
      for (const char* v : {"on", "off"}) values.push_back(std::string(paramName(*row)) + "=" + v);
    // Sliders, colours and points have no fixed list. Without a branch, $items stays empty and
    // _tarnu_ink_set falls through to the names.
    if (values.empty()) continue;
    // Quoting the name makes it a literal pattern, so that a space in it does not break the case
    // statement.
    sh << "    " << shellQuoted(paramName(*row)) << ") items=" << lines(values) << " ;;\n";
  }
  // The nospace option stops bash from adding a space after "NAME=". In _tarnu_ink, "-n =:" keeps
  // "=" and ":" from splitting words; otherwise prev would no longer be --set once a value is
  // being typed. For farm the second word is joined on, so that $command matches the "farm slurm"
  // branch written below.
  sh << "  esac\n"
        "  if [[ $word == *=* && -n $items ]]; then\n"
        "    _tarnu_ink_offer \"$items\"\n"
        "  else\n"
        "    compopt -o nospace 2>/dev/null\n"
        "    _tarnu_ink_offer \"$_tarnu_ink_names\"\n"
        "  fi\n"
        "}\n\n"
        "_tarnu_ink() {\n"
        "  local cur prev words cword\n"
        "  _init_completion -n =: || return\n"
        "  local command=${words[1]}\n"
        "  [[ $command == farm && $cword -gt 2 ]] && command=\"farm ${words[2]}\"\n"
        "  if ((cword == 1)); then\n"
        "    COMPREPLY=($(compgen -W "
     << shellQuoted([&] {
          // compgen -W splits its list on blanks, so the command names are joined with spaces
          // here, not newlines.
          std::string w;
          for (const std::string& t : top) w += (w.empty() ? "" : " ") + t;
          return w + " --help";
        }())
     << " -- \"$cur\"))\n"
        "    return\n"
        "  fi\n"
        "  if [[ $command == farm ]] && ((cword == 2)); then\n"
        "    COMPREPLY=($(compgen -W 'slurm' -- \"$cur\"))\n"
        "    return\n"
        "  fi\n"
        "  case $prev in\n";
  // Gathered over all commands, since the case on $prev does not look at the command; the set
  // gives one branch per name however many commands take it.
  std::set<std::string> valued, done;
  for (const Command& c : all)
    for (const CLI::Option* option : options(*c.app))
      if (takesValue(*option) && !option->get_positional()) valued.insert(optionName(*option));
  for (const std::string& name : valued) {
    // Every option with a value gets a branch, even without an action: the return keeps option
    // names from being offered where a value belongs.
    const std::string action = valueCompletion(name);
    sh << "    " << name << ") " << (action.empty() ? "" : action + "; ") << "return ;;\n";
  }
  sh << "  esac\n"
        "  local options=\n"
        "  case $command in\n";
  // The branch is chosen by the full command words, quoted because "farm slurm" contains a space.
  for (const Command& c : all) {
    std::string list;
    for (const CLI::Option* option : options(*c.app))
      if (!option->get_positional()) list += optionName(*option) + " ";
    sh << "    " << shellQuoted(c.words) << ") options=" << shellQuoted(list + "--help") << " ;;\n";
  }
  // An unknown command offers nothing. For verify, a word that does not start with a dash
  // completes to files; the other commands offer their options even for an empty word.
  sh << "    *) return ;;\n"
        "  esac\n"
        "  if [[ $cur == -* || $command != verify ]]; then\n"
        "    COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
        "  else\n"
        "    _filedir\n"
        "  fi\n"
        "}\n"
        "complete -F _tarnu_ink tarnu-ink\n";
}

// Binary mode keeps line ends as written on every platform. The flush pushes buffered text out, so
// that a full disk is noticed here and not lost in the destructor; a file that failed to open
// fails the same test.
bool save(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary);
  file << text;
  if (file.flush()) return true;
  std::cerr << "tarnu-ink-help-pages: cannot write " << path << "\n";
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: tarnu-ink-help-pages MAN.1 COMPLETION.bash PREFIX\n";
    return 2;
  }
  const std::unique_ptr<CommandLine> line = makeCommandLine();
  // Both texts are finished in memory before any file is opened, so an exception while building
  // them leaves existing output as it was.
  std::ostringstream man, completion;
  writeMan(man, *line, argv[3]);
  writeCompletion(completion, *line);
  // The completion is not written once the man page has failed; either failure gives exit status
  // 1, while wrong usage gives 2.
  return save(argv[1], man.str()) && save(argv[2], completion.str()) ? 0 : 1;
}
