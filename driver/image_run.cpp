/*
 * Runs the two commands that work on a disc image: writing a patch for it and listing its files.
 * Making a patch opens the image, settles where the new data goes as far as the command line
 * tells, creates the patch, and then writes header and body, each step only after the one before
 * it succeeded. A refusal carries its ending out through report, and a patch once created goes
 * through close_patch whether the writing worked or not.
 */
#include "driver/image_run.h"

#include <cstdio>
#include <vector>

#include "driver/endings.h"
#include "driver/image_plan.h"
#include "driver/run_steps.h"
#include "patch/description_prompt.h"
#include "patch/record_writer.h"
#include "platform/keys.h"
#include "platform/signals.h"

namespace {

// The length from format_refusal is compared with the buffer size as snprintf's would be: 511
// characters fit in 512 bytes, while 512 do not and are formatted again into len + 1 bytes, the
// one more for the end mark.
int report(const refusal& r) {
    char message[512];
    const std::size_t len = format_refusal(r, message, sizeof message);
    if (len < sizeof message) {
        std::fputs(message, stdout);
    } else {
        std::vector<char> whole(len + 1);  // a long name from the command line
        format_refusal(r, whole.data(), whole.size());
        std::fputs(whole.data(), stdout);
    }
    return end_run(r.how);
}

// The offset typed at the prompt, placed once it is known.
refusal take_typed_offset() {
    const hex_answer answer = take_cd_offset(nullptr);
    if (answer.status == hex_status::ended) return {ending::no_offset};
    if (answer.status != hex_status::number) return {ending::does_not_fit};
    return place_at_offset(answer.value);
}

void print_text(const char* piece, void* /*context*/) { std::fputs(piece, stdout); }

// Everything written after the patch was created; a refusal discards it.
int write_image_patch(const command& cmd) {
    open_keys();
    outcome result = cmd.description != nullptr ? outcome::done : ask_description();
    if (result == outcome::done) result = write_image_header(cmd.description);
    // Without replacements or an offset on the command line the place is still open here, so it
    // has to be settled before write_image_body.
    if (result == outcome::done && cmd.replacement_count == 0 && !cmd.has_offset) {
        const refusal placed = take_typed_offset();
        if (placed.how != ending::completed) {
            close_patch(placed.how);
            return report(placed);
        }
    }
    std::uint32_t records = 0;
    if (result == outcome::done) result = write_image_body(records);
    const ending how = close_patch(ending_of_outcome(result));
    if (how == ending::completed) write_summary(records, print_text, nullptr);
    return finish(how);
}

void print_row(const file_row& r, void* /*context*/) {
    char offset[24];
    // The 0x and the digits are joined first so that %10s can align them as one column; 2 + 16
    // digits and the end mark need 19 of the 24 bytes.
    std::snprintf(offset, sizeof offset, "0x%llX", static_cast<unsigned long long>(r.cd_offset));
    std::printf("%8u  %10s  %10u  %7u  %-8s  %s\n", r.lba, offset, r.size, r.sectors, r.form, r.path);
}

}  // namespace

int run_image(const command& cmd) {
    set_run_names(cmd.source != nullptr ? cmd.source : "", cmd.patch);
    watch_signals();
    refusal step = open_image(cmd.image);
    if (step.how == ending::completed) {
        step = cmd.replacement_count > 0
                   ? place_replacements(cmd.replacements, cmd.replacement_count)
                   : open_offset_source(cmd.source, cmd.has_offset ? &cmd.offset : nullptr);
    }
    if (step.how == ending::completed) step = create_image_patch(cmd.patch);
    if (step.how != ending::completed) return report(step);
    return write_image_patch(cmd);
}

int run_list(const command& cmd) {
    const refusal opened = open_image(cmd.image);
    if (opened.how != ending::completed) return report(opened);
    std::printf("%8s  %10s  %10s  %7s  %-8s  %s\n", "LBA", "CD offset", "size", "sectors", "form", "path");
    list_files(print_row, nullptr);
    return finish(ending::listed);
}
