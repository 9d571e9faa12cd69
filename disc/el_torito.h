// The sectors of a bootable CD that no directory record lists: the boot
// catalog that the El Torito boot record names, and the boot images that
// the catalog's entries name. Pure logic over an image reader; the catalog's
// bytes are untrusted, so a broken one gives what it names up to the break.
#pragma once

#include <cstddef>
#include <cstdint>

#include "disc/iso9660.h"

// The boot catalog and its images, as ISO 9660 LBAs with their sectors.
struct boot_extents {
    static constexpr std::size_t MAX = 64;
    iso_extent extent[MAX];
    std::size_t count = 0;
};

// Looks for a boot record among the volume descriptors from LBA 16 to the
// terminator, on an image whose sector 0 is LBA first_lba; an image without
// one gives none.
void read_boot_extents(image_reader& image, std::uint32_t first_lba, boot_extents& out);
