/*
 * Turns an ending into its message, its stream and its exit status. Failures move to standard
 * error once a flag is set, and that flag is not cleared again. The names for the messages are
 * kept as bare pointers, so their strings must outlive the last message.
 */
#include "cli/finish.h"

#include <cstring>
#include <vector>

#include "engine/image_plan.h"
#include "platform/keys.h"

namespace {

const char* source_name = "";
const char* patch_name = "";
bool failures_on_stderr = false;

}  // namespace

void set_run_names(const char* source, const char* patch) {
    source_name = source;
    patch_name = patch;
}

void print_failures_on_stderr() { failures_on_stderr = true; }

std::FILE* stream_for(ending how) {
    // An ending with status 0 stays on standard output even when the flag is set.
    if (!failures_on_stderr || exit_status(how) == 0) return stdout;
    std::fflush(stdout);
    return stderr;
}

void tell_trailer(const command& cmd, const diz_facts& diz) {
    if (diz.added && cmd.any_option) {
        char size[48];
        std::printf(DIZ_ADDED_NOTICE, counted(size, sizeof size, diz.size, "byte"), cmd.diz);
    } else if (!diz.added && cmd.diz != nullptr && !cmd.diz_given) {
        std::fputs(NO_DIZ_NOTICE, stdout);
    }
}

const char* run_name_in(ending how) {
    switch (name_in_message(how)) {
    case named::source: return source_name;
    case named::patch: return patch_name;
    case named::none: break;
    }
    return nullptr;
}

void put_message(const char* message, ending how, int error, std::FILE* out) {
    const std::size_t len = std::strlen(message);
    // The length test keeps the two indexes inside the string. "Can't open a.bin!\n" has 18
    // characters: the first 16 are written, then ": ", the reason and "!\n".
    const bool closes = len >= 2 && message[len - 2] == '!' && message[len - 1] == '\n';
    if (!names_system_reason(how) || error == 0 || !closes) {
        std::fputs(message, out);
        return;
    }
    std::fwrite(message, 1, len - 2, out);
    std::fprintf(out, ": %s!\n", std::strerror(error));
}

int finish_with_reason(ending how, const char* name, int error) {
    std::FILE* out = stream_for(how);
    // The first call only measures. An error counts as length 0, which still leaves one byte for
    // the terminator.
    const int len = std::snprintf(nullptr, 0, message_format(how), name);
    std::vector<char> message(static_cast<std::size_t>(len > 0 ? len : 0) + 1);
    std::snprintf(message.data(), message.size(), message_format(how), name);
    put_message(message.data(), how, error, out);
    return end_run(how);
}

int end_run(ending how) {
    discard_typed_ahead();
    std::fflush(stdout);
    std::fflush(stderr);
    return exit_status(how);
}
