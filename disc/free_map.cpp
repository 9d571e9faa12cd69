/*
 * Keeps the used sectors of a track as runs and treats the gaps between them as free. read()
 * gathers the extents that the tree, the boot catalog and the continuation areas own, then reads
 * the gaps that are left and marks as used whatever isn't an all-zero data sector. The queries
 * need used_ sorted and without overlaps, but add_used() only appends, so a merge() has to follow
 * before runs() or free_from() is called. LBAs become sector numbers in add_used(); the other
 * methods that take sectors count from the image's first.
 */
#include "disc/free_map.h"

#include <algorithm>

#include "disc/el_torito.h"
#include "disc/susp.h"

namespace {

// Sorts the runs and joins those that overlap or touch.
void merge(std::vector<sector_run>& runs) {
    std::sort(runs.begin(), runs.end(),
              [](const sector_run& a, const sector_run& b) { return a.start < b.start; });
    std::size_t kept = 0;
    for (const sector_run& r : runs) {
        // The test includes equality, so {0, 5} and {5, 3} become {0, 8}. The larger end is kept
        // because a run may lie inside the one before: {0, 10} and {2, 3} stay {0, 10}.
        if (kept > 0 && r.start <= runs[kept - 1].start + runs[kept - 1].count) {
            sector_run& last = runs[kept - 1];
            const std::uint64_t end =
                std::max(std::uint64_t{last.start} + last.count, std::uint64_t{r.start} + r.count);
            last.count = static_cast<std::uint32_t>(end - last.start);
        } else {
            runs[kept++] = r;
        }
    }
    runs.resize(kept);
}

// True when the sector is a data sector whose user data are all zero.
bool holds_nothing(const std::uint8_t* raw) {
    const sector_layout layout = layout_of(raw);
    if (!is_data_sector(layout)) return false;
    // Form 2 user data run on up to the EDC, so they need a length of their own.
    const std::size_t len =
        layout == sector_layout::mode2_form2 ? FORM2_EDC_AT - FORM1_DATA_AT : USER_DATA_LEN;
    const std::uint8_t* data = raw + user_data_at(layout);
    return std::all_of(data, data + len, [](std::uint8_t b) { return b == 0; });
}

// Adds sector s to the runs, joined to the last when it follows it.
void append_sector(std::vector<sector_run>& runs, std::uint32_t s) {
    // Looks at the last run alone, so sectors must come in ascending order.
    if (!runs.empty() && runs.back().start + runs.back().count == s) {
        ++runs.back().count;
    } else {
        runs.push_back({s, 1});
    }
}

}  // namespace

void free_map::read(image_reader& image, const iso_tree& tree, std::uint32_t first_lba,
                    std::uint32_t track_sectors) {
    // Must come first: it empties the lists and sets the track's bounds, by which add_used()
    // clips.
    build(tree, first_lba, track_sectors);
    boot_extents boot;
    read_boot_extents(image, first_lba, boot);
    for (std::size_t i = 0; i < boot.count; ++i) add_used(boot.extent[i].lba, boot.extent[i].sectors);
    for (std::size_t i = 0; i < tree.continuation_count(); ++i) own_found(tree.continuation(i), this);
    // The next step takes its gaps from runs(), which needs the runs merged.
    merge(used_);
    keep_empty_sectors(image);
}

void free_map::own_found(const iso_extent& extent, void* map) {
    static_cast<free_map*>(map)->add_used(extent.lba, extent.sectors);
}

// Clips the extent to the track, in 64 bits so that the sum can't wrap for 32-bit fields. With
// first_lba_ 1000, LBA 990 and 20 sectors give the run {0, 10}; an extent wholly outside adds
// nothing.
void free_map::add_used(std::uint64_t lba, std::uint64_t sectors) {
    if (sectors == 0 || lba + sectors <= first_lba_) return;
    const std::uint64_t start = lba < first_lba_ ? 0 : lba - first_lba_;
    const std::uint64_t end = std::min(lba + sectors - first_lba_, std::uint64_t{track_sectors_});
    if (start < end)
        used_.push_back({static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end - start)});
}

void free_map::keep_empty_sectors(image_reader& image) {
    unlisted_.clear();
    std::vector<sector_run> taken;
    // The free sectors read RUN_SECTORS a call; where such a read fails,
    // each of its sectors is read alone.
    constexpr std::uint32_t RUN_SECTORS = 27;  // just under 64 KiB
    std::vector<std::uint8_t> chunk(std::size_t{RUN_SECTORS} * RAW_SECTOR_LEN);
    const std::uint32_t image_sectors = image.sector_count();
    for (const sector_run& run : runs()) {
        const std::uint32_t end = run.start + run.count;
        for (std::uint32_t s = run.start; s < end;) {
            // A gap of 60 sectors is read as 27, 27 and 6. Past the image's end n is 0, and the
            // sector is tried alone.
            const std::uint32_t n =
                s < image_sectors ? std::min({RUN_SECTORS, end - s, image_sectors - s}) : 0;
            const bool got_all = n > 0 && image.read_at(std::uint64_t{s} * RAW_SECTOR_LEN, chunk.data(),
                                                        std::size_t{n} * RAW_SECTOR_LEN);
            const std::uint32_t step = n > 0 ? n : 1;
            for (std::uint32_t k = 0; k < step; ++k, ++s) {
                std::uint8_t* raw = chunk.data() + std::size_t{k} * RAW_SECTOR_LEN;
                const bool got = got_all || image.read_sector(s, raw);
                if (got && holds_nothing(raw)) continue;
                // A sector that can't be read or is no data sector is taken too, but only a
                // readable data sector with content is also listed as unlisted.
                append_sector(taken, s);
                if (got && is_data_sector(layout_of(raw))) append_sector(unlisted_, s);
            }
        }
    }
    used_.insert(used_.end(), taken.begin(), taken.end());
    merge(used_);
}

void free_map::build(const iso_tree& tree, std::uint32_t first_lba, std::uint32_t track_sectors) {
    track_sectors_ = track_sectors;
    first_lba_ = first_lba;
    used_.clear();
    unlisted_.clear();
    add_used(first_lba, DESCRIPTOR_LBA);  // the system area
    for (std::size_t i = 0; i < tree.reserved_count(); ++i)
        add_used(tree.reserved(i).lba, tree.reserved(i).sectors);
    for (std::size_t i = 0; i < tree.count(); ++i) {
        const iso_entry& e = tree.entry(i);
        // The attribute record's sectors lie at the front of the extent, before the data, so both
        // are counted from e.lba.
        add_used(e.lba, std::uint64_t{e.attribute_sectors} + sectors_for(e.size));
    }
    merge(used_);
}

// Leaves up to two pieces of each used run: releasing {15, 5} from {10, 20} keeps {10, 5} and {20,
// 10}. The order holds, so no merge is needed. The sectors' contents aren't looked at, and
// unlisted_ stays as it was.
void free_map::release(sector_run run) {
    std::vector<sector_run> kept;
    const std::uint64_t cut_end = std::uint64_t{run.start} + run.count;
    for (const sector_run& u : used_) {
        const std::uint64_t end = std::uint64_t{u.start} + u.count;
        if (end <= run.start || u.start >= cut_end) {
            kept.push_back(u);
            continue;
        }
        if (u.start < run.start) kept.push_back({u.start, run.start - u.start});
        if (end > cut_end)
            kept.push_back({static_cast<std::uint32_t>(cut_end), static_cast<std::uint32_t>(end - cut_end)});
    }
    used_ = kept;
}

void free_map::take(sector_run run) {
    // An empty run would split a free gap in two for runs() and free_from().
    if (run.count == 0) return;
    used_.push_back(run);
    merge(used_);
}

std::uint32_t free_map::free_from(std::uint32_t sector) const {
    if (sector >= track_sectors_) return 0;
    // The first used run that ends after sector.
    const auto next =
        std::upper_bound(used_.begin(), used_.end(), sector,
                         [](std::uint32_t s, const sector_run& u) { return s < u.start + u.count; });
    if (next == used_.end()) return track_sectors_ - sector;
    return next->start <= sector ? 0 : next->start - sector;
}

std::vector<sector_run> free_map::runs() const {
    std::vector<sector_run> free;
    // The end of the used sectors passed so far; a gap is whatever lies between it and the next
    // run's start, or the track's end after the last run.
    std::uint32_t at = 0;
    for (const sector_run& u : used_) {
        if (u.start > at) free.push_back({at, u.start - at});
        at = std::max(at, u.start + u.count);
    }
    if (at < track_sectors_) free.push_back({at, track_sectors_ - at});
    return free;
}
