// The places in the game's own files where a moved file's old LBA stands:
// the boot executable that SYSTEM.CNF names and the files named to scan.
// With relink, a table entry (the LBA with the file's size beside it) is
// rewritten to the new place and size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/disc_image.h"
#include "engine/placement.h"
#include "engine/refusal.h"

// A place in a file where a moved file's old LBA stands.
struct reference {
    const char* file;
    std::uint32_t offset;
    bool msf;               // minute, second and frame in BCD, else a 32-bit LBA
    std::uint32_t beside;   // where its size stands, when size_unit is not 0
    char size_unit;         // 'b' bytes, 's' sectors, 0 none found
    std::uint8_t size_len;  // 4 or 2 bytes
    bool rewritten;
    std::size_t placement;
};

// The references to each moved placement's old place, in found; with the
// plan's relink, the edits of those rewritten go into the plan. Refuses a
// scan file the image lacks.
refusal find_references(disc_image& disc, placement_plan& plan, std::vector<reference>& found);
