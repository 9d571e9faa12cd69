// The command line: options first, "--" ends them, then the file names.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "engine/endings.h"
#include "engine/extract.h"
#include "engine/image_plan.h"
#include "patch/hex_offset.h"
#include "patch/ppf_layout.h"

enum class command_kind {
    usage,    // fewer than two arguments and no option
    help,     // -h, --help
    version,  // --version
    plain,    // NEWFILE PATCH, no image
    image,    // -i IMAGE, NEWFILE at an offset, or -r and -R replacements
    list,     // -i IMAGE -l
    extract,  // -i IMAGE -x DIR [ISO_PATH ...]
    bad,      // command::problem says why, about command::culprit
};

struct command {
    const char* culprit = "";  // the option or value the problem is about
    const char* other = "";    // the second option of a conflict
    const char* description = nullptr;
    const char* image = nullptr;
    const char* diz = DIZ_NAME;           // the trailer's file; nullptr with --no-diz
    const char* growth_option = nullptr;  // the last of --move, --room, --scan, --relink given
    const char* making_arg = nullptr;     // the argument of the first option that makes a patch
    int making_short = 0;                 // and its short name, if any
    const char* source = nullptr;         // NEWFILE, without -r and -R
    const char* patch = nullptr;
    std::vector<replacement> replacements;
    std::vector<const char*> trees;        // -R folders
    std::vector<const char*> excludes;     // --exclude patterns of -R
    const char* extract_folder = nullptr;  // -x DIR
    extract_options extract;               // --raw, --force and the ISO paths after DIR
    std::string patch_beside_image;
    growth_options growth;  // --move, --room, --scan, --relink
    command_kind kind = command_kind::usage;
    ending problem = ending::completed;
    hex_answer offset{hex_status::ended, 0};
    bool any_option = false;  // a run with options sends its failures to standard error
    bool has_offset = false;
    bool diz_given = false;   // --diz FILE
    bool no_diz = false;      // --no-diz
    bool patch_named = true;  // false: the patch beside the image, which replaces nothing
    bool ppf3 = false;        // --ppf3: PPF 3.0 with undo data (needs -i)
};

// Splits argv (argv[0] is the program) into a command. Holds pointers into
// argv; writes into the "=" of each replacement to end its ISO path there.
void parse_command_line(int argc, char** argv, command& cmd);
