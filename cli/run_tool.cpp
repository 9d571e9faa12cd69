/*
 * Prints the banner, picks the run that the command line asks for and returns its exit status.
 * Runs that read a patch leave before the ordinary parser is called. Otherwise the parsed command,
 * one object shared by the functions here, decides. The plain run opens and checks its inputs,
 * creates the patch, writes header, records and trailer in that order, then closes it.
 */
#include "cli/run_tool.h"

#include <cstdint>
#include <cstdio>

#include "cli/command_line.h"
#include "cli/extract_run.h"
#include "cli/finish.h"
#include "cli/image_run.h"
#include "cli/patch_tools.h"
#include "discgraft_version.h"
#include "engine/image_plan.h"
#include "engine/replaced_file.h"
#include "engine/run_steps.h"
#include "patch/description_prompt.h"
#include "patch/diz_trailer.h"
#include "patch/header_writer.h"
#include "patch/record_writer.h"
#include "patch/streams.h"
#include "platform/files.h"
#include "platform/keys.h"
#include "platform/signals.h"

namespace {

command cmd;

// The source must be a regular file whose size fits the signed 32-bit size.
ending open_source() {
    if (!source_stream.open(cmd.source)) return ending::cant_open;
    return measure_new_file(source_stream.file(), source_size);
}

// An offset given with -o is checked before anything is created.
ending check_given_offset() {
    if (!cmd.has_offset) return ending::completed;
    // The value is looked at only when the text was a number, and it is measured against
    // source_size, so open_source has to come first.
    const bool fits =
        cmd.offset.status == hex_status::number && fits_below_limit(cmd.offset.value, source_size);
    return fits ? ending::completed : ending::does_not_fit;
}

ending open_streams() {
    ending step = open_source();
    if (step == ending::completed) step = check_given_offset();
    if (step == ending::completed && cmd.diz_given) step = check_given_diz(cmd.diz);
    if (step != ending::completed) return step;
    std::FILE* inputs[] = {source_stream.file()};
    const char* side_files[] = {SECTOR_BIN_NAME, cmd.diz};
    // This refusal and the next come before create_patch, so neither run has created a patch.
    if (patch_would_overwrite_input(cmd.patch, inputs, 1, side_files, 2)) return ending::would_overwrite;
    const ending kept = may_replace(cmd.patch, written_kind::patch);
    if (kept != ending::completed) return kept;
    if (!patch_stream.attach(create_patch(cmd.patch))) return ending::cant_create;
    return ending::completed;
}

outcome write_patch() {
    open_keys();
    header_source from;
    from.description = cmd.description;
    // A description from the command line skips the prompt. From here each step runs only if the
    // one before is done, so the first failure is the result.
    outcome result = cmd.description != nullptr ? outcome::done : ask_description();
    if (result == outcome::done) result = write_header(from);
    if (result == outcome::done) result = write_records(cmd.has_offset ? &cmd.offset : nullptr);
    diz_facts diz;
    if (result == outcome::done) result = write_diz_trailer(cmd.diz, diz);
    if (result == outcome::done) tell_trailer(cmd, diz);
    return result;
}

int run_plain() {
    set_run_names(cmd.source, cmd.patch);
    watch_signals();
    const ending opened = open_streams();
    // These two endings get the name from here, since run_name_in knows only the source and the
    // patch.
    if (opened == ending::cant_open_diz || opened == ending::diz_given_too_large)
        return finish(opened, cmd.diz);
    if (opened != ending::completed) return finish(opened);
    // The patch is closed after a failure too, and the ending that close_patch returns is the one
    // told.
    const ending how = close_patch(ending_of_outcome(write_patch()));
    source_stream.close();
    return finish(how);
}

// Every command-line message names its culprits, or nothing; the one of too
// many replacements names their limit.
int refuse_command() {
    if (cmd.problem == ending::too_many_replacements) {
        return finish(cmd.problem, static_cast<unsigned>(MAX_REPLACEMENTS));
    }
    // printf ignores arguments its format doesn't use, so one call serves messages with two names,
    // one or none.
    return finish(cmd.problem, cmd.culprit, cmd.other);
}

}  // namespace

int run_tool(int argc, char** argv) {
    std::fputs("\ndiscgraft v." DISCGRAFT_VERSION "\n\n", stdout);
    if (names_patch_tool(argc, argv)) return run_patch_tool(argc, argv);
    parse_command_line(argc, argv, cmd);
    // Has to follow the parser, which sets any_option, and precede the switch, where the first
    // failures are told.
    if (cmd.any_option) print_failures_on_stderr();
    switch (cmd.kind) {
    case command_kind::usage: return finish(ending::usage);
    case command_kind::help: return finish(ending::help);
    case command_kind::version: return finish(ending::version);
    case command_kind::bad: return refuse_command();
    case command_kind::plain: return run_plain();
    case command_kind::image: return run_image(cmd);
    case command_kind::list: return run_list(cmd);
    case command_kind::extract: return run_extract(cmd);
    }
    return finish(ending::usage);
}
