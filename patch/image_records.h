// Records for files put into a copy of the original image: every sector they
// touch is rebuilt from the image (new user data, a directory record's new
// size, EDC and ECC recomputed) and only the bytes that differ become records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "disc/iso9660.h"
#include "patch/outcome.h"

// One file put into the image: its bytes from CD offset cd_start and, when
// it replaces a file of the tree, that file's directory record.
struct placement {
    std::FILE* source;
    std::uint64_t cd_start;
    std::uint32_t size;
    std::uint32_t old_size;
    std::uint32_t record_lba;
    std::uint32_t sectors_rewritten;  // counted by write_image_records
    std::uint16_t record_at;
    bool replaces_entry;
    bool wrote_here;  // its working mark for one sector
    bool read_short;  // set when its file delivered fewer bytes than its size
};

// The sectors the file's bytes fall in: [first, end).
std::uint32_t first_sector(const placement& p);
std::uint32_t end_sector(const placement& p);

// The first sector in the file's range that can't carry its bytes (Form 2,
// audio, another mode); false when there is none.
bool find_unwritable_sector(image_reader& image, const placement& p, std::uint32_t& lba);

// The records that rewrite each differing byte, in ascending order, at most
// 255 bytes each and never across a sector's end. Runs parted by fewer
// unchanged bytes than a record's head costs are joined.
outcome write_image_records(image_reader& image, placement* placements, std::size_t count,
                            std::uint32_t& records);

// The records for one sector: the bytes of now that differ from before.
// Returns their count.
std::uint32_t write_sector_changes(std::uint32_t lba, const std::uint8_t* before, const std::uint8_t* now);
