#include "engine/placement.h"

#include <algorithm>
#include <cstring>

#include "engine/run_steps.h"
#include "platform/files.h"

namespace {

// The sectors the edits from index from on fall in, each counted once.
std::uint32_t distinct_sectors(const std::vector<byte_edit>& edits, std::size_t from) {
    std::uint32_t sectors = 0;
    for (std::size_t k = from; k < edits.size(); ++k) {
        const auto same = [&](const byte_edit& earlier) { return earlier.sector == edits[k].sector; };
        if (std::none_of(edits.begin() + static_cast<std::ptrdiff_t>(from),
                         edits.begin() + static_cast<std::ptrdiff_t>(k), same))
            ++sectors;
    }
    return sectors;
}

}  // namespace

// Opens the new file to measure it; the caller closes it.
refusal open_new_file(const char* name, std::FILE*& file, std::uint32_t& size) {
    file = open_input(name);
    if (file == nullptr) return refused(ending::cant_open, name);
    const ending measured = measure_new_file(file, size);
    return measured == ending::completed ? GO_ON : refused(measured, name);
}

// The first sector the placement can't write into, of the sectors it keeps
// (new sectors were checked as room). A file of the tree with Form 2
// sectors takes whole sectors instead, so only bytes at an offset meet them.
refusal placement_plan::check_sectors(const placement& p) {
    placement own = p;
    if (p.new_from != NO_SECTOR) {
        own.size = static_cast<std::uint32_t>((std::uint64_t{p.new_from} * USER_DATA_LEN) - p.cd_start);
        own.replaces_entry = false;
    }
    // The layouts are those the scan for whole-sector files read already.
    for (std::uint32_t sector = first_sector(own); sector < end_sector(own); ++sector) {
        const sector_layout layout =
            sector < disc_.image().sector_count() ? disc_.layout_at(sector, true) : sector_layout::no_sync;
        if (carries_user_data(layout)) continue;
        const unsigned lba = sector + disc_.volume().first_lba;
        return refused(layout == sector_layout::mode2_form2 ? ending::form2_sector : ending::no_data_sector,
                       "", lba);
    }
    return GO_ON;
}

// The kind of sector the file's bytes go in: Mode 1, or Form 1 with the
// subheader of its own first sector (the volume descriptor's for a file
// that owns none), without end marks.
void placement_plan::take_sector_kind(placement& p, std::uint32_t first, std::uint32_t own) {
    std::uint8_t raw[RAW_SECTOR_LEN];
    if (own == 0 || !disc_.image().read_sector(first, raw) || !carries_user_data(layout_of(raw))) {
        disc_.image().read_sector(DESCRIPTOR_LBA, raw);
    }
    p.mode1 = layout_of(raw) == sector_layout::mode1;
    std::memcpy(p.subheader, raw + SUBHEADER_AT, sizeof p.subheader);
    p.subheader[SUBMODE_AT - SUBHEADER_AT] &= static_cast<std::uint8_t>(~SUBMODE_END_MARKS);
}

// The end marks of the file's old last sector go on its new last sector; a
// file that owned no sector takes those the disc's data files carry.
void placement_plan::mark_end(placement& p, std::uint32_t old_first, std::uint32_t old_sectors) {
    const std::uint32_t sectors_now = end_sector(p) - first_sector(p);
    const bool moved = p.new_from == first_sector(p);
    if (old_sectors == 0) {
        if (sectors_now != 0 && p.size != 0) p.end_marks = data_end_marks();
        return;
    }
    if (sectors_now == old_sectors && !moved) return;
    std::uint8_t raw[RAW_SECTOR_LEN];
    if (!disc_.image().read_sector(old_first + old_sectors - 1, raw)) return;
    if (is_mode2(layout_of(raw))) p.end_marks = raw[SUBMODE_AT] & SUBMODE_END_MARKS;
}

// Every directory record of the entry's extent, in every tree, gets the new
// extent and size: its other names and its Joliet name too.
std::uint32_t placement_plan::add_record_edits(std::size_t i, const iso_entry& e, std::uint32_t lba,
                                               std::uint32_t size) {
    const std::size_t from = fields_.size();
    const auto lba_below = [this](std::uint32_t j, std::uint32_t at) {
        return disc_.tree().entry(j).lba < at;
    };
    for (auto j = std::lower_bound(same_lba_.begin(), same_lba_.end(), e.lba, lba_below);
         j != same_lba_.end() && disc_.tree().entry(*j).lba == e.lba; ++j) {
        const iso_entry& other = disc_.tree().entry(*j);
        if (other.associated || other.size != e.size || other.record_lba < disc_.volume().first_lba) continue;
        const std::uint32_t sector = other.record_lba - disc_.volume().first_lba;
        if (lba != e.lba)
            fields_.push_back(both_endian_edit(sector, other.record_at + DIRECTORY_RECORD_EXTENT_AT, lba, i));
        if (size != e.size)
            fields_.push_back(both_endian_edit(sector, other.record_at + DIRECTORY_RECORD_SIZE_AT, size, i));
    }
    return distinct_sectors(fields_, from);
}

// The new file takes the place of entry index: within the sectors it owns,
// the free sectors after them, or, with a move, the lowest free run that
// holds it.
refusal placement_plan::replace_entry(std::size_t i, std::size_t index) {
    placement& p = placements_[i];
    const iso_entry& e = disc_.tree().entry(index);
    const char* path = disc_.tree().path(e);
    if (e.interleaved) return refused(ending::is_interleaved, path);
    if (e.multi_extent) return refused(ending::is_multi_extent, path);
    const std::uint64_t start = data_lba(e);
    const std::uint32_t own = sectors_for(e.size);
    if (start < disc_.volume().first_lba ||
        start - disc_.volume().first_lba + own > disc_.image().sector_count()) {
        return refused(ending::extent_past_end, path);
    }
    const auto first = static_cast<std::uint32_t>(start - disc_.volume().first_lba);
    p.cd_start = std::uint64_t{first} * USER_DATA_LEN;
    p.replaces_entry = true;
    p.old_size = e.size;
    p.new_from = p.old_last = NO_SECTOR;
    moved_from_[i] = NO_SECTOR;
    if (meets_form2_sector(e, p.size)) return replace_by_sectors(i, e);
    take_sector_kind(p, first, own);
    const std::uint32_t need = sectors_for(p.size);
    if (need > own) {
        const refusal larger = place_larger(i, first, own, need, e);
        if (larger.how != ending::completed) return larger;
        if (must_move_[i] != 0) return GO_ON;  // placed with the other files that move, largest first
    }
    return finish_entry(i, e);
}

// The end marks, the records and the sectors of a file whose place is known.
refusal placement_plan::finish_entry(std::size_t i, const iso_entry& e) {
    placement& p = placements_[i];
    mark_end(p, data_lba(e) - disc_.volume().first_lba, sectors_for(e.size));
    const std::uint32_t lba = first_sector(p) + disc_.volume().first_lba;
    record_sectors_[i] = add_record_edits(i, e, moved_from_[i] == NO_SECTOR ? e.lba : lba, p.size);
    return check_sectors(p);
}

// Whether the file is one of Form 2 sectors, replaced by whole sectors.
// Where its record's CD-XA area says Form 2 or interleaved, every sector of
// the extent is looked at. Else (the record says Form 1, or has no CD-XA
// area) only the sectors the new bytes go into: a small replacement reads
// what it writes, a Form 2 sector among them is still found before anything
// overwrites it, and one past them keeps its bytes.
bool placement_plan::meets_form2_sector(const iso_entry& e, std::uint32_t new_size) {
    if (e.xa_stream) return disc_.has_form2_sector(e);
    return disc_.has_form2_sector(e, std::max<std::uint32_t>(sectors_for(new_size), 1));
}

std::uint32_t placement_plan::new_sectors(std::size_t i) const {
    const placement& p = placements_[i];
    return p.sector_len != 0 ? p.size / p.sector_len : sectors_for(p.size);
}

std::uint32_t placement_plan::recorded_size(std::size_t i) const {
    const placement& p = placements_[i];
    if (p.sector_len == 0) return p.size;
    const std::uint32_t sectors = new_sectors(i);
    return sectors != sectors_for(p.old_size)
               ? static_cast<std::uint32_t>(std::uint64_t{sectors} * USER_DATA_LEN)
               : p.old_size;
}

std::uint32_t placement_plan::looked_for(std::size_t i) const {
    if (entry_of_[i] < 0 || placements_[i].old_size == 0 || must_move_[i] != 0) return NO_SECTOR;
    if (moved_from_[i] != NO_SECTOR) return moved_from_[i];
    const iso_entry& e = disc_.tree().entry(static_cast<std::size_t>(entry_of_[i]));
    return new_sectors(i) != sectors_for(placements_[i].old_size) ? e.lba : NO_SECTOR;
}

// A path the image lacks, with the one closest to it.
refusal placement_plan::not_found(const char* path) const {
    const long closest = disc_.tree().closest(path);
    if (closest < 0) return refused(ending::not_in_empty_image, path);
    refusal r = refused(ending::not_in_image, path);
    r.other = disc_.tree().path(disc_.tree().entry(static_cast<std::size_t>(closest)));
    return r;
}

// A file with Form 2 sectors (XA audio, STR video) takes whole sectors from
// the new file, 2336 or 2352 bytes each, as disc tools extract them, up to
// its room in place; it never moves. Its directory size counts sectors x
// 2048: it stays when the new file has as many sectors as the old one, and
// counts the new sectors when it has more or fewer, so that no extractor
// reads the old stream's sectors after the new end.
// The checks read the new file; the record loop opens it again when it gets
// there, so a run of many files holds few open.
refusal placement_plan::replace_by_sectors(std::size_t i, const iso_entry& e) {
    const refusal whole = place_whole_sectors(i, e);
    close_raw_input(placements_[i].source);
    return whole;
}

// The new file's sector length, count and sectors checked, and its end marks.
refusal placement_plan::place_whole_sectors(std::size_t i, const iso_entry& e) {
    placement& p = placements_[i];
    const char* path = disc_.tree().path(e);
    p.sector_len = whole_sector_len(p, disc_.windows().source);
    if (p.sector_len == 0) return refused(ending::not_whole_sectors, path, p.size);
    const std::uint32_t sectors = p.size / p.sector_len;
    const std::uint32_t first = first_sector(p);
    const std::uint32_t own = sectors_for(e.size);
    const std::uint32_t room = room_of(e);
    if (sectors > room) return refused(ending::needs_more_whole_sectors, path, sectors, room);
    if (sectors > own) {
        p.new_from = first + own;
        p.old_last = own == 0 ? NO_SECTOR : first + own - 1;
        free_.take({first + own, sectors - own});
    }
    if (sectors != own) {
        const auto size = static_cast<std::uint32_t>(std::uint64_t{sectors} * USER_DATA_LEN);
        record_sectors_[i] = add_record_edits(i, e, e.lba, size);
    }
    mark_end(p, first, own);
    const refusal sectors_checked = check_mode2_sectors(p);
    return sectors_checked.how == ending::completed ? check_new_sectors(i) : sectors_checked;
}

// Every sector a file of whole sectors goes into is a Mode 2 sector.
refusal placement_plan::check_mode2_sectors(const placement& p) {
    for (std::uint32_t s = first_sector(p); s < end_sector(p); ++s) {
        if (!is_mode2(disc_.layout_at(s)))
            return refused(ending::not_mode2_sector, "", s + disc_.volume().first_lba);
    }
    return GO_ON;
}

// Each whole sector of the new file has the sync bytes (when raw) and two
// subheader copies that agree.
refusal placement_plan::check_new_sectors(std::size_t i) {
    placement& p = placements_[i];
    std::uint32_t index = 0;
    const unsigned lba = first_sector(p) + disc_.volume().first_lba;
    switch (find_sector_fault(p, disc_.windows().source, index)) {
    case sector_fault::none: return GO_ON;
    case sector_fault::unreadable: return refused(ending::cant_read, p.name);
    case sector_fault::no_sync: return refused(ending::raw_sector_no_sync, p.name, index, lba + index);
    case sector_fault::subheader_copies_differ:
        return refused(ending::subheader_copies_differ, p.name, index, lba + index);
    }
    return GO_ON;
}

refusal placement_plan::place_replacement(const replacement& r, std::size_t i) {
    const bool by_entry = r.entry > 0 && static_cast<std::size_t>(r.entry) < disc_.tree().count() &&
                          disc_.tree().entry(static_cast<std::size_t>(r.entry)).primary &&
                          !disc_.tree().entry(static_cast<std::size_t>(r.entry)).associated;
    const long index = by_entry ? r.entry : disc_.tree().find(r.iso_path);
    if (index < 0) return not_found(r.iso_path);
    const iso_entry& e = disc_.tree().entry(static_cast<std::size_t>(index));
    if (e.directory) return refused(ending::is_a_directory, r.iso_path);
    long& named = named_by_[static_cast<std::size_t>(index)];
    if (named != -1) return refused(ending::named_twice, by_entry ? disc_.tree().path(e) : r.iso_path);
    named = static_cast<long>(i);
    if (std::any_of(paddings_.begin(), paddings_.end(),
                    [index](const padding& pad) { return pad.entry == index; })) {
        return refused(ending::room_is_replaced, disc_.tree().path(e));
    }
    placement& p = placements_[i];
    p = placement{};
    p.name = r.new_file;
    shown_name_[i] = disc_.tree().path(e);
    std::FILE* file = nullptr;
    const refusal opened = open_new_file(r.new_file, file, p.size);
    if (file != nullptr) std::fclose(file);
    if (opened.how != ending::completed) return opened;
    entry_of_[i] = index;
    return replace_entry(i, static_cast<std::size_t>(index));
}

// Sorts the placements by first sector; each must start at or after the
// farthest end of all before it (a file in place counting the sectors it
// owned), so a placement of no sectors between two hides no overlap.
refusal placement_plan::check_overlaps() {
    order_.resize(used_);
    for (std::size_t i = 0; i < used_; ++i) order_[i] = static_cast<std::uint32_t>(i);
    std::stable_sort(order_.begin(), order_.end(), [this](std::uint32_t a, std::uint32_t b) {
        return first_sector(placements_[a]) < first_sector(placements_[b]);
    });
    std::stable_sort(fields_.begin(), fields_.end(), [](const byte_edit& a, const byte_edit& b) {
        return a.sector != b.sector ? a.sector < b.sector : a.at < b.at;
    });
    std::uint64_t farthest = 0;
    std::size_t reaching = 0;
    for (std::size_t k = 0; k < order_.size(); ++k) {
        const std::size_t i = order_[k];
        const placement& q = placements_[i];
        const std::uint32_t owned = moved_from_[i] == NO_SECTOR ? sectors_for(q.old_size) : 0;
        const std::uint64_t end =
            std::max<std::uint64_t>(first_sector(q) + std::uint64_t{owned}, end_sector(q));
        if (end == first_sector(q)) continue;  // no sectors: nothing to overlap
        if (k > 0 && farthest > first_sector(q)) {
            const std::size_t a = std::min(reaching, i);
            const std::size_t b = std::max(reaching, i);
            refusal r = refused(ending::overlap, shown_name_[a]);
            r.other = shown_name_[b];
            r.item = static_cast<long>(b);
            return r;
        }
        if (end > farthest) {
            farthest = end;
            reaching = i;
        }
    }
    return GO_ON;
}

// The tables of one run, for count placements, allocated before any is
// placed: the record loop never grows them.
void placement_plan::size_tables(std::size_t count) {
    close_new_files();
    fields_.clear();
    placements_.assign(count, placement{});
    entry_of_.assign(count, -1);
    shown_name_.assign(count, "");
    moved_from_.assign(count, NO_SECTOR);
    record_sectors_.assign(count, 0);
    must_move_.assign(count, 0);
    named_by_.assign(disc_.tree().count(), -1);
    if (same_lba_.empty()) {
        for (std::size_t j = 1; j < disc_.tree().count(); ++j) {
            if (!disc_.tree().entry(j).directory) same_lba_.push_back(static_cast<std::uint32_t>(j));
        }
        std::stable_sort(same_lba_.begin(), same_lba_.end(), [this](std::uint32_t a, std::uint32_t b) {
            return disc_.tree().entry(a).lba < disc_.tree().entry(b).lba;
        });
    }
}

// The file whose extent starts at this CD offset; -1 when none does.
long placement_plan::entry_starting_at(std::uint32_t cd) const {
    if (cd % USER_DATA_LEN != 0) return -1;
    const std::uint64_t lba = std::uint64_t{cd} / USER_DATA_LEN + disc_.volume().first_lba;
    long zero_length = -1;
    for (std::size_t i = 1; i < disc_.tree().count(); ++i) {
        const iso_entry& e = disc_.tree().entry(i);
        if (!e.primary || e.directory || e.associated || data_lba(e) != lba) continue;
        if (e.size > 0) return static_cast<long>(i);
        zero_length = static_cast<long>(i);  // owns no sector; a file of its own LBA comes first
    }
    return zero_length;
}

// NEWFILE at a CD offset: as if its file were named with -r when an extent
// starts there, else anywhere inside the image.
refusal placement_plan::place_at_offset(std::uint32_t cd) {
    placement& p = placements_[0];
    p.cd_start = cd;
    const long index = entry_starting_at(cd);
    entry_of_[0] = index;
    fields_.clear();
    if (index >= 0) shown_name_[0] = disc_.tree().path(disc_.tree().entry(static_cast<std::size_t>(index)));
    const bool past_end =
        std::uint64_t{cd} + p.size > std::uint64_t{disc_.image().sector_count()} * USER_DATA_LEN;
    return index >= 0 ? replace_entry(0, static_cast<std::size_t>(index))
           : past_end ? refused(ending::past_image_end)
                      : check_sectors(p);
}

refusal placement_plan::open_offset_source(const char* source) {
    size_tables(1);
    used_ = 1;
    placements_[0].name = source;
    placements_[0].new_from = placements_[0].old_last = NO_SECTOR;
    shown_name_[0] = source;
    std::FILE* file = nullptr;
    const refusal opened = open_new_file(source, file, placements_[0].size);
    if (file != nullptr) std::fclose(file);
    return opened;
}

void placement_plan::close_new_files() {
    for (std::size_t i = 0; i < used_; ++i) close_raw_input(placements_[i].source);
    used_ = 0;
}

image_edits placement_plan::edits() {
    return {placements_.data(), used_, order_.data(), fields_.data(), fields_.size()};
}

bool placement_plan::edits_user_bytes(std::uint32_t sector, std::size_t from, std::size_t to) const {
    return std::any_of(fields_.begin(), fields_.end(), [&](const byte_edit& e) {
        return e.sector == sector && e.at < to && std::size_t{e.at} + e.len > from;
    });
}
