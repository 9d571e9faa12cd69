// The volume space size of a track that starts past LBA 0: some tools
// count it from LBA 0, others from the track's first sector. An absolute
// size can't end before the tree does, so a size smaller than the LBA where
// the tree's last extent ends is counted from the track's start.
#pragma once

#include <cstdint>

#include "disc/iso9660.h"

// The LBA just past the last sector that a descriptor, path table,
// directory or file of any tree owns, of those inside the image (its
// sector 0 is LBA first_lba, and it has image_sectors sectors).
std::uint64_t tree_end_lba(const iso_tree& tree, std::uint32_t first_lba, std::uint32_t image_sectors);

// The LBA that a volume space size of size sectors counts from.
std::uint32_t volume_space_origin(std::uint32_t size, std::uint64_t tree_end, std::uint32_t first_lba);
