/*
 * Builds a raw sector around 2048 bytes of data: clears it, fills in sync, header and subheader,
 * copies the data, then has the check codes computed last, since they cover the rest.
 */
#include "support/raw_sectors.h"

#include <cstring>

#include "disc/sector.h"

namespace {

std::uint8_t bcd(unsigned v) { return static_cast<std::uint8_t>((v / 10) << 4 | (v % 10)); }

constexpr std::uint8_t SUBMODE_DATA = 0x08;

}  // namespace

void wrap_sector(const std::uint8_t* data, std::uint32_t lba, bool mode1, std::uint8_t* raw, bool form2) {
    std::memset(raw, 0, RAW_SECTOR_LEN);
    for (int i = 1; i < 11; ++i) raw[i] = 0xFF;
    const unsigned frame = lba + LEAD_IN_FRAMES;
    // Minutes, seconds and frames at 75 frames a second: frame 4650 gives 1, 62 % 60 = 2 and 0.
    raw[12] = bcd(frame / 4500);
    raw[13] = bcd(frame / 75 % 60);
    raw[14] = bcd(frame % 75);
    raw[MODE_AT] = mode1 ? 1 : 2;
    if (!mode1) raw[SUBMODE_AT] = raw[SUBMODE_AT + 4] = form2 ? SUBMODE_DATA | SUBMODE_FORM2 : SUBMODE_DATA;
    std::memcpy(raw + (mode1 ? MODE1_DATA_AT : FORM1_DATA_AT), data, USER_DATA_LEN);
    // The code bytes of a Form 2 sector stay zero from the memset.
    if (form2) return;
    rebuild_check_codes(raw, mode1 ? sector_layout::mode1 : sector_layout::mode2_form1);
}
