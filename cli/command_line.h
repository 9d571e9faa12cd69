// The command line: options first, "--" ends them, then the arguments.
#pragma once

#include <cstddef>

#include "engine/endings.h"
#include "engine/image_plan.h"
#include "patch/hex_offset.h"

enum class command_kind {
    usage,    // fewer than two arguments and no option
    help,     // -h, --help
    version,  // --version
    plain,    // NEWFILE PATCH, no image
    image,    // -i IMAGE, NEWFILE at an offset, or -r replacements
    list,     // -i IMAGE -l
    bad,      // command::problem says why, about command::culprit
};

struct command {
    command_kind kind = command_kind::usage;
    ending problem = ending::completed;
    const char* culprit = "";  // the option or value the problem is about
    const char* description = nullptr;
    bool has_offset = false;
    hex_answer offset{hex_status::ended, 0};
    const char* image = nullptr;
    replacement replacements[MAX_REPLACEMENTS]{};
    std::size_t replacement_count = 0;
    growth_options growth;                // --move, --room, --scan, --relink
    const char* growth_option = nullptr;  // the last of them given
    const char* source = nullptr;         // NEWFILE, without -r
    const char* patch = nullptr;
    bool ppf3 = false;  // --ppf3: PPF 3.0 with undo data (needs -i)
};

// Splits argv (argv[0] is the program) into a command. Holds pointers into
// argv; writes into the "=" of each replacement to end its ISO path there.
void parse_command_line(int argc, char** argv, command& cmd);
