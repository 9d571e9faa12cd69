/*
 * Writes a patch step by step, then tells as text what went into it. create_patch comes first, as
 * it keeps the patch's name for later messages and attaches the new file to patch_stream;
 * write_header and write_body follow, and close_patch takes the refusal of the step that ended the
 * run. Each step returns a refusal whose ending::completed means go on. write_summary needs the
 * records written already, since it reads the plan's counts of rewritten sectors and
 * patch_stream's byte count.
 */
#include "engine/patch_out.h"

#include <cstdio>

#include "engine/replaced_file.h"
#include "engine/run_steps.h"
#include "patch/header_writer.h"
#include "patch/image_records.h"
#include "patch/streams.h"
#include "platform/files.h"

namespace {

// One piece of the summary, formatted.
template <typename... Args>
void put_text(void (*text)(const char*, void*), void* context, const char* format, Args... args) {
    // snprintf cuts a piece to 159 characters, so names and paths, which have no limit, go to text
    // directly.
    char piece[160];
    std::snprintf(piece, sizeof piece, format, args...);
    text(piece, context);
}

// The references found to the LBA a file had, one line each: for a moved
// file always, for a file that kept its LBA only when there are any.
void write_references(const summary_facts& facts, std::size_t i, void (*text)(const char*, void*),
                      void* context) {
    const bool moved = facts.plan.moved_from(i) != NO_SECTOR;
    // looked_for gives the old LBA of a moved file, the kept LBA of a file whose sector count
    // changed, and NO_SECTOR where the old file had no bytes.
    const std::uint32_t lba = facts.plan.looked_for(i);
    if (moved && lba == NO_SECTOR) {
        text(
            "\nIt owned no sector, so its old LBA was no place of its own: no reference to it is looked for.",
            context);
        return;
    }
    bool any = false;
    for (const reference& ref : facts.references) {
        if (ref.placement != i) continue;
        if (!any)
            put_text(text, context,
                     moved ? "\nReferences to its old LBA %u:" : "\nReferences to its LBA %u:", lba);
        any = true;
        char found[64];
        if (ref.size_unit == 0) {
            std::snprintf(found, sizeof found, "no size beside it");
        } else {
            std::snprintf(found, sizeof found, "%s (%u-bit) at 0x%X",
                          ref.size_unit == 'b' ? "size in bytes" : "sectors", ref.size_len * 8U, ref.beside);
        }
        text("\n  ", context);
        text(ref.file, context);
        put_text(text, context, " at 0x%X: %s, %s: %s", ref.offset, ref.msf ? "MSF" : "32-bit LBA", found,
                 ref.rewritten        ? "rewritten"
                 : ref.size_unit != 0 ? "reported only (--relink rewrites them)"
                                      : "reported only");
    }
    if (!any && moved) put_text(text, context, "\nNo reference to its old LBA %u found.", lba);
}

// The padding files declared as room, as the patch leaves them.
void write_room(const summary_facts& facts, void (*text)(const char*, void*), void* context) {
    for (const placement_plan::room_change& room : facts.plan.room_changes()) {
        text("\nRoom ", context);
        text(facts.disc.tree().path(facts.disc.tree().entry(static_cast<std::size_t>(room.entry))), context);
        if (room.lba == room.old_lba && room.size == room.old_size) {
            put_text(text, context, ": LBA %u, %u bytes, as it was", room.lba, room.size);
        } else {
            put_text(text, context, ": now LBA %u, %u bytes (was LBA %u, %u bytes)", room.lba, room.size,
                     room.old_lba, room.old_size);
        }
    }
}

}  // namespace

std::string patch_beside(const char* image) {
    const std::string name = image;
    const std::size_t folder = name.find_last_of("/\\");
    const std::size_t base = folder == std::string::npos ? 0 : folder + 1;
    const std::size_t dot = name.rfind('.');
    // A dot counts only past the first character of the base name. In dir.v1/game the dot is at 3
    // and the base at 7, so .ppf is added to the whole name; .bin has its dot at the base and
    // becomes .bin.ppf.
    const bool has_extension = dot != std::string::npos && dot > base;
    return (has_extension ? name.substr(0, dot) : name) + ".ppf";
}

// Where the ending's message names the patch, patch_name_ replaces the caller's text. One call can
// thus cover several endings, as in write_body, where the failure may lie in the image or in the
// patch.
refusal patch_out::refused_here(ending how, const char* text) const {
    refusal r = refused(how, text);
    if (name_in_message(how) == named::patch) r.text = patch_name_;
    return r;
}

refusal patch_out::create_patch(const char* patch, bool may_replace, const disc_image& disc,
                                const placement_plan& plan, const std::vector<const char*>& compared) {
    // Set before the first check, as refused_here reads it. Only the pointer is kept, so the
    // caller's string must outlive the run's steps.
    patch_name_ = patch;
    if (!may_replace && name_exists(patch)) return refused_here(ending::patch_exists);
    std::vector<std::FILE*> inputs{disc.image_file()};
    if (disc.sheet().is_open()) inputs.push_back(disc.sheet().sheet_file());
    std::vector<const char*> names(compared);
    for (std::size_t i = 0; i < plan.used(); ++i) names.push_back(plan.placed(i).name);
    names.push_back(diz_name_);
    // This has to come before ::create_patch: opening the patch for writing could already empty an
    // input of the same name.
    if (patch_would_overwrite_input(patch, inputs.data(), inputs.size(), names.data(), names.size())) {
        return refused_here(ending::would_overwrite);
    }
    // The bool parameter hides the function of the same name, hence the ::. Without leave to
    // replace there is nothing to ask, as a taken name was refused above.
    const ending kept = may_replace ? ::may_replace(patch, written_kind::patch) : ending::completed;
    if (kept != ending::completed) return refused_here(kept);
    return patch_stream.attach(::create_patch(patch, may_replace)) ? GO_ON
                                                                   : refused_here(ending::cant_create);
}

refusal patch_out::write_header(disc_image& disc, const char* description) {
    std::uint8_t check_block[CHECK_BLOCK_LEN];
    if (!disc.image().read_at(CHECK_BLOCK_AT, check_block, sizeof check_block)) {
        return refused_here(ending::image_unreadable, disc.image_name());
    }
    header_source from;
    from.description = description;
    from.image_size = static_cast<std::uint32_t>(disc.image().size());
    // Only borrowed: the block lives on this method's stack, so ::write_header has to be done with
    // it before the return.
    from.check_block = check_block;
    from.format = format_;
    return refused_here(ending_of_outcome(::write_header(from)));
}

refusal patch_out::write_body(disc_image& disc, placement_plan& plan, std::uint32_t& records,
                              diz_facts& diz) {
    records = 0;
    diz = diz_facts{};
    // The edits point into the plan's own tables, among them the order check_overlaps sorted, so
    // nothing may resize those until write_image_records returns.
    image_edits edits = plan.edits();
    const record_form form = format_ == ppf_format::v3 ? PPF3_UNDO_RECORDS : PPF2_RECORDS;
    outcome result = write_image_records(disc.image(), edits, disc.windows(), records, form);
    // The trailer goes after the last record, so it is tried only when the records are done; its
    // outcome then stands for the whole step.
    if (result == outcome::done) result = write_diz_trailer(diz_name_, diz, format_);
    refusal r = refused_here(ending_of_outcome(result), disc.image_name());
    // When a new file came up short, the image's name would mislead, so text and item change to
    // the placement marked read_short. Other outcomes skip the loop through its condition.
    for (std::size_t i = 0; i < plan.used() && result == outcome::source_short; ++i) {
        if (plan.placed(i).read_short) {
            r.text = plan.placed(i).name;  // the file "Can't read file" names
            r.item = static_cast<long>(i);
        }
    }
    return r;
}

refusal patch_out::close_patch(const refusal& step) {
    const ending how = ::close_patch(step.how);
    // An unchanged ending returns step itself, which keeps its text and item. A changed one needs
    // a new refusal, since the old text belonged to another message.
    if (how == step.how) return step;
    return refused_here(how);
}

namespace {

// The check block's bytes: the user data bytes of its sector that it spans
// in a Form 1 image, and in a Mode 1 image.
constexpr std::uint32_t CHECK_BLOCK_SECTOR = CHECK_BLOCK_AT / RAW_SECTOR_LEN;
// The check block starts at 0x9320, 32 bytes into raw sector 16. Form 1 user data starts at byte
// 24 and Mode 1 data at 16, so the block spans user bytes 8 to 1031 or 16 to 1039; the range from
// 8 up to, but not including, 1040 covers both.
constexpr std::size_t CHECK_BLOCK_FROM = CHECK_BLOCK_AT % RAW_SECTOR_LEN - FORM1_DATA_AT;
constexpr std::size_t CHECK_BLOCK_TO = CHECK_BLOCK_AT % RAW_SECTOR_LEN + CHECK_BLOCK_LEN - MODE1_DATA_AT;

constexpr char UNDO_NOTICE[] =
    "\nThe records change bytes of the patch's own check block (0x9320-0x971F), which stays on, as it guards "
    "against the wrong image: ApplyPPF 3 can't undo this patch; discgraft --undo can.\n";

// The plan's field edits are checked by byte range, placed files only by sector: a file with any
// rewritten sector counts when its extent covers the check block's sector, even if that one kept
// its bytes. The answer leans towards yes, which costs no more than a notice.
bool changes_check_block(const summary_facts& facts) {
    const std::uint32_t sector = CHECK_BLOCK_SECTOR;
    if (facts.plan.edits_user_bytes(sector, CHECK_BLOCK_FROM, CHECK_BLOCK_TO)) return true;
    for (std::size_t i = 0; i < facts.plan.used(); ++i) {
        const placement& p = facts.plan.placed(i);
        if (p.sectors_rewritten > 0 && first_sector(p) <= sector && end_sector(p) > sector) return true;
    }
    return false;
}

}  // namespace

void write_summary(const summary_facts& facts, std::uint32_t records, void (*text)(const char*, void*),
                   void* context) {
    std::uint32_t rewritten = 0;
    char count[48];
    if (facts.disc.sheet_image() != nullptr) {
        text("\nImage: ", context);
        text(facts.disc.sheet_image(), context);
    }
    for (std::size_t i = 0; i < facts.plan.used(); ++i) {
        const placement& p = facts.plan.placed(i);
        rewritten += p.sectors_rewritten;
        text("\n", context);
        text(facts.plan.shown_name(i), context);  // a name of any length, as given
        counted(count, sizeof count, p.sectors_rewritten, "sector");
        const std::uint32_t lba = first_sector(p) + facts.disc.volume().first_lba;
        // The order of the cases matters: of the files of whole sectors, those grown into their
        // room come first, then the shrunk ones, then those with the same sector count. A file
        // grown from 10 to 12 sectors has new_from at its 11th, so 2 are in its room and its size
        // becomes 12 x 2048 = 24576.
        if (p.sector_len != 0 && p.new_from != NO_SECTOR) {
            const std::uint32_t sectors = end_sector(p) - first_sector(p);
            put_text(text, context,
                     ": LBA %u, %u sectors from %u-byte sectors, %u of them in its room, %u -> %u bytes, %s "
                     "rewritten",
                     lba, sectors, static_cast<unsigned>(p.sector_len), end_sector(p) - p.new_from,
                     p.old_size, static_cast<unsigned>(std::uint64_t{sectors} * USER_DATA_LEN), count);
            write_references(facts, i, text, context);
        } else if (p.sector_len != 0 && facts.plan.recorded_size(i) != p.old_size) {
            put_text(text, context,
                     ": LBA %u, %u of %u sectors from %u-byte sectors, %u -> %u bytes, %s rewritten", lba,
                     end_sector(p) - first_sector(p), sectors_for(p.old_size),
                     static_cast<unsigned>(p.sector_len), p.old_size, facts.plan.recorded_size(i), count);
            write_references(facts, i, text, context);
        } else if (p.sector_len != 0) {
            // No references are listed here: with the sector count unchanged and no move,
            // looked_for gives NO_SECTOR.
            put_text(text, context,
                     ": LBA %u, %u of %u sectors from %u-byte sectors, size stays %u bytes, %s rewritten",
                     lba, end_sector(p) - first_sector(p), sectors_for(p.old_size),
                     static_cast<unsigned>(p.sector_len), p.old_size, count);
        } else if (facts.plan.entry_of(i) >= 0 && facts.plan.moved_from(i) != NO_SECTOR) {
            put_text(text, context, ": moved from LBA %u to LBA %u, %u -> %u bytes, %s rewritten",
                     facts.plan.moved_from(i), lba, p.old_size, p.size, count);
            write_references(facts, i, text, context);
        } else if (facts.plan.entry_of(i) >= 0) {
            put_text(text, context, ": LBA %u, %u -> %u bytes, %s rewritten", lba, p.old_size, p.size, count);
            write_references(facts, i, text, context);
        } else {
            // Bytes at an offset that belongs to no entry have no old LBA or size to show.
            put_text(text, context,
                     " at CD offset 0x%X: %u bytes, %s rewritten (no ISO 9660 file starts there)",
                     static_cast<unsigned>(p.cd_start), p.size, count);
        }
    }
    write_room(facts, text, context);
    for (const folder_counts& f : facts.folders) {
        text("\nFolder ", context);
        text(f.folder, context);
        put_text(text, context, ": %s compared, %u changed, %u the same and skipped",
                 counted(count, sizeof count, f.compared, "file"), f.changed, f.compared - f.changed);
    }
    put_text(text, context, "\n%s, patch of %llu bytes\n", counted(count, sizeof count, records, "record"),
             static_cast<unsigned long long>(patch_stream.bytes()));
    if (rewritten == 0)
        text("\nThe new files are the same as the old ones: the patch changes nothing.\n", context);
    // The notice is about undoing, so it applies to PPF 3 only; facts.format must be the format
    // the patch was written in.
    if (facts.format == ppf_format::v3 && changes_check_block(facts)) text(UNDO_NOTICE, context);
    if (facts.plan.reaches_tail()) {
        text(
            "\nNotice: the patch writes into the last 150 sectors of the track. DuckStation doesn't patch "
            "those when it opens a bare .bin: open the .cue instead.\n",
            context);
    }
}
