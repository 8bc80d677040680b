/*
 * Turns the argument list into a TCliOptions or an error text, and holds the help text that
 * describes the same options. ParseCommandLine walks the arguments once and looks each option name
 * up, first in the table of flags, then in the table of options with a value. The setter stored in
 * the entry writes the result into the options; one that takes a value may refuse it by returning
 * an error text, which ends the parsing. A new option therefore needs a table entry and a line in
 * UsageText, while the parsing loop stays as it is.
 */
#include "cli/CliOptions.h"

#include "app/SourceFormats.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <limits>
#include <string_view>

namespace qm::cli {

namespace {

using TFlagSetter = std::function<void(TCliOptions&)>;
// Returns an error text, or empty text when the value was taken.
using TValueSetter = std::function<std::string(TCliOptions&, const std::string&)>;

struct TFlag {
    std::string_view Name;
    TFlagSetter Set;
};

struct TValueOption {
    std::string_view Name;
    TValueSetter Set;
};

// The whole text must be the number: "12px" stops before the end and is refused, and so are "+5",
// " 5", "0" and a number too large for int. The target is written only on success, so a refused
// value leaves the default in place. The name is passed in so that the message shows the spelling
// the user typed.
std::string PositiveNumber(const std::string& name, const std::string& value, int& target) {
    int number = 0;
    const char* end = value.data() + value.size();
    auto [at, ec] = std::from_chars(value.data(), end, number);
    if (ec != std::errc() || at != end || number < 1)
        return "option '" + name + "' needs a positive whole number, not '" + value + "'";
    target = number;
    return {};
}

// Makes a setter for one optional text field from a pointer to the member. It accepts whatever it
// is given, as the parser has already refused empty values.
TValueSetter Text(std::optional<std::string> TCliOptions::*field) {
    return [field](TCliOptions& o, const std::string& value) {
        o.*field = value;
        return std::string();
    };
}

// Setters run in the order of the arguments, so with "-q -v" the last one wins. No flag here turns
// a split back on, which is why the order of the two split flags does not matter.
const TFlag Flags[] = {
    {"--unify", [](TCliOptions& o) { o.Unify = true; }},
    // A level-2 split needs the level-1 split, so both go together.
    {"--no-split-h1", [](TCliOptions& o) { o.SplitH1 = o.SplitH2 = false; }},
    {"--no-split-h2", [](TCliOptions& o) { o.SplitH2 = false; }},
    {"--no-resize", [](TCliOptions& o) { o.ResizeImages = false; }},
    {"--no-cover-page", [](TCliOptions& o) { o.NoCoverPage = true; }},
    {"--replace", [](TCliOptions& o) { o.Replace = true; }},
    {"--translit", [](TCliOptions& o) { o.Translit = true; }},
    {"--keep-temp", [](TCliOptions& o) { o.KeepTemp = true; }},
    {"--no-fonts", [](TCliOptions& o) { o.NoFonts = true; }},
    {"-q", [](TCliOptions& o) { o.Verbosity = TVerbosity::Quiet; }},
    {"--quiet", [](TCliOptions& o) { o.Verbosity = TVerbosity::Quiet; }},
    {"-v", [](TCliOptions& o) { o.Verbosity = TVerbosity::Verbose; }},
    {"--verbose", [](TCliOptions& o) { o.Verbosity = TVerbosity::Verbose; }},
    {"-h", [](TCliOptions& o) { o.Help = true; }},
    {"--help", [](TCliOptions& o) { o.Help = true; }},
    {"-V", [](TCliOptions& o) { o.Version = true; }},
    {"--version", [](TCliOptions& o) { o.Version = true; }},
};

// Short and long spellings are separate entries with the same effect. Names are compared whole, so
// "-j4" is an unknown option; the number has to be an argument of its own.
const TValueOption ValueOptions[] = {
    {"-o",
     [](TCliOptions& o, const std::string& v) {
         o.OutputDir = v;
         return std::string();
     }},
    {"--output",
     [](TCliOptions& o, const std::string& v) {
         o.OutputDir = v;
         return std::string();
     }},
    {"--max-width",
     [](TCliOptions& o, const std::string& v) {
         return PositiveNumber("--max-width", v, o.MaxWidth);
     }},
    {"--max-height",
     [](TCliOptions& o, const std::string& v) {
         return PositiveNumber("--max-height", v, o.MaxHeight);
     }},
    {"-j", [](TCliOptions& o, const std::string& v) { return PositiveNumber("-j", v, o.Jobs); }},
    {"--jobs",
     [](TCliOptions& o, const std::string& v) { return PositiveNumber("--jobs", v, o.Jobs); }},
    {"--title", Text(&TCliOptions::Title)},
    {"--author", Text(&TCliOptions::Author)},
    {"--lang",
     [](TCliOptions& o, const std::string& v) {
         // Checked before it is stored, so a malformed tag ends as a usage error and Language
         // stays unset.
         if (!IsLanguageTag(v))
             return "option '--lang' takes a language tag such as en, ru or pt-BR, not '" + v + "'";
         o.Language = v;
         return std::string();
     }},
    {"--cover", Text(&TCliOptions::Cover)},
    {"--description", Text(&TCliOptions::Description)},
    {"--file-name", Text(&TCliOptions::FileName)},
    {"--css",
     [](TCliOptions& o, const std::string& v) {
         // Repeated --css options add up in the order given, whereas a repeated single-value
         // option replaces the earlier value.
         o.CssFiles.push_back(v);
         return std::string();
     }},
    {"--temp-dir",
     [](TCliOptions& o, const std::string& v) {
         o.TempDir = v;
         return std::string();
     }},
    {"--word-processor",
     [](TCliOptions& o, const std::string& v) {
         if (v != "native" && v != "libreoffice")
             return "option '--word-processor' takes native or libreoffice, not '" + v + "'";
         o.WordProcessor = v;
         return std::string();
     }},
};

// The result points into the static table and stays valid for the whole run; null means that the
// name is not a flag and may still be an option with a value.
const TFlag* FindFlag(std::string_view name) {
    for (const auto& flag : Flags)
        if (flag.Name == name)
            return &flag;
    return nullptr;
}

const TValueOption* FindValueOption(std::string_view name) {
    for (const auto& option : ValueOptions)
        if (option.Name == name)
            return &option;
    return nullptr;
}

// Written out as ranges because the result of std::isalpha depends on the locale and is undefined
// for negative char values.
bool IsAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

// Takes the tag apart at its hyphens, one part per round. For "pt-BR" the first round checks "pt"
// against 2 to 3 letters, the second checks "BR" against 1 to 8 letters or digits, and with no
// hyphen left the tag is accepted. "en-" fails because its last part is empty, and "e1" because
// the first part allows no digits.
bool IsLanguageTag(std::string_view tag) {
    bool first = true;
    while (true) {
        const std::size_t hyphen = tag.find('-');
        const std::string_view part = tag.substr(0, hyphen);
        const bool allowed = std::all_of(part.begin(), part.end(), [first](char c) {
            return IsAsciiLetter(c) || (!first && IsAsciiDigit(c));
        });
        if (!allowed || part.size() < (first ? 2u : 1u) || part.size() > (first ? 3u : 8u))
            return false;
        if (hyphen == std::string_view::npos)
            return true;
        tag.remove_prefix(hyphen + 1);
        first = false;
    }
}

// Stops at the first error, leaving the options filled only as far as that argument, so the caller
// has to look at Error before using them. The arguments must come without the program's name,
// which would otherwise be taken as a source.
TParseResult ParseCommandLine(const std::vector<std::string>& args) {
    TParseResult result;
    TCliOptions& options = result.Options;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" and an empty argument count as sources, not as options.
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            options.Sources.push_back(arg);
            continue;
        }
        // Only the first "--" is dropped; a second one comes after the end of the options and is
        // taken as a source.
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // Only long options are split, and at the first "=": "--title=a=b" gives the value "a=b",
        // while "-o=dir" stays whole and is reported as unknown.
        const std::size_t equals = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
        const std::string name = arg.substr(0, equals);
        if (const TFlag* flag = FindFlag(name)) {
            if (equals != std::string::npos) {
                result.Error = "option '" + name + "' takes no value";
                return result;
            }
            flag->Set(options);
            // Returns before the check for sources, so help and version work without any.
            // Arguments after the flag are not looked at, but an error before it has already ended
            // the parsing.
            if (options.Help || options.Version)
                return result;
            continue;
        }
        const TValueOption* option = FindValueOption(name);
        if (!option) {
            result.Error = "unknown option '" + name + "'";
            return result;
        }
        std::string value;
        if (equals != std::string::npos) {
            value = arg.substr(equals + 1);
        } else if (i + 1 < args.size()) {
            // The next argument is taken whatever it looks like, so "--title --unify" sets the
            // title to "--unify". Advancing i keeps it from being parsed again.
            value = args[++i];
        } else {
            result.Error = "option '" + name + "' needs a value";
            return result;
        }
        // Catches both "--title=" and an empty argument after "--title", so the setters never see
        // an empty value.
        if (value.empty()) {
            result.Error = "option '" + name + "' needs a value";
            return result;
        }
        if (std::string error = option->Set(options, value); !error.empty()) {
            result.Error = error;
            return result;
        }
    }
    if (options.Sources.empty())
        result.Error = "no source file given";
    return result;
}

namespace {

// Breaks a paragraph at blanks so that no line passes the width.
std::string Wrapped(std::string_view text, std::size_t width) {
    std::string out, line;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view word = text.substr(start, end - start);
        // The 1 stands for the blank before the word. With a width of 10, "aaaa bbbb" has 9
        // characters and "cccc" would make 14, so the line is written out first. A word longer
        // than the width is not cut but gets a line to itself.
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            out += line + "\n";
            line.clear();
        }
        if (!line.empty())
            line += ' ';
        line += word;
        // After the last word this passes the end of the text, which ends the loop.
        start = end + 1;
    }
    // Adds the last line, which the loop leaves pending; empty text gives an empty result without
    // a line break.
    return line.empty() ? out : out + line + "\n";
}

} // namespace

// Only the opening paragraph is wrapped by code, because the length of the formats sentence is not
// fixed here; the rest is broken by hand. The defaults quoted in it, such as 500 and 700 pixels,
// are plain text and have to be changed together with those in TCliOptions.
std::string UsageText() {
    return "Usage: quillmint-cli [options] SOURCE...\n" +
           Wrapped("Converts " + SourceFormatsSentence() +
                       " into EPUB 2 books: one book per source, or one book of all sources "
                       "with --unify.",
                   78) +
           "The path of each book written goes to standard output, one per line;\n"
           "progress (a line as each book starts and ends) and warnings go to\n"
           "standard error.\n"
           "\n"
           "Output:\n"
           "  -o, --output DIR      folder for the books (default: the current folder)\n"
           "  --unify               make one book of all sources, in the order given\n"
           "  --file-name NAME      file name of the book (default: the first source's)\n"
           "  --replace             replace a book of the same name; without it the new\n"
           "                        book gets a numbered name (Book_1.epub, ...)\n"
           "  --translit            transliterate the book's file name\n"
           "  -j, --jobs N          build up to N books at the same time, each with its\n"
           "                        own working folder, and convert word-processor\n"
           "                        documents in up to N LibreOffice processes (default:\n"
           "                        the number of processors); the books are listed in\n"
           "                        the order of their sources all the same\n"
           "\n"
           "Pages and pictures:\n"
           "  --no-split-h1         do not start a page at each level-1 heading\n"
           "                        (implies --no-split-h2)\n"
           "  --no-split-h2         do not start a page at each level-2 heading\n"
           "  --no-resize           keep pictures at their size\n"
           "  --max-width N         largest picture width in pixels (default 500)\n"
           "  --max-height N        largest picture height in pixels (default 700)\n"
           "  --word-processor WHO  who reads .docx documents: native (this program, the\n"
           "                        default) or libreoffice, LibreOffice; .doc and\n"
           "                        .rtf documents always go through LibreOffice\n"
           "  --css FILE            style sheet of the book; repeat for several (default:\n"
           "                        the default style sheet). A file from outside the\n"
           "                        templates folder is copied into it first.\n"
           "  --no-fonts            the bundled style sheet without embedded fonts: the\n"
           "                        same look in the reader's fonts, a smaller book\n"
           "\n"
           "Book information:\n"
           "  --title TEXT          title\n"
           "  --author TEXT         author; several authors separated by \";\"\n"
           "  --lang TAG            language tag such as en, ru or pt-BR (default \"en\")\n"
           "  --description TEXT    annotation\n"
           "  --cover FILE          cover picture (.jpg, .jpeg, .png, .gif)\n"
           "  --no-cover-page       no cover page, only the cover picture\n"
           "\n"
           "Working files:\n"
           "  --temp-dir DIR        folder for the working files\n"
           "  --keep-temp           keep the working files after each book\n"
           "\n"
           "Messages:\n"
           "  -q, --quiet           print only errors\n"
           "  -v, --verbose         print the whole conversion log as well\n"
           "  -h, --help            show this text\n"
           "  -V, --version         show the program's version\n"
           "\n"
           "Options with a value also take the form --option=VALUE. \"--\" ends the\n"
           "options. Exit status: 0 when every book was written, 1 when any was not,\n"
           "2 on a usage error.\n";
}

} // namespace qm::cli
