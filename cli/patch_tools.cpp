/*
 * Parses the command line of the runs that read a patch, then applies, undoes or checks it. One
 * pass over the arguments fills a tool_command, and settle judges the combination only afterwards,
 * so the order of the options does not matter to it. The first problem is kept and stops the run
 * before a patch is opened. Applying and undoing share one path of open, check and write; a check
 * opens, runs and prints a report. Help and version are answered after the parse, without settling
 * the rest.
 */
#include "cli/patch_tools.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "cli/finish.h"
#include "engine/check_report.h"
#include "engine/patch_apply.h"
#include "engine/patch_check.h"
#include "platform/signals.h"
#include "platform/terminal.h"

namespace {

enum class tool_kind { none, apply, undo, check };

// The pointers refer to argv or to literals and nothing is copied, so argv must outlive the
// command. A problem whose ending is completed means that none was found.
struct tool_command {
    tool_kind kind = tool_kind::none;
    const char* mode = "";  // the option that names the run
    const char* patch = nullptr;
    const char* image = nullptr;  // -i IMAGE, for --check
    const char* out = nullptr;
    bool in_place = false;
    bool force = false;
    bool strict = false;  // --check: warnings for appliers give status 1
    bool help = false;
    bool version = false;
    static constexpr int MAX_ARGS = 4;
    const char* args[MAX_ARGS] = {};
    int arg_count = 0;
    const char* foreign = nullptr;  // the first option of the runs that make patches
    tool_stop problem;
};

// "--name=value": the name's length and the value; the whole option and
// nullptr otherwise.
std::size_t name_len(const char* arg, const char** value) {
    // Only long options are split at "=": "--apply=x.ppf" gives length 7 and the value "x.ppf",
    // while "-Oa=b" stays whole and its value keeps the "=".
    const char* equals = arg[1] == '-' ? std::strchr(arg, '=') : nullptr;
    *value = equals != nullptr ? equals + 1 : nullptr;
    return equals != nullptr ? static_cast<std::size_t>(equals - arg) : std::strlen(arg);
}

// Comparing the lengths first rules out abbreviations and longer names: neither "--app" nor
// "--applyx" is "--apply".
bool named(const char* arg, std::size_t len, const char* name) {
    return std::strlen(name) == len && std::strncmp(arg, name, len) == 0;
}

// Every kind but apply and undo gives "--check", none included, so a caller has to rule none out
// first.
const char* mode_name(tool_kind kind) {
    return kind == tool_kind::apply ? "--apply" : kind == tool_kind::undo ? "--undo" : "--check";
}

tool_kind mode_of(const char* arg, std::size_t len) {
    if (named(arg, len, "--apply")) return tool_kind::apply;
    if (named(arg, len, "--undo")) return tool_kind::undo;
    if (named(arg, len, "--check")) return tool_kind::check;
    return tool_kind::none;
}

void refuse(tool_command& c, ending how, const char* name, const char* other = "") {
    if (c.problem.how != ending::completed) return;  // the first problem is the one told
    c.problem.how = how;
    c.problem.name = name;
    c.problem.other = other;
}

// The option's value: after "=", glued to a short option ("-Ofile"), or the
// next argument.
const char* take_value(tool_command& c, int argc, char** argv, int& i, const char* inline_value) {
    const char* arg = argv[i];
    // Nothing after "=" still counts as a value: "--output=" gives an empty string, not a missing
    // value.
    if (inline_value != nullptr) return inline_value;
    if (arg[1] != '-' && arg[2] != '\0') return arg + 2;
    if (i + 1 >= argc) {
        refuse(c, ending::missing_value, arg);
        return nullptr;
    }
    // Moving the caller's index keeps parse from reading the value again as an argument. The value
    // is taken whatever it looks like, so "-O --force" names a file "--force".
    return argv[++i];
}

// "-x", "-xVALUE", "--long" or "--long=VALUE".
bool is_option(const char* arg, std::size_t len, const char* short_name, const char* long_name) {
    // A short option matches on its letter alone, the rest being its glued value: "-image" is -i
    // with "mage".
    const bool short_form = short_name != nullptr && arg[1] != '-' && arg[1] == short_name[1];
    return short_form || (long_name != nullptr && named(arg, len, long_name));
}

// Recognising these options lets the refusal say that they don't go with this run, instead of
// calling them unknown. Their values are not consumed here, so a separate one is parsed as an
// argument of its own.
bool is_making_option(const char* arg, std::size_t len) {
    return is_option(arg, len, "-d", "--description") || is_option(arg, len, "-o", "--offset") ||
           is_option(arg, len, "-r", "--replace") || is_option(arg, len, "-l", "--list") ||
           is_option(arg, len, "-R", "--replace-tree") || named(arg, len, "--ppf3") ||
           named(arg, len, "--diz") || named(arg, len, "--no-diz") || named(arg, len, "--move") ||
           named(arg, len, "--room") || named(arg, len, "--scan") || named(arg, len, "--relink");
}

void take_option(tool_command& c, int argc, char** argv, int& i) {
    const char* arg = argv[i];
    const char* inline_value = nullptr;
    const std::size_t len = name_len(arg, &inline_value);
    const tool_kind mode = mode_of(arg, len);
    if (mode != tool_kind::none) {
        // The same mode given twice is a conflict too. The later one still overwrites kind and
        // patch, which does no harm because the recorded problem ends the run.
        if (c.kind != tool_kind::none) refuse(c, ending::options_conflict, c.mode, mode_name(mode));
        c.kind = mode;
        c.mode = mode_name(mode);
        c.patch = take_value(c, argc, argv, i, inline_value);
    } else if (is_option(arg, len, "-O", "--output")) {
        c.out = take_value(c, argc, argv, i, inline_value);
    } else if (is_option(arg, len, "-i", "--image")) {
        c.image = take_value(c, argc, argv, i, inline_value);
    } else if (std::strcmp(arg, "--in-place") == 0) {
        // The flags are compared whole, so "--in-place=yes" matches none of them and ends as an
        // unknown option.
        c.in_place = true;
    } else if (std::strcmp(arg, "--force") == 0) {
        c.force = true;
    } else if (std::strcmp(arg, "--strict") == 0) {
        c.strict = true;
    } else if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
        c.help = true;
    } else if (std::strcmp(arg, "--version") == 0) {
        c.version = true;
    } else if (is_making_option(arg, len)) {
        if (c.foreign == nullptr) c.foreign = arg;  // told once the run is known
    } else {
        refuse(c, ending::unknown_option, arg);
    }
}

// What the options make together.
void settle(tool_command& c) {
    // This comes before the names are counted, because the separate value of a foreign option was
    // stored as a name and would otherwise be told as one too many.
    if (c.foreign != nullptr) return refuse(c, ending::not_with_tool, c.foreign, c.mode);
    const bool check = c.kind == tool_kind::check;
    if (check) {
        // When several of these are given, only the first in this order is named.
        const char* extra = c.out != nullptr ? "-O"
                            : c.in_place     ? "--in-place"
                            : c.force        ? "--force"
                                             : nullptr;
        if (extra != nullptr) return refuse(c, ending::not_with_tool, extra, c.mode);
        if (c.image == nullptr) return refuse(c, ending::needs_image, c.mode);
        // A check takes its image from -i, so it has no use for a bare name.
        if (c.arg_count != 0) return refuse(c, ending::too_many_names, "");
        return;
    }
    if (c.strict) return refuse(c, ending::not_with_tool, "--strict", c.mode);
    if (c.image != nullptr) return refuse(c, ending::not_with_tool, "-i", c.mode);
    // Together these two lines demand exactly one destination: both is a conflict, neither is a
    // missing output.
    if (c.out != nullptr && c.in_place) return refuse(c, ending::options_conflict, "-O", "--in-place");
    if (c.out == nullptr && !c.in_place) return refuse(c, ending::needs_output, c.mode);
    if (c.arg_count == 0) return refuse(c, ending::image_name_missing, "");
    if (c.arg_count != 1) return refuse(c, ending::too_many_names, "");
    // From here on image holds the file to work on for all three runs, whether it came from -i or
    // as the only name.
    c.image = c.args[0];
}

void parse(int argc, char** argv, tool_command& c) {
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // Only the first "--" ends the options; a later one is a name, as is a lone "-" anywhere.
        if (!options_done && std::strcmp(arg, "--") == 0) {
            options_done = true;
        } else if (!options_done && arg[0] == '-' && arg[1] != '\0') {
            take_option(c, argc, argv, i);
        } else if (c.arg_count < tool_command::MAX_ARGS) {
            c.args[c.arg_count++] = arg;
        } else {
            refuse(c, ending::too_many_names, "");
        }
    }
    // Help and version skip settle, so "--apply x.ppf --help" is not refused for its missing
    // image.
    if (c.problem.how == ending::completed && !c.help && !c.version) settle(c);
}

// A stop's message, on standard error when it is a failure, and its exit
// status.
int report(const tool_stop& s) {
    const int error = errno;  // the system's reason for a failure, before anything can change it
    std::FILE* out = stream_for(s.how);
    char message[512];
    const std::size_t len = format_tool_stop(s, message, sizeof message);
    // A length of 511 still fits with its terminator; from 512 on the message is formatted again
    // into a buffer of its exact size.
    if (len < sizeof message) {
        put_message(message, s.how, error, out);
    } else {
        std::vector<char> whole(len + 1);  // long names from the command line
        format_tool_stop(s, whole.data(), whole.size());
        put_message(whole.data(), s.how, error, out);
    }
    return end_run(s.how);
}

// A refusal that --force overrode, said before the run goes on.
void print_warning(const tool_stop& s) {
    char message[512];
    format_tool_stop(s, message, sizeof message);
    // A message may start with a line break, which is skipped to keep it on the same line as
    // "--force: ".
    std::printf("\n--force: %s", message[0] == '\n' ? message + 1 : message);
}

// The report's and the summary's text, on standard output as it comes.
void print_text(const char* piece, void* /*context*/) { std::fputs(piece, stdout); }

int run_apply(const tool_command& c) {
    watch_signals();
    const auto a = std::make_unique<patch_apply>();
    apply_request request;
    request.patch = c.patch;
    request.image = c.image;
    request.out = c.in_place ? nullptr : c.out;
    request.force = c.force;
    request.undo = c.kind == tool_kind::undo;
    tool_stop step = a->open(request);
    // Printed before the result of open is looked at, so a refusal can still follow the image's
    // name.
    if (a->sheet_image() != nullptr) std::printf("Image: %s\n", a->sheet_image());
    if (step.how == ending::completed) step = a->check();
    // The warnings come out even when the check then refuses, ahead of the refusal.
    for (std::size_t i = 0; i < a->warning_count(); ++i) print_warning(a->warning(i));
    if (step.how != ending::completed) return report(step);
    // In place, a signal waits until every record is written: the image is
    // never left half patched, and says so before the signal ends the run.
    if (c.in_place) hold_ending_signals();
    step = a->write();
    // With a signal waiting, the message has to be printed before the release below. The status
    // that report returns is dropped here.
    if (c.in_place && step.how == ending::completed && ending_signal_held()) {
        tool_stop whole;
        whole.how = ending::whole_at_signal;
        whole.name = a->image_name();
        whole.first = a->summary().records;
        report(whole);
    }
    // Released after a failed write as well, or the signals would stay held while the failure is
    // told.
    if (c.in_place) release_ending_signals();
    if (step.how != ending::completed) return report(step);
    request.image = a->image_name();
    write_apply_summary(*a, request, print_text, nullptr);
    return end_run(ending::completed);
}

}  // namespace

bool names_patch_tool(int argc, char** argv) {
    // Arguments after "--" are names, so a file called "--apply" can be given there without
    // choosing this run.
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        const char* value = nullptr;
        if (argv[i][0] == '-' && mode_of(argv[i], name_len(argv[i], &value)) != tool_kind::none) return true;
    }
    return false;
}

int run_patch_tool(int argc, char** argv) {
    // Set before parsing, so that problems of the command line itself go to standard error too.
    print_failures_on_stderr();  // these runs always have options
    tool_command c;
    parse(argc, argv, c);
    // A problem wins over help and version when the line has both.
    if (c.problem.how != ending::completed) return report(c.problem);
    if (c.help) return finish(ending::help);
    if (c.version) return finish(ending::version);
    if (c.kind != tool_kind::check) return run_apply(c);
    const auto check = std::make_unique<patch_check>();
    tool_stop step = check->open(c.patch, c.image);
    if (step.how == ending::completed) step = check->run();
    // These three endings mean that the check ran to its end and has a report to print; any other
    // is a stop with a message.
    if (step.how != ending::checked && step.how != ending::check_warned && step.how != ending::check_found)
        return report(step);
    write_check_report(*check, c.patch, c.image, print_text, nullptr, text_is_utf8());
    // Strict changes only the ending, and so the status; the report above is already written.
    return end_run(c.strict && step.how == ending::check_warned ? ending::check_found : step.how);
}
