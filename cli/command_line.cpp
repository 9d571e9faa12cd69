/*
 * Splits argv into a command in two steps: the getopt_long loop lets take_option store one option
 * after another, then settle checks how they fit together and take_names or settle_extract gives
 * the remaining arguments their roles. The first problem met goes through refuse and ends the
 * parse, so the order of the checks decides which message a user sees. getopt's globals and two
 * static text buffers are in use, so this is for one parse at a time. The command points into
 * argv, which must outlive it.
 */
#include "cli/command_line.h"

#include <getopt.h>

#include <cstring>

#include "patch/header_writer.h"

namespace {

// The long options without a short one.
constexpr int VERSION_OPTION = 256;
// The codes start at 256, above any character, so none can equal a short option's letter or the
// ':' and '?' that getopt_long returns for problems.
constexpr int DIZ_OPTION = 257;
constexpr int NO_DIZ_OPTION = 258;
constexpr int MOVE_OPTION = 259;
constexpr int ROOM_OPTION = 260;
constexpr int SCAN_OPTION = 261;
constexpr int RELINK_OPTION = 262;
constexpr int PPF3_OPTION = 263;
constexpr int RAW_OPTION = 264;
constexpr int FORCE_OPTION = 265;
constexpr int EXCLUDE_OPTION = 266;

// "+": the options end at the first file name, so a run without options
// takes its arguments as it always did. ":": a missing value is told apart
// from an unknown option.
constexpr char SHORT_OPTIONS[] = "+:hd:o:i:r:R:lx:";

// An option with a short form carries its letter as the code, so both forms reach the same case in
// take_option. The row of zeros ends the table for getopt_long.
const option LONG_OPTIONS[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, VERSION_OPTION},
    {"description", required_argument, nullptr, 'd'},
    {"offset", required_argument, nullptr, 'o'},
    {"image", required_argument, nullptr, 'i'},
    {"replace", required_argument, nullptr, 'r'},
    {"replace-tree", required_argument, nullptr, 'R'},
    {"list", no_argument, nullptr, 'l'},
    {"diz", required_argument, nullptr, DIZ_OPTION},
    {"no-diz", no_argument, nullptr, NO_DIZ_OPTION},
    {"move", no_argument, nullptr, MOVE_OPTION},
    {"room", required_argument, nullptr, ROOM_OPTION},
    {"scan", required_argument, nullptr, SCAN_OPTION},
    {"relink", no_argument, nullptr, RELINK_OPTION},
    {"ppf3", no_argument, nullptr, PPF3_OPTION},
    {"extract", required_argument, nullptr, 'x'},
    {"raw", no_argument, nullptr, RAW_OPTION},
    {"force", no_argument, nullptr, FORCE_OPTION},
    {"exclude", required_argument, nullptr, EXCLUDE_OPTION},
    {nullptr, 0, nullptr, 0},
};

// Keeps the pointers, not the text: culprit and other must be parts of argv, literals or static
// buffers.
void refuse(command& cmd, ending problem, const char* culprit, const char* other = "") {
    cmd.kind = command_kind::bad;
    cmd.problem = problem;
    cmd.culprit = culprit;
    cmd.other = other;
}

// The option a problem is about, as typed: a long option as its argument
// holds it, a short one as "-x", also from a cluster such as "-lx".
const char* typed_option(const char* arg, int short_name) {
    // Static, because the caller keeps the pointer; the next call for a short option overwrites
    // the letter.
    static char short_text[] = "-?";
    if (std::strncmp(arg, "--", 2) == 0 || short_name <= 0 || short_name > 127) return arg;
    short_text[1] = static_cast<char>(short_name);
    return short_text;
}

bool take_replacement(command& cmd, char* value) {
    // "A.BIN=b=c.bin" splits at the first "=" into the ISO path A.BIN and the file b=c.bin, so an
    // ISO path given here cannot hold "=".
    char* equals = std::strchr(value, '=');
    if (equals == nullptr || equals == value || equals[1] == '\0') {
        refuse(cmd, ending::bad_replacement, value);
        return false;
    }
    // Both refusals come before the "=" is overwritten, so the message can show the whole value as
    // typed.
    if (cmd.replacements.size() == MAX_REPLACEMENTS) {
        refuse(cmd, ending::too_many_replacements, value);
        return false;
    }
    *equals = '\0';
    cmd.replacements.push_back({value, equals + 1, -1});
    return true;
}

// An option's name as typed, without a value joined to it by "=".
const char* option_name(const char* arg, int short_name) {
    static char long_text[64];
    const char* typed = typed_option(arg, short_name);
    const char* equals = std::strncmp(typed, "--", 2) == 0 ? std::strchr(typed, '=') : nullptr;
    // "--room=A" has its "=" at 6 and gives "--room". Without an "=", or with a name of 64
    // characters or more, the text comes back as typed; 63 leave room for the closing zero.
    if (equals == nullptr || static_cast<std::size_t>(equals - typed) >= sizeof long_text) return typed;
    const auto len = static_cast<std::size_t>(equals - typed);
    std::memcpy(long_text, typed, len);
    long_text[len] = '\0';
    return long_text;
}

// The options that shape a patch, which a listing would ignore.
bool makes_patch(int option) {
    switch (option) {
    case 'd':
    case 'o':
    case 'r':
    case 'R':
    case DIZ_OPTION:
    case NO_DIZ_OPTION:
    case PPF3_OPTION:
    case MOVE_OPTION:
    case RELINK_OPTION:
    case ROOM_OPTION:
    case SCAN_OPTION: return true;
    default: return false;
    }
}

// One option, with its value for those that take one; false on a problem.
// arg is the argument it came from.
bool take_option(command& cmd, int option, char* value, const char* arg, bool& list) {
    if (makes_patch(option) && cmd.making_arg == nullptr) {
        cmd.making_arg = arg;
        cmd.making_short = option;
    }
    switch (option) {
    case 'h': cmd.kind = command_kind::help; return true;
    case VERSION_OPTION: cmd.kind = command_kind::version; return true;
    case 'l': list = true; return true;
    case 'd': cmd.description = value; return true;
    case 'o':
        cmd.has_offset = true;
        // Text that is not hex is not refused yet: settle looks at the status, and culprit holds
        // the value until then. A later -o replaces both.
        cmd.offset = parse_offset_text(value);
        cmd.culprit = value;
        return true;
    case 'i': cmd.image = value; return true;
    case 'r': return take_replacement(cmd, value);
    case 'R': cmd.trees.push_back(value); return true;
    case DIZ_OPTION:
        cmd.diz = value;
        // cmd.diz starts with a default name, so this flag is what tells settle that --diz was
        // typed and can clash with --no-diz.
        cmd.diz_given = true;
        return true;
    case NO_DIZ_OPTION: cmd.no_diz = true; return true;
    case PPF3_OPTION: cmd.ppf3 = true; return true;
    case 'x': cmd.extract_folder = value; return true;
    case RAW_OPTION: cmd.extract.raw = true; return true;
    case FORCE_OPTION: cmd.extract.force = true; return true;
    case EXCLUDE_OPTION: cmd.excludes.push_back(value); return true;
    // These four break instead of returning, to reach the line that notes growth_option.
    case MOVE_OPTION: cmd.growth.move = true; break;
    case RELINK_OPTION: cmd.growth.relink = true; break;
    case ROOM_OPTION: cmd.growth.room.push_back(value); break;
    case SCAN_OPTION: cmd.growth.scan.push_back(value); break;
    case ':': refuse(cmd, ending::missing_value, typed_option(arg, optopt)); return false;
    // getopt_long also answers '?' for an ambiguous abbreviation and for a value joined to an
    // option that takes none, so those are told as unknown options too.
    default: refuse(cmd, ending::unknown_option, typed_option(arg, optopt)); return false;
    }
    cmd.growth_option = arg;  // a file that grows: the option an image is needed for
    return true;
}

// An option among the file names, unless "--" made them all names.
bool option_among(char** names, int given) {
    // Starts at 1, since getopt_long stopped at the first name because it is not an option. A lone
    // "-" counts as a name.
    for (int k = 1; k < given; ++k) {
        if (names[k][0] == '-' && names[k][1] != '\0') return true;
    }
    return false;
}

// How many file names the options leave room for, and the patch's name.
void take_names(command& cmd, int given, char** names, bool list, bool dashes) {
    const bool replacing = !cmd.replacements.empty() || !cmd.trees.empty();
    const int at_most = list ? 0 : replacing ? 1 : 2;
    // PATCH may be left out where an image is given, as its name is then made from the image's: -r
    // and -R need no name, -i alone needs NEWFILE, and a run without an image needs both.
    const int at_least = list || replacing ? 0 : cmd.image != nullptr ? 1 : 2;
    // Asked before the count, so "-l" typed after PATCH is told as a misplaced option and not as
    // one name too many.
    if (given > 1 && !dashes && option_among(names, given))
        return refuse(cmd, ending::options_after_names, "");
    if (given > at_most) return refuse(cmd, ending::too_many_names, "");
    if (given < at_least) {
        const ending missing = given > 0              ? ending::patch_name_missing
                               : cmd.image != nullptr ? ending::new_file_missing
                                                      : ending::names_missing;
        return refuse(cmd, missing, "");
    }
    cmd.kind = list ? command_kind::list : cmd.image != nullptr ? command_kind::image : command_kind::plain;
    if (list) return;
    // Also the index of PATCH: names[0] with replacements, names[1] after a NEWFILE.
    const int sources = replacing ? 0 : 1;
    if (!replacing) cmd.source = names[0];
    if (given > sources) {
        cmd.patch = names[sources];
        return;
    }
    // Reached with an image, as two names are required without one. cmd.patch then points into
    // cmd's own string, so a copy of the command would still point at the first one's text.
    cmd.patch_beside_image = patch_beside(cmd.image);
    cmd.patch = cmd.patch_beside_image.c_str();
    cmd.patch_named = false;
}

// -x DIR, with the ISO paths after it.
void settle_extract(command& cmd, int given, char** names, bool list, bool dashes) {
    if (cmd.image == nullptr) return refuse(cmd, ending::needs_image, "-x");
    // The first clash in this order is named. growth_option is nullptr when none of its options
    // was given, which here means no clash.
    const char* other = list                         ? "-l"
                        : !cmd.replacements.empty()  ? "-r"
                        : !cmd.trees.empty()         ? "-R"
                        : cmd.has_offset             ? "-o"
                        : cmd.ppf3                   ? "--ppf3"
                        : cmd.description != nullptr ? "-d"
                                                     : cmd.growth_option;
    if (other != nullptr) return refuse(cmd, ending::options_conflict, "-x", other);
    if (given > 1 && !dashes && option_among(names, given))
        return refuse(cmd, ending::options_after_names, "");
    cmd.extract.paths.assign(names, names + given);
    cmd.kind = command_kind::extract;
}

// What the options make together.
void settle(command& cmd, int given, char** names, bool list, bool dashes) {
    // -x is settled on its own, so from here on --raw and --force are known to lack the -x they
    // belong to.
    if (cmd.extract_folder != nullptr) return settle_extract(cmd, given, names, list, dashes);
    if (cmd.extract.raw) return refuse(cmd, ending::needs_extract, "--raw");
    if (cmd.extract.force) return refuse(cmd, ending::needs_extract, "--force");
    if (!cmd.excludes.empty() && cmd.trees.empty()) return refuse(cmd, ending::needs_tree, "--exclude");
    const bool replacing = !cmd.replacements.empty() || !cmd.trees.empty();
    const char* replace_option = !cmd.replacements.empty() ? "-r" : "-R";
    if ((replacing || list) && cmd.image == nullptr) {
        return refuse(cmd, ending::needs_image, replacing ? replace_option : "-l");
    }
    if (list && cmd.making_arg != nullptr)
        return refuse(cmd, ending::not_with_tool, option_name(cmd.making_arg, cmd.making_short), "-l");
    if (cmd.ppf3 && cmd.image == nullptr) return refuse(cmd, ending::needs_image, "--ppf3");
    if (cmd.growth_option != nullptr && cmd.image == nullptr)
        return refuse(cmd, ending::needs_image, cmd.growth_option);
    const ending growth = growth_conflict(cmd.growth);
    if (growth != ending::completed) return refuse(cmd, growth, "--relink");
    if (replacing && cmd.has_offset) return refuse(cmd, ending::options_conflict, replace_option, "-o");
    if (cmd.diz_given && cmd.no_diz) return refuse(cmd, ending::options_conflict, "--diz", "--no-diz");
    if (cmd.no_diz) cmd.diz = nullptr;
    if (cmd.description != nullptr && !fits_description(cmd.description)) {
        return refuse(cmd, ending::description_too_long, cmd.description);
    }
    // Refuses text that is not hex and nothing else; any other status stays in cmd.offset for the
    // caller to judge.
    if (cmd.has_offset && cmd.offset.status == hex_status::not_hex) {
        return refuse(cmd, ending::not_hex_offset, cmd.culprit);
    }
    // Comes last, so a clash between options is told before a problem with the names.
    take_names(cmd, given, names, list, dashes);
}

}  // namespace

void parse_command_line(int argc, char** argv, command& cmd) {
    bool list = false;
    const char* last_value = nullptr;
    // Set before the loop, because a refusal there returns at once and the caller needs the answer
    // to choose the stream.
    cmd.any_option = argc > 1 && argv[1][0] == '-' && argv[1][1] != '\0';
    opterr = 0;
    for (;;) {
        // In a cluster such as "-lx" optind stays on the same argument until its last letter is
        // read, so both letters are traced to it.
        const int at = optind;  // the argument the next option comes from
        const int option = getopt_long(argc, argv, SHORT_OPTIONS, LONG_OPTIONS, nullptr);
        if (option == -1) break;
        last_value = optarg;
        if (!take_option(cmd, option, optarg, argv[at], list)) return;
        if (cmd.kind == command_kind::help || cmd.kind == command_kind::version) return;
    }
    const int given = argc - optind;
    char** names = argv + optind;
    // Without options, further arguments are ignored, as they always were,
    // but for an option after the two names, which would go unheeded.
    if (optind == 1) {
        // An optind still at 1 means that getopt_long took neither an option nor a "--".
        cmd.kind = given < 2 ? command_kind::usage : command_kind::plain;
        if (given >= 2) {
            cmd.source = names[0];
            cmd.patch = names[1];
        }
        for (int k = 2; k < given; ++k) {
            // Replaces the plain kind set above: "new.bin out.ppf -d" is refused instead of run
            // without the -d.
            if (names[k][0] == '-') return refuse(cmd, ending::options_after_names, "");
        }
        return;
    }
    // Compares pointers, not text: in "-d -- a b" the "--" is the value of -d and last_value is
    // that very argument, so the names after it are still searched for misplaced options.
    const bool dashes = std::strcmp(argv[optind - 1], "--") == 0 && argv[optind - 1] != last_value;
    settle(cmd, given, names, list, dashes);
}
