#include "cli/image_run.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "cli/finish.h"
#include "engine/image_plan.h"
#include "engine/run_steps.h"
#include "patch/description_prompt.h"
#include "patch/diz_trailer.h"
#include "patch/record_writer.h"
#include "platform/keys.h"
#include "platform/signals.h"

namespace {

int report(const refusal& r) {
    const int error = errno;  // the system's reason for a failure, before anything can change it
    char message[512];
    std::FILE* out = stream_for(r.how);
    const std::size_t len = format_refusal(r, message, sizeof message);
    if (len < sizeof message) {
        put_message(message, r.how, error, out);
    } else {
        std::vector<char> whole(len + 1);  // a long name from the command line, or a list of them
        format_refusal(r, whole.data(), whole.size());
        put_message(whole.data(), r.how, error, out);
    }
    return end_run(r.how);
}

// The offset typed at the prompt, placed once it is known.
refusal take_typed_offset(image_plan& plan) {
    const hex_answer answer = take_cd_offset(nullptr);
    if (answer.status == hex_status::ended) return {ending::no_offset};
    if (answer.status != hex_status::number) return {ending::does_not_fit};
    return plan.place_at_offset(answer.value);
}

void print_text(const char* piece, void* /*context*/) { std::fputs(piece, stdout); }

// Everything written after the patch was created; a refusal discards it.
int write_image_patch(image_plan& plan, const command& cmd) {
    open_keys();
    refusal step = GO_ON;
    if (cmd.description == nullptr) step.how = ending_of_outcome(ask_description());
    if (step.how == ending::completed) step = plan.write_header(cmd.description);
    if (step.how == ending::completed && cmd.source != nullptr && !cmd.has_offset) {
        step = take_typed_offset(plan);
    }
    std::uint32_t records = 0;
    diz_facts diz;
    if (step.how == ending::completed) {
        step = plan.write_body(records, diz);
        if (step.how == ending::completed) tell_trailer(cmd, diz);
    }
    step = plan.close_patch(step);
    if (step.how == ending::completed) {
        plan.write_summary(records, print_text, nullptr);
        std::printf("Patch written: %s\n", cmd.patch);
    }
    return report(step);
}

// The replacements named with -r and the files of the folders of -R.
refusal place_files(image_plan& plan, const command& cmd) {
    plan.set_excludes(cmd.excludes);
    refusal added = GO_ON;
    for (std::size_t k = 0; k < cmd.trees.size() && added.how == ending::completed; ++k)
        added = plan.add_tree(cmd.trees[k]);
    plan.write_tree_notices(print_text, nullptr);
    if (added.how != ending::completed) return added;
    return plan.place_replacements(cmd.replacements.data(), cmd.replacements.size());
}

// A file replaced by whole sectors ends its row with its size as 2336-byte
// sectors, after the path, so the columns before stay where they are.
void print_row(const file_row& r, void* /*context*/) {
    char offset[24];
    std::snprintf(offset, sizeof offset, "0x%llX", static_cast<unsigned long long>(r.cd_offset));
    std::printf("%8u  %10s  %10u  %7u  %7u  %-8s  %s", r.lba, offset, r.size, r.sectors, r.room, r.form,
                r.path);
    if (r.whole_sector_size != 0)
        std::printf("  (%llu bytes in 2336-byte sectors)",
                    static_cast<unsigned long long>(r.whole_sector_size));
    std::putchar('\n');
}

// A run of sectors that nothing owns but that hold data, after the files.
void print_unlisted(std::uint32_t lba, std::uint32_t sectors, void* /*context*/) {
    char count[48];
    std::printf("unlisted data: LBA %u\u2013%u (%s)\n", lba, lba + sectors - 1,
                counted(count, sizeof count, sectors, "sector"));
}

}  // namespace

int run_image(const command& cmd) {
    set_run_names(cmd.source != nullptr ? cmd.source : "", cmd.patch);
    watch_signals();
    const auto plan = std::make_unique<image_plan>();
    if (cmd.ppf3) plan->set_format(ppf_format::v3);
    plan->use_diz(cmd.diz);
    plan->set_growth(cmd.growth);
    refusal step = plan->open_image(cmd.image);
    if (step.how == ending::completed) {
        step = cmd.source == nullptr
                   ? place_files(*plan, cmd)
                   : plan->open_offset_source(cmd.source, cmd.has_offset ? &cmd.offset : nullptr);
    }
    if (step.how == ending::completed && cmd.diz_given) {
        const ending checked = check_given_diz(cmd.diz);
        if (checked != ending::completed) step = {checked, cmd.diz};
    }
    if (step.how == ending::completed) step = plan->create_patch(cmd.patch, cmd.patch_named);
    if (step.how != ending::completed) return report(step);
    return write_image_patch(*plan, cmd);
}

int run_list(const command& cmd) {
    const auto plan = std::make_unique<image_plan>();
    const refusal opened = plan->open_image(cmd.image);
    if (opened.how != ending::completed) return report(opened);
    if (plan->sheet_image() != nullptr) std::printf("Image: %s\n", plan->sheet_image());
    std::printf("%8s  %10s  %10s  %7s  %7s  %-8s  %s\n", "LBA", "CD offset", "size", "sectors", "room",
                "form", "path");
    plan->list_files(print_row, nullptr);
    plan->list_unlisted(print_unlisted, nullptr);
    return finish(ending::listed);
}
