// The sectors of a data track that belong to nothing: not the system area
// or a volume descriptor, no path table, no directory or file extent of any
// tree. Built from the tree already read, without reading the image again;
// whether a free sector is a data sector is the caller's to check. Sectors
// are counted from the image's first.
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
    // The used extents of the tree, on a track of track_sectors sectors
    // whose first sector is LBA first_lba.
    void build(const iso_tree& tree, std::uint32_t first_lba, std::uint32_t track_sectors);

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
    std::vector<sector_run> used_;  // sorted by start, merged
    std::uint32_t track_sectors_ = 0;
};
