/*
 * Inserts a source file into a new patch, both named on the command line, and ends with one
 * message and an exit status. Opening, writing and closing each give an ending or an outcome; the
 * first that is not a success stops the work and is carried to finish, which prints its message.
 * The two names are shared state that run_tool must set before open_streams uses them. The patch
 * is put in place only by close_patch, which also discards one that failed.
 */
#include "driver/run_tool.h"

#include <cstdint>
#include <cstdio>

#include "patch/diz_trailer.h"
#include "patch/header_writer.h"
#include "patch/record_writer.h"
#include "patch/streams.h"
#include "platform/files.h"
#include "platform/keys.h"
#include "platform/signals.h"

namespace {

constexpr int STATUS_COMPLETED = 0;
constexpr int STATUS_FAILED = 1;

// Every way a run can end.
enum class ending {
    completed,
    usage,
    cant_open,
    unmeasurable,
    too_large,
    would_overwrite,
    cant_create,
    description_unfinished,
    terminal_closed,
    no_offset,
    does_not_fit,
    cant_read,
    cant_write,
    diz_too_large,
};

enum class named { none, source, patch };

// A message is text, the argument it names (if any), and more text.
struct ending_message {
    const char* before;
    named argument;
    const char* after;
};

// Indexed by the value of ending, so a new ending needs its row at the same position: cant_open is
// 2 and reads the third row.
constexpr ending_message MESSAGES[] = {
    /* completed */ {"", named::none, ""},
    /* usage */
    {"Syntax: discgraft filename patch.ppf \n\n"
     "      - filename is the file to be inserted\n"
     "      - patch.ppf is the PPF file that will be created\n"
     "        (If file_id.diz is present in current directory\n"
     "        will be added to patch.ppf)\n",
     named::none, ""},
    /* cant_open */ {"\nCan't open file ", named::source, "!\n"},
    /* unmeasurable */ {"\nCan't insert file ", named::source, ": its size can't be measured!\n"},
    /* too_large */ {"\nCan't insert file ", named::source, ": it is 2 GiB or larger!\n"},
    /* would_overwrite */ {"\nCan't create file ", named::patch, ": it would overwrite an input file!\n"},
    /* cant_create */ {"\nCan't create file ", named::patch, "!\n"},
    /* description_unfinished */ {"\nStandard input ended before the description!\n", named::none, ""},
    /* terminal_closed */ {"\nThe terminal closed before the description!\n", named::none, ""},
    /* no_offset */ {"\nNo hex offset given!\n", named::none, ""},
    /* does_not_fit */ {"\nThe file doesn't fit below CD offset 0x80000000!\n", named::none, ""},
    /* cant_read */ {"\nCan't read file ", named::source, "!\n"},
    /* cant_write */ {"\nCan't write file ", named::patch, "!\n"},
    /* diz_too_large */ {"\nError: File_id.diz is greater than 3072 bytes!\n", named::none, ""},
};

// The row count is taken from the last enumerator, 13 + 1 = 14, so an ending added after
// diz_too_large has to take its place here. Only the number of rows is checked.
static_assert(sizeof MESSAGES / sizeof MESSAGES[0] == static_cast<int>(ending::diz_too_large) + 1,
              "one message for every ending, in the order of the enum");

const char* source_name = "";
const char* patch_name = "";

int finish(ending how) {
    discard_typed_ahead();
    const ending_message& message = MESSAGES[static_cast<int>(how)];
    std::fputs(message.before, stdout);
    if (message.argument == named::source) std::fputs(source_name, stdout);
    if (message.argument == named::patch) std::fputs(patch_name, stdout);
    std::fputs(message.after, stdout);
    std::fflush(stdout);
    return how == ending::completed ? STATUS_COMPLETED : STATUS_FAILED;
}

ending ending_of(outcome result) {
    switch (result) {
    case outcome::done: return ending::completed;
    case outcome::description_unfinished: return ending::description_unfinished;
    case outcome::terminal_closed: return ending::terminal_closed;
    case outcome::no_offset: return ending::no_offset;
    case outcome::does_not_fit: return ending::does_not_fit;
    case outcome::source_short: return ending::cant_read;
    case outcome::patch_write_failed: return ending::cant_write;
    case outcome::diz_too_large: return ending::diz_too_large;
    }
    // Reached by an outcome with no case above; it counts as a failed write, so it can't pass for
    // completed.
    return ending::cant_write;
}

// The source must be a regular file whose size fits the signed 32-bit size.
ending open_source() {
    if (!source_stream.open(source_name)) return ending::cant_open;
    const file_facts facts = examine(source_stream.file());
    if (facts.kind == file_kind::directory) return ending::cant_open;
    if (facts.kind != file_kind::regular || facts.size < 0) return ending::unmeasurable;
    // 2147483647 bytes still pass and 2147483648 do not; with negative sizes already refused, the
    // cast below loses nothing.
    if (facts.size > INT32_MAX) return ending::too_large;
    source_size = static_cast<std::uint32_t>(facts.size);
    return ending::completed;
}

// The patch may not replace the source or a side file the run reads.
bool patch_would_overwrite_input() {
    file_id target;
    // A target that yields no identity matches no input. Each && compares input only after its own
    // lookup succeeded, as the three lookups share that one variable.
    if (!identify_path(patch_name, target)) return false;
    file_id input;
    return (identify_open(source_stream.file(), input) && input == target) ||
           (identify_path(SECTOR_BIN_NAME, input) && input == target) ||
           (identify_path(DIZ_NAME, input) && input == target);
}

ending open_streams() {
    const ending source = open_source();
    if (source != ending::completed) return source;
    // This needs the source open, for its identity, and must come before create_patch.
    if (patch_would_overwrite_input()) return ending::would_overwrite;
    if (!patch_stream.attach(create_patch(patch_name))) return ending::cant_create;
    return ending::completed;
}

// The patch replaces its target only when it is whole, and also when the
// trailer is refused, which keeps the header and records.
ending close_patch(ending how) {
    // Closing comes first, since its result decides whether the patch may be put in place. A
    // completed run whose close or placing fails becomes cant_write, while an earlier failure
    // keeps its own reason.
    const bool written = patch_stream.close();
    const bool keep = how == ending::completed || how == ending::diz_too_large;
    if (keep && written && put_patch_in_place()) return how;
    discard_patch();
    return how == ending::completed ? ending::cant_write : how;
}

outcome write_patch() {
    open_keys();
    outcome result = write_header();
    if (result == outcome::done) result = write_records();
    if (result == outcome::done) result = write_diz_trailer();
    return result;
}

}  // namespace

int run_tool(int argc, char** argv) {
    std::fputs("\ndiscgraft v.0.1\n\n", stdout);
    // The program's own name is argv[0], so two names make argc 3; further arguments are ignored.
    if (argc < 3) return finish(ending::usage);
    source_name = argv[1];
    patch_name = argv[2];
    watch_signals();

    const ending opened = open_streams();
    if (opened != ending::completed) return finish(opened);

    // The innermost call, write_patch, runs first, and close_patch gets its ending even when it
    // failed, so that a partial patch is discarded.
    const ending how = close_patch(ending_of(write_patch()));
    source_stream.close();
    return finish(how);
}
