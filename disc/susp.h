// The continuation areas of the system use fields of directory records:
// the blocks that SUSP "CE" entries name (Rock Ridge's long names, symlink
// targets and its "ER" entry live there). No directory record lists these
// blocks as an extent. Pure logic over an image reader; the records' bytes
// are untrusted, so a chain of areas is followed a bounded number of steps.
#pragma once

#include <cstddef>
#include <cstdint>

#include "disc/iso9660.h"

// A continuation area: its block, the offset in it and its length.
struct susp_continuation {
    std::uint32_t lba;
    std::uint32_t offset;
    std::uint32_t length;
};

// The sectors a continuation area takes from its block on: at least one.
std::uint32_t continuation_sectors(const susp_continuation& ce);

// The CE entries among the entries of bytes (a system use field, or the
// bytes of a continuation area), in out; how many were found. Entries are
// read up to the first that is none (a length under 4 or past len), or a
// "ST" entry that ends them.
std::size_t continuations_in(const std::uint8_t* bytes, std::size_t len, susp_continuation* out,
                             std::size_t max);

// Where the SUSP entries of a directory record's system use field begin
// (after the name, its pad byte, skip bytes, and a 14-byte CD-XA area that
// comes first), and how many bytes they take; 0 when the record has none.
std::size_t system_use_entries(const std::uint8_t* record, std::size_t skip, std::size_t& at);

// The blocks of every continuation area named from the records of one
// directory sector (its user data), "." and ".." too, and from the areas
// themselves, each handed to found as an extent (an area named twice comes
// twice). The tree's walk calls it for each directory sector it reads:
// root_start for the root's first sector, whose first record sets skip, the
// length the SP entry gives the system use fields of the tree.
using extent_found = void (*)(const iso_extent& extent, void* context);
void read_sector_continuations(image_reader& image, std::uint32_t first_lba, const std::uint8_t* data,
                               bool root_start, std::size_t& skip, extent_found found, void* context);
