#include "cli/command_line.h"

#include <cstring>

#include "patch/header_writer.h"

namespace {

bool is(const char* arg, const char* short_name, const char* long_name) {
    return std::strcmp(arg, short_name) == 0 || (long_name != nullptr && std::strcmp(arg, long_name) == 0);
}

void refuse(command& cmd, ending problem, const char* culprit) {
    cmd.kind = command_kind::bad;
    cmd.problem = problem;
    cmd.culprit = culprit;
}

bool take_replacement(command& cmd, char* value) {
    char* equals = std::strchr(value, '=');
    if (equals == nullptr || equals == value || equals[1] == '\0') {
        refuse(cmd, ending::bad_replacement, value);
        return false;
    }
    if (cmd.replacement_count == MAX_REPLACEMENTS) {
        refuse(cmd, ending::too_many_replacements, value);
        return false;
    }
    *equals = '\0';
    cmd.replacements[cmd.replacement_count++] = {value, equals + 1, -1};
    return true;
}

// One option and, for those that take one, its value; false on a problem.
bool take_option(command& cmd, int argc, char** argv, int& i, bool& list) {
    const char* option = argv[i];
    if (is(option, "-h", "--help")) {
        cmd.kind = command_kind::help;
        return true;
    }
    if (is(option, "--version", nullptr)) {
        cmd.kind = command_kind::version;
        return true;
    }
    if (is(option, "-l", "--list")) {
        list = true;
        return true;
    }
    if (is(option, "--ppf3", nullptr)) {
        cmd.ppf3 = true;
        return true;
    }
    if (is(option, "--move", nullptr) || is(option, "--relink", nullptr)) {
        (option[2] == 'm' ? cmd.growth.move : cmd.growth.relink) = true;
        cmd.growth_option = option;
        return true;
    }
    if (is(option, "--room", nullptr) || is(option, "--scan", nullptr)) {
        if (i + 1 >= argc) {
            refuse(cmd, ending::missing_value, option);
            return false;
        }
        (option[2] == 'r' ? cmd.growth.room : cmd.growth.scan).push_back(argv[++i]);
        cmd.growth_option = option;
        return true;
    }
    const bool takes_value = is(option, "-d", "--description") || is(option, "-o", "--offset") ||
                             is(option, "-i", "--image") || is(option, "-r", "--replace");
    if (!takes_value) {
        refuse(cmd, ending::unknown_option, option);
        return false;
    }
    if (i + 1 >= argc) {
        refuse(cmd, ending::missing_value, option);
        return false;
    }
    char* value = argv[++i];
    if (is(option, "-d", "--description")) {
        cmd.description = value;
    } else if (is(option, "-o", "--offset")) {
        cmd.has_offset = true;
        cmd.offset = parse_offset_text(value);
        cmd.culprit = value;
    } else if (is(option, "-i", "--image")) {
        cmd.image = value;
    } else {
        return take_replacement(cmd, value);
    }
    return true;
}

// What the options and the number of arguments make together.
void settle(command& cmd, int given, char** args, bool list) {
    const bool replacing = cmd.replacement_count > 0;
    if ((replacing || list) && cmd.image == nullptr) {
        return refuse(cmd, ending::needs_image, replacing ? "-r" : "-l");
    }
    if (cmd.ppf3 && cmd.image == nullptr) return refuse(cmd, ending::needs_image, "--ppf3");
    if (cmd.growth_option != nullptr && cmd.image == nullptr)
        return refuse(cmd, ending::needs_image, cmd.growth_option);
    if (cmd.growth.relink && !cmd.growth.move) return refuse(cmd, ending::relink_needs_move, "--relink");
    if (replacing && cmd.has_offset) return refuse(cmd, ending::replace_and_offset, "-o");
    if (cmd.description != nullptr && !fits_description(cmd.description)) {
        return refuse(cmd, ending::description_too_long, cmd.description);
    }
    if (cmd.has_offset && cmd.offset.status == hex_status::not_hex) {
        return refuse(cmd, ending::not_hex_offset, cmd.culprit);
    }
    const int wanted = list ? 0 : replacing ? 1 : 2;
    if (given != wanted) return refuse(cmd, ending::wrong_arguments, "");
    cmd.kind = list ? command_kind::list : cmd.image != nullptr ? command_kind::image : command_kind::plain;
    if (list) return;
    cmd.patch = args[wanted - 1];
    if (!replacing) cmd.source = args[0];
}

}  // namespace

void parse_command_line(int argc, char** argv, command& cmd) {
    int i = 1;
    bool list = false;
    bool any_option = false;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; ++i) {
        any_option = true;
        if (std::strcmp(argv[i], "--") == 0) {
            ++i;
            break;
        }
        if (!take_option(cmd, argc, argv, i, list)) return;
        if (cmd.kind == command_kind::help || cmd.kind == command_kind::version) return;
    }
    const int given = argc - i;
    // Without options, further arguments are ignored, as they always were.
    if (!any_option) {
        cmd.kind = given < 2 ? command_kind::usage : command_kind::plain;
        if (given >= 2) {
            cmd.source = argv[i];
            cmd.patch = argv[i + 1];
        }
        return;
    }
    settle(cmd, given, argv + i, list);
}
