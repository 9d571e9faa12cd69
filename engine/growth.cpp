// Files that need more sectors than they own: grown into the free sectors
// right after them, or moved to the lowest free run that holds them, with
// the padding files declared as room shortened and the volume's size grown
// to hold them.
#include <algorithm>
#include <cstring>

#include "engine/placement.h"

namespace {

bool is_data(sector_layout layout) {
    return layout == sector_layout::mode1 || layout == sector_layout::mode2_form1 ||
           layout == sector_layout::mode2_form2;
}

}  // namespace

ending growth_conflict(const growth_options& options) {
    return options.relink && !options.move ? ending::relink_needs_move : ending::completed;
}

void placement_plan::build_free_map() {
    if (free_built_) return;
    free_.build(disc_.tree(), disc_.volume().first_lba, disc_.track_end());
    free_built_ = true;
}

// The data sectors (Mode 1, Mode 2 of either form) in a row from sector on,
// at most most of them.
std::uint32_t placement_plan::data_run(std::uint32_t sector, std::uint32_t most) {
    std::uint32_t n = 0;
    while (n < most && is_data(disc_.layout_at(sector + n))) ++n;
    return n;
}

std::uint32_t placement_plan::room_of(const iso_entry& e) {
    const std::uint32_t own = sectors_for(e.size);
    if (data_lba(e) < disc_.volume().first_lba) return own;
    const std::uint32_t end = data_lba(e) - disc_.volume().first_lba + own;
    if (own == 0 || end > disc_.image().sector_count()) return own;
    build_free_map();
    return own + data_run(end, free_.free_from(end));
}

// The lowest run of free data sectors that holds need of them; in a run
// where a declared padding file starts, the file goes at its start.
bool placement_plan::lowest_fit(std::uint32_t need, sector_run& run, std::uint32_t& largest) {
    largest = 0;
    for (const sector_run& free : free_.runs()) {
        for (std::uint32_t at = free.start; at < free.start + free.count;) {
            const std::uint32_t n = data_run(at, free.start + free.count - at);
            if (n == 0) {
                ++at;
                continue;
            }
            largest = std::max(largest, n);
            if (n >= need) {
                run = {at, need};
                for (const padding& pad : paddings_) {
                    if (pad.start > at && pad.start + need <= at + n) run.start = pad.start;
                }
                return true;
            }
            at += n;
        }
    }
    return false;
}

refusal placement_plan::place_larger(std::size_t i, std::uint32_t first, std::uint32_t own,
                                     std::uint32_t need, const iso_entry& e) {
    placement& p = placements_[i];
    build_free_map();
    const std::uint32_t after = own == 0 ? 0 : data_run(first + own, free_.free_from(first + own));
    if (need <= own + after) {
        p.new_from = first + own;
        p.old_last = first + own - 1;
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
    sector_run run{};
    std::uint32_t largest = 0;
    if (!lowest_fit(need, run, largest)) return refused(ending::no_room, path, need, largest);
    p.cd_start = std::uint64_t{run.start} * USER_DATA_LEN;
    p.new_from = run.start;
    moved_from_[i] = e.lba;
    free_.take(run);
    for (padding& pad : paddings_) {
        if (pad.start != run.start) continue;
        pad.start = std::min(pad.end, run.start + need);
        pad.taker = i;
    }
    return GO_ON;
}

// The padding files named as room: their sectors count as free.
refusal placement_plan::declare_room() {
    paddings_.clear();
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

// A padding file that gave its first sectors keeps the rest: a later LBA
// and a smaller size, in every record of its extent.
void placement_plan::add_padding_edits() {
    for (const padding& pad : paddings_) {
        if (pad.start == pad.first) continue;
        const iso_entry& e = disc_.tree().entry(static_cast<std::size_t>(pad.entry));
        const std::uint64_t taken = std::uint64_t{pad.start - pad.first} * USER_DATA_LEN;
        const auto left = static_cast<std::uint32_t>(e.size > taken ? e.size - taken : 0);
        add_record_edits(pad.taker, e, pad.start + disc_.volume().first_lba, left);
    }
}

// A file that grew or moved past the volume space size makes it grow, in
// every volume descriptor. The size counts from LBA 0, or, as some tools
// write a track of their own, from the track's first sector.
void placement_plan::add_volume_size_edits() {
    const std::uint32_t size = disc_.tree().volume_space_size();
    const std::uint64_t counted_from = size > disc_.volume().first_lba ? 0 : disc_.volume().first_lba;
    std::uint64_t end = size;
    std::size_t reaching = 0;
    for (std::size_t i = 0; i < used_; ++i) {
        const std::uint64_t last =
            std::uint64_t{end_sector(placements_[i])} + disc_.volume().first_lba - counted_from;
        if (placements_[i].new_from != NO_SECTOR && last > end) {
            end = last;
            reaching = i;
        }
    }
    if (end == size) return;
    for (std::size_t d = 0; d < disc_.tree().descriptor_count(); ++d) {
        fields_.push_back(both_endian_edit(disc_.tree().descriptor_lba(d) - disc_.volume().first_lba,
                                           VOLUME_SPACE_SIZE_AT, static_cast<std::uint32_t>(end), reaching));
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
