// Wraps a 2048-byte ISO into a raw Mode 2 Form 1 image for the page's
// tests, sector by sector, so an image of any size takes little memory.
//   raw_image ISO OUT [LBA COUNT [FIRST]]
// COUNT sectors from LBA are made Form 2 (0 0: none); FIRST is the LBA of
// the image's first sector on the disc, as for a data track cut from a
// later session (the ISO then made with genisoimage -C 0,FIRST).
#include <cstdio>
#include <cstdlib>

#include "disc/sector.h"
#include "support/raw_sectors.h"

int main(int argc, char** argv) {
    if (argc != 3 && argc != 5 && argc != 6) {
        std::fputs("usage: raw_image ISO OUT [LBA COUNT [FIRST]]\n", stderr);
        return 2;
    }
    const unsigned long form2_from = argc >= 5 ? std::strtoul(argv[3], nullptr, 10) : 0;
    const unsigned long form2_end = argc >= 5 ? form2_from + std::strtoul(argv[4], nullptr, 10) : 0;
    const auto first = static_cast<std::uint32_t>(argc == 6 ? std::strtoul(argv[5], nullptr, 10) : 0);
    std::FILE* in = std::fopen(argv[1], "rb");
    std::FILE* out = std::fopen(argv[2], "wb");
    if (in == nullptr || out == nullptr) {
        std::perror("raw_image");
        return 1;
    }
    std::uint8_t data[USER_DATA_LEN];
    std::uint8_t raw[RAW_SECTOR_LEN];
    for (std::uint32_t lba = 0; std::fread(data, 1, sizeof data, in) == sizeof data; ++lba) {
        wrap_sector(data, first + lba, false, raw, lba >= form2_from && lba < form2_end);
        if (std::fwrite(raw, 1, sizeof raw, out) != sizeof raw) {
            std::perror("raw_image");
            return 1;
        }
    }
    std::fclose(in);
    return std::fclose(out) == 0 ? 0 : 1;
}
