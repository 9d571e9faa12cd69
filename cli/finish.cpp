#include "cli/finish.h"

#include "platform/keys.h"

namespace {

const char* source_name = "";
const char* patch_name = "";

}  // namespace

void set_run_names(const char* source, const char* patch) {
    source_name = source;
    patch_name = patch;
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
    return exit_status(how);
}
