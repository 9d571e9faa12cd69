// The sectors of a data track that belong to nothing and hold nothing: not
// the system area or a volume descriptor, no path table, no directory or
// file extent of any tree, no El Torito boot catalog or boot image, no block
// of a SUSP continuation area, and a data sector whose user data are all
// zero. Sectors that nothing owns but that hold data are kept apart as
// unlisted data: games read such sectors by LBA. Sectors are counted from
// the image's first.
#pragma once

#include <cstdint>
#include <vector>

#include "disc/iso9660.h"

struct sector_run {
    std::uint32_t start;
    std::uint32_t count;
};

class free_map {
public:
    // The sectors at the end of a track that an emulator opening a bare
    // image leaves unpatched: taken last.
    static constexpr std::uint32_t TAIL_SECTORS = 150;

    // Every rule above, on a track of track_sectors sectors whose first
    // sector is LBA first_lba; the track ends before another track's
    // pregap. Reads the boot catalog, the directories' system use fields
    // and each sector that nothing owns.
    void read(image_reader& image, const iso_tree& tree, std::uint32_t first_lba,
              std::uint32_t track_sectors);

    // The used extents of the tree alone, without reading the image.
    void build(const iso_tree& tree, std::uint32_t first_lba, std::uint32_t track_sectors);
    // The runs of sectors that nothing owns but that hold data, in order.
    const std::vector<sector_run>& unlisted() const { return unlisted_; }
    std::uint32_t track_sectors() const { return track_sectors_; }

    // Takes the run out of the used extents: a file declared as room.
    void release(sector_run run);
    // Adds the run to the used extents: sectors a file now takes.
    void take(sector_run run);

    // The free sectors from sector on, up to the next used one or the
    // track's end; 0 when sector is used.
    std::uint32_t free_from(std::uint32_t sector) const;

    // The free runs, in ascending order.
    std::vector<sector_run> runs() const;

private:
    // Takes out of the free sectors those that are no data sector or whose
    // user data are not all zero; the data sectors among them are unlisted
    // data.
    void keep_empty_sectors(image_reader& image);
    // Adds sectors (from ISO 9660 LBA lba on) to the used ones; merged later.
    void add_used(std::uint64_t lba, std::uint64_t sectors);
    static void own_found(const iso_extent& extent, void* map);

    std::vector<sector_run> used_;  // sorted by start, merged
    std::vector<sector_run> unlisted_;
    std::uint32_t track_sectors_ = 0;
    std::uint32_t first_lba_ = 0;
};
