#include "cli/finish.h"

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

int end_run(ending how) {
    discard_typed_ahead();
    std::fflush(stdout);
    std::fflush(stderr);
    return exit_status(how);
}
