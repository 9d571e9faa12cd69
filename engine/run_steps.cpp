/*
 * Turns the results of lower layers into endings, checks a run's input files, and finishes the
 * patch. The checks only look at files, while close_patch acts on the shared patch_stream and
 * takes the ending reached so far, so it comes last. Some refusals also set errno, which carries
 * the reason to the message.
 */
#include "engine/run_steps.h"

#include <cerrno>

#include "patch/ppf_layout.h"
#include "patch/streams.h"
#include "platform/files.h"

ending ending_of_outcome(outcome result) {
    switch (result) {
    case outcome::done: return ending::completed;
    case outcome::description_unfinished: return ending::description_unfinished;
    case outcome::terminal_closed: return ending::terminal_closed;
    case outcome::no_offset: return ending::no_offset;
    case outcome::does_not_fit: return ending::does_not_fit;
    case outcome::source_short: return ending::cant_read;
    case outcome::patch_write_failed: return ending::cant_write;
    case outcome::image_unreadable: return ending::image_unreadable;
    case outcome::diz_too_large: return ending::diz_too_large;
    }
    // A value without a case above counts as a failure, never as completed.
    return ending::cant_write;
}

ending measure_new_file(std::FILE* file, std::uint32_t& size) {
    const file_facts facts = examine(file);
    if (facts.kind == file_kind::directory) {
        errno = EISDIR;  // the reason the message gives
        return ending::cant_open;
    }
    if (facts.kind != file_kind::regular || facts.size < 0) return ending::unmeasurable;
    // 2147483647 bytes still pass, so the cast below loses nothing. size is set only when the file
    // is accepted.
    if (facts.size > INT32_MAX) return ending::too_large;
    size = static_cast<std::uint32_t>(facts.size);
    return ending::completed;
}

// Compares the identities of files, not their names, so another spelling of an input's path is
// caught too.
bool patch_would_overwrite_input(const char* patch, std::FILE* const* inputs, std::size_t count,
                                 const char* const* names, std::size_t name_count) {
    file_id target;
    if (!identify_path(patch, target)) return false;
    file_id input;
    for (std::size_t i = 0; i < count; ++i) {
        // An input that can't be identified is passed over; input is compared only after it was
        // filled for this file.
        if (identify_open(inputs[i], input) && input == target) return true;
    }
    for (std::size_t i = 0; i < name_count; ++i) {
        if (names[i] != nullptr && identify_path(names[i], input) && input == target) return true;
    }
    return false;
}

ending check_given_diz(const char* name) {
    std::FILE* diz = open_input(name);
    if (diz == nullptr) return ending::cant_open_diz;
    const file_facts facts = examine(diz);
    std::fclose(diz);
    if (facts.kind != file_kind::regular) {
        // Set after fclose, which may change errno itself.
        errno = facts.kind == file_kind::directory ? EISDIR : 0;  // the reason the message gives, if any
        return ending::cant_open_diz;
    }
    return facts.size > static_cast<std::int64_t>(DIZ_MAX) ? ending::diz_given_too_large : ending::completed;
}

ending close_patch(ending how) {
    // Closed whatever the ending, and before the patch is put in place, since the last buffered
    // bytes may fail to be written only here.
    const bool written = patch_stream.close();
    const bool keep = how == ending::completed || how == ending::diz_too_large;
    if (keep && written && put_patch_in_place()) return how;
    discard_patch();
    // A failed close or move turns a completed run into cant_write; an earlier reason to stop is
    // kept, so the message names the first failure.
    return how == ending::completed ? ending::cant_write : how;
}
