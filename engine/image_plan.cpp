/*
 * Lists what the disc holds and turns the new files into placements with the edits that follow
 * from them. Named replacements and a source at a CD offset take separate ways in, but both end in
 * finish_placing. Each step hands back a refusal, and the first that isn't completed ends the
 * sequence and goes to the caller unchanged, except that a replacement's refusal also gets its
 * index.
 */
#include "engine/image_plan.h"

#include <algorithm>
#include <cstring>

void image_plan::list_files(void (*row)(const file_row&, void*), void* context) {
    // Holds indices, not entries, since a row must give back the index that a replacement names.
    std::vector<std::uint32_t> files;
    for (std::size_t i = 1; i < disc_.tree().count(); ++i) {
        if (disc_.tree().entry(i).primary && !disc_.tree().entry(i).directory &&
            !disc_.tree().entry(i).associated)
            files.push_back(static_cast<std::uint32_t>(i));
    }
    // Files can share an LBA and std::sort isn't stable, so the path settles ties and keeps the
    // listing's order fixed.
    std::sort(files.begin(), files.end(), [this](std::uint32_t a, std::uint32_t b) {
        const iso_entry& x = disc_.tree().entry(a);
        const iso_entry& y = disc_.tree().entry(b);
        return data_lba(x) != data_lba(y) ? data_lba(x) < data_lba(y)
                                          : std::strcmp(disc_.tree().path(x), disc_.tree().path(y)) < 0;
    });
    for (const std::uint32_t i : files) {
        const iso_entry& e = disc_.tree().entry(i);
        // The subtraction is unsigned and would wrap below the volume's start, so such a file gets
        // 0. With first_lba 1000, data at 1016 gives sector 16.
        const std::uint64_t sector =
            data_lba(e) >= disc_.volume().first_lba ? data_lba(e) - disc_.volume().first_lba : 0;
        const char* form = disc_.form_of(e);  // reads each sector's head once; what follows knows them
        // Widened before multiplying: 3 sectors give 7008, but a file near 4 GB would overflow 32
        // bits.
        const std::uint64_t whole =
            disc_.has_form2_sector(e) ? std::uint64_t{sectors_for(e.size)} * MODE2_BODY_LEN : 0;
        const file_row r{disc_.tree().path(e),   i,      data_lba(e),
                         sector * USER_DATA_LEN, e.size, sectors_for(e.size),
                         placements_.room_of(e), form,   whole};
        row(r, context);
    }
}

void image_plan::list_unlisted(void (*run)(std::uint32_t lba, std::uint32_t sectors, void* context),
                               void* context) {
    for (const sector_run& r : placements_.unlisted())
        run(r.start + disc_.volume().first_lba, r.count, context);
}

refusal image_plan::place_replacements(const replacement* replacements, std::size_t count) {
    // Sized for the worst case, in which every folder file differs and needs a placement too.
    placements_.size_tables(count + folders_.file_count());
    const refusal room = placements_.declare_room();
    if (room.how != ending::completed) return room;
    for (std::size_t i = 0; i < count; ++i) {
        placements_.set_used(i + 1);  // the placements so far
        refusal r = placements_.place_replacement(replacements[i], i);
        if (r.how != ending::completed) {
            r.item = static_cast<long>(i);
            return r;
        }
    }
    const refusal changed = folders_.place_changed(disc_, placements_);
    if (changed.how != ending::completed) return changed;
    // Tested only after the folders, as they alone may supply placements when count is 0.
    if (placements_.used() == 0) return refused(ending::nothing_changed);
    return finish_placing();
}

// The edits that follow from all placements together, then their order.
refusal image_plan::finish_placing() {
    const refusal moved = placements_.place_moves();
    if (moved.how != ending::completed) return moved;
    placements_.add_padding_edits();
    placements_.add_volume_size_edits();
    const refusal found = find_references(disc_, placements_, references_);
    // Overlaps are checked last, when the moves, padding and volume size edits are all in.
    return found.how == ending::completed ? placements_.check_overlaps() : found;
}

// NEWFILE at a CD offset: as if its file were named with -r when an extent
// starts there, else anywhere inside the image.
refusal image_plan::place_at_offset(std::uint32_t cd) {
    const refusal r = placements_.place_at_offset(cd);
    return r.how == ending::completed ? finish_placing() : r;
}

refusal image_plan::open_offset_source(const char* source, const hex_answer* offset) {
    const refusal opened = placements_.open_offset_source(source);
    if (opened.how != ending::completed || offset == nullptr) return opened;
    if (offset->status != hex_status::number) return refused(ending::does_not_fit);
    return place_at_offset(offset->value);
}
