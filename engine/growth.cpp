// Files that need more sectors than they own: grown into the free sectors
// right after them, or moved, largest first, to the lowest free run that
// holds them, with the padding files declared as room shortened and the
// volume's size grown to hold them.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "disc/volume_space.h"
#include "engine/placement.h"

namespace {

constexpr std::size_t MARKS_SAMPLED = 16;  // data files whose last sector tells the disc's end marks

}  // namespace

ending growth_conflict(const growth_options& options) {
    return options.relink && !options.move ? ending::relink_needs_move : ending::completed;
}

void placement_plan::build_free_map() {
    if (free_built_) return;
    free_.read(disc_.image(), disc_.tree(), disc_.volume().first_lba, disc_.track_end());
    free_built_ = true;
}

const std::vector<sector_run>& placement_plan::unlisted() {
    build_free_map();
    return free_.unlisted();
}

// The data sectors (Mode 1, Mode 2 of either form) in a row from sector on,
// at most most of them.
std::uint32_t placement_plan::data_run(std::uint32_t sector, std::uint32_t most) {
    std::uint32_t n = 0;
    while (n < most && is_data_sector(disc_.layout_at(sector + n))) ++n;
    return n;
}

// A file of no sectors has the free run at its LBA as its room, as any file
// has the one after its sectors.
std::uint32_t placement_plan::room_of(const iso_entry& e) {
    const std::uint32_t own = sectors_for(e.size);
    if (data_lba(e) < disc_.volume().first_lba) return own;
    const std::uint32_t end = data_lba(e) - disc_.volume().first_lba + own;
    if (end > disc_.image().sector_count()) return own;
    build_free_map();
    return own + data_run(end, free_.free_from(end));
}

std::uint32_t placement_plan::tail_start() const {
    const std::uint32_t track = disc_.track_end();
    return track > free_map::TAIL_SECTORS ? track - free_map::TAIL_SECTORS : 0;
}

// The lowest run of free data sectors below limit that holds need of them;
// in a run where declared padding files start, the file goes at the start
// of the lowest that leaves it room, whatever order they were named in.
bool placement_plan::fit_below(std::uint32_t limit, std::uint32_t need, sector_run& run) {
    for (const sector_run& free : free_.runs()) {
        const std::uint32_t end = std::min(limit, free.start + free.count);
        for (std::uint32_t at = free.start; at < end;) {
            const std::uint32_t n = data_run(at, end - at);
            if (n == 0) {
                ++at;
                continue;
            }
            if (n >= need) {
                run = {at, need};
                std::uint32_t lowest = ~std::uint32_t{0};
                for (const padding& pad : paddings_) {
                    if (pad.start >= at && pad.start + need <= at + n) lowest = std::min(lowest, pad.start);
                }
                if (lowest != ~std::uint32_t{0}) run.start = lowest;
                return true;
            }
            at += n;
        }
    }
    return false;
}

// The track's last sectors are taken only when no other free run holds the file.
bool placement_plan::lowest_fit(std::uint32_t need, sector_run& run) {
    return fit_below(tail_start(), need, run) || fit_below(~std::uint32_t{0}, need, run);
}

std::uint32_t placement_plan::largest_free_run() {
    std::uint32_t largest = 0;
    for (const sector_run& free : free_.runs()) {
        for (std::uint32_t at = free.start; at < free.start + free.count;) {
            const std::uint32_t n = data_run(at, free.start + free.count - at);
            largest = std::max(largest, n);
            at += n == 0 ? 1 : n;
        }
    }
    return largest;
}

// In place when the free sectors after the file (or, for a file of no
// sectors, at its LBA) hold it; else, with --move, marked to move once
// every file has been placed in place.
refusal placement_plan::place_larger(std::size_t i, std::uint32_t first, std::uint32_t own,
                                     std::uint32_t need, const iso_entry& e) {
    placement& p = placements_[i];
    build_free_map();
    const std::uint32_t after = data_run(first + own, free_.free_from(first + own));
    if (need <= own + after) {
        p.new_from = first + own;
        p.old_last = own == 0 ? NO_SECTOR : first + own - 1;
        free_.take({first + own, need - own});
        return GO_ON;
    }
    const char* path = disc_.tree().path(e);
    if (!growth_.move) {
        refusal r = refused(ending::needs_more_sectors, path, need, own + after);
        r.third = static_cast<unsigned>(p.size - std::uint64_t{own + after} * USER_DATA_LEN);
        return r;
    }
    if (e.attribute_sectors != 0) return refused(ending::move_has_attributes, path);
    must_move_[i] = need;
    return GO_ON;
}

// Placement i, marked to move, in the lowest free run that holds it.
refusal placement_plan::move_file(std::size_t i) {
    placement& p = placements_[i];
    const iso_entry& e = disc_.tree().entry(static_cast<std::size_t>(entry_of_[i]));
    const std::uint32_t need = must_move_[i];
    sector_run run{};
    if (!lowest_fit(need, run)) return refused(ending::no_room);
    p.cd_start = std::uint64_t{run.start} * USER_DATA_LEN;
    p.new_from = run.start;
    p.old_last = NO_SECTOR;
    moved_from_[i] = e.lba;
    free_.take(run);
    for (padding& pad : paddings_) {
        if (pad.start != run.start) continue;
        pad.start = std::min(pad.end, run.start + need);
        pad.taker = i;
    }
    must_move_[i] = 0;
    return finish_entry(i, e);
}

refusal placement_plan::place_moves() {
    std::vector<std::size_t> moving;
    for (std::size_t i = 0; i < used_; ++i) {
        if (i < must_move_.size() && must_move_[i] != 0) moving.push_back(i);
    }
    if (moving.empty()) return GO_ON;
    // Largest first; among files of one size, by their old place, then path.
    std::sort(moving.begin(), moving.end(), [this](std::size_t a, std::size_t b) {
        if (must_move_[a] != must_move_[b]) return must_move_[a] > must_move_[b];
        const iso_entry& x = disc_.tree().entry(static_cast<std::size_t>(entry_of_[a]));
        const iso_entry& y = disc_.tree().entry(static_cast<std::size_t>(entry_of_[b]));
        if (x.lba != y.lba) return x.lba < y.lba;
        return std::strcmp(disc_.tree().path(x), disc_.tree().path(y)) < 0;
    });
    std::vector<std::size_t> unplaced;
    for (const std::size_t i : moving) {
        refusal r = move_file(i);
        if (r.how == ending::no_room) {
            unplaced.push_back(i);
        } else if (r.how != ending::completed) {
            r.item = static_cast<long>(i);
            return r;
        }
    }
    return unplaced.empty() ? GO_ON : refuse_unplaced(unplaced);
}

// Every file that found no free run, with the sectors it needs, and the
// largest free run left once the others were placed.
refusal placement_plan::refuse_unplaced(const std::vector<std::size_t>& unplaced) {
    const std::uint32_t largest = largest_free_run();
    const std::size_t first = unplaced.front();
    if (unplaced.size() == 1) {
        refusal r = refused(ending::no_room, shown_name_[first], must_move_[first], largest);
        r.item = static_cast<long>(first);
        return r;
    }
    unplaced_.clear();
    for (const std::size_t i : unplaced) {
        char needs[48];
        unplaced_ += "  ";
        unplaced_ += shown_name_[i];
        unplaced_ += " needs ";
        unplaced_ += counted(needs, sizeof needs, must_move_[i], "sector");
        unplaced_ += '\n';
    }
    refusal r = refused(ending::no_room_for_files, unplaced_.c_str(), largest);
    r.item = static_cast<long>(first);
    return r;
}

// The end marks that the last sectors of data files carry on this disc:
// those most of the first files with Form 1 last sectors carry.
std::uint8_t placement_plan::data_end_marks() {
    if (data_end_marks_ >= 0) return static_cast<std::uint8_t>(data_end_marks_);
    unsigned with = 0;
    unsigned without = 0;
    std::uint8_t marks = SUBMODE_END_MARKS;
    const std::uint32_t first_lba = disc_.volume().first_lba;
    for (std::size_t j = 1; j < disc_.tree().count() && with + without < MARKS_SAMPLED; ++j) {
        const iso_entry& e = disc_.tree().entry(j);
        if (e.directory || e.associated || e.size == 0 || data_lba(e) < first_lba) continue;
        const std::uint64_t last = std::uint64_t{data_lba(e)} - first_lba + sectors_for(e.size) - 1;
        std::uint8_t raw[RAW_SECTOR_LEN];
        if (last >= disc_.image().sector_count() ||
            !disc_.image().read_sector(static_cast<std::uint32_t>(last), raw) ||
            layout_of(raw) != sector_layout::mode2_form1)
            continue;
        const auto found = static_cast<std::uint8_t>(raw[SUBMODE_AT] & SUBMODE_END_MARKS);
        if (found != 0) {
            marks = found;
            ++with;
        } else {
            ++without;
        }
    }
    data_end_marks_ = with > without ? marks : 0;
    return static_cast<std::uint8_t>(data_end_marks_);
}

// The padding files named as room: their sectors count as free.
refusal placement_plan::declare_room() {
    paddings_.clear();
    room_changes_.clear();
    for (const char* path : growth_.room) {
        const long index = disc_.tree().find(path);
        if (index < 0 || disc_.tree().entry(static_cast<std::size_t>(index)).directory) {
            return refused(ending::room_not_found, path);
        }
        const iso_entry& e = disc_.tree().entry(static_cast<std::size_t>(index));
        const std::uint32_t length = sectors_for(e.size);
        if (data_lba(e) < disc_.volume().first_lba ||
            data_lba(e) - disc_.volume().first_lba + length > disc_.image().sector_count()) {
            return refused(ending::extent_past_end, disc_.tree().path(e));
        }
        const std::uint32_t first = data_lba(e) - disc_.volume().first_lba;
        if (data_run(first, length) != length) return refused(ending::room_not_data, disc_.tree().path(e));
        build_free_map();
        free_.release({first, length});
        paddings_.push_back({index, first, first, first + length, 0});
    }
    return GO_ON;
}

// A padding file whose first sectors a placement took, grown in place or
// moved, keeps the rest: a later LBA and a smaller size, in every record of
// its extent; one emptied keeps size 0 at its old end.
void placement_plan::add_padding_edits() {
    room_changes_.clear();
    for (const padding& pad : paddings_) {
        std::uint32_t start = pad.first;
        std::size_t taker = pad.taker;
        for (std::size_t i = 0; i < used_; ++i) {
            const placement& p = placements_[i];
            if (first_sector(p) < pad.end && end_sector(p) > pad.first && end_sector(p) > start) {
                start = std::min(pad.end, end_sector(p));
                taker = i;
            }
        }
        const iso_entry& e = disc_.tree().entry(static_cast<std::size_t>(pad.entry));
        const std::uint64_t taken = std::uint64_t{start - pad.first} * USER_DATA_LEN;
        const auto left = static_cast<std::uint32_t>(e.size > taken ? e.size - taken : 0);
        const std::uint32_t lba = start + disc_.volume().first_lba;
        room_changes_.push_back(
            {pad.entry, e.lba, e.size, start == pad.first ? e.lba : lba, start == pad.first ? e.size : left});
        if (start != pad.first) add_record_edits(taker, e, lba, left);
    }
}

bool placement_plan::reaches_tail() const {
    const std::uint32_t tail = tail_start();
    for (std::size_t i = 0; i < used_; ++i) {
        if (end_sector(placements_[i]) > tail) return true;
    }
    return std::any_of(fields_.begin(), fields_.end(),
                       [tail](const byte_edit& f) { return f.sector >= tail; });
}

// A file that grew or moved past the volume space size makes it grow, in
// every volume descriptor. The size counts from LBA 0, or, as some tools
// write a track of their own, from the track's first sector: then it ends
// before the tree does.
void placement_plan::add_volume_size_edits() {
    const std::uint32_t size = disc_.tree().volume_space_size();
    const std::uint32_t first_lba = disc_.volume().first_lba;
    const std::uint64_t counted_from = volume_space_origin(
        size, tree_end_lba(disc_.tree(), first_lba, disc_.image().sector_count()), first_lba);
    std::uint64_t end = size;
    std::size_t reaching = 0;
    for (std::size_t i = 0; i < used_; ++i) {
        const std::uint64_t last = std::uint64_t{end_sector(placements_[i])} + first_lba - counted_from;
        if (placements_[i].new_from != NO_SECTOR && last > end) {
            end = last;
            reaching = i;
        }
    }
    if (end == size) return;
    for (std::size_t d = 0; d < disc_.tree().descriptor_count(); ++d) {
        fields_.push_back(both_endian_edit(disc_.tree().descriptor_lba(d) - first_lba, VOLUME_SPACE_SIZE_AT,
                                           static_cast<std::uint32_t>(end), reaching));
    }
}

// Bytes put at offset of a file whose data starts at sector base, cut where
// they cross from one sector's user data into the next.
void placement_plan::add_file_edit(std::uint32_t base, std::uint32_t offset, const std::uint8_t* bytes,
                                   std::size_t len, std::size_t placement_index) {
    while (len > 0) {
        const std::uint32_t in_sector = offset % USER_DATA_LEN;
        const std::size_t n = std::min<std::size_t>(len, USER_DATA_LEN - in_sector);
        byte_edit edit{};
        edit.sector = base + offset / static_cast<std::uint32_t>(USER_DATA_LEN);
        edit.at = static_cast<std::uint16_t>(in_sector);
        edit.len = static_cast<std::uint8_t>(n);
        std::memcpy(edit.bytes, bytes, n);
        edit.placement = static_cast<std::uint32_t>(placement_index);
        fields_.push_back(edit);
        bytes += n;
        offset += static_cast<std::uint32_t>(n);
        len -= n;
    }
}
