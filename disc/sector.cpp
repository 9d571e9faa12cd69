/*
 * Classifies raw CD sectors, converts between their header addresses and LBAs, edits subheaders,
 * and rebuilds or verifies the EDC and the P and Q parity. Classification by sync, mode byte and
 * submode comes first, because it decides where the data and codes lie. Everything works in place
 * on a caller's raw sector buffer and keeps no state here. The functions that change a mode,
 * subheader or end mark leave the check codes stale, so a rebuild has to come after them.
 */
#include "disc/sector.h"

#include <cstring>

#include "disc/check_routines.h"
#include "disc/little_endian.h"

namespace {

constexpr std::uint32_t SECONDS = 60;  // of a header's minute
constexpr std::uint32_t FRAMES = 75;   // of its second

constexpr std::uint8_t SYNC[SYNC_LEN] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                         0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// The EDC a sector carries where its layout keeps it; 0 for layouts without one.
std::uint32_t stored_edc(const std::uint8_t* raw) {
    // The result 0 is ambiguous: it means either no EDC field or a field holding zero. A caller
    // that cares must test the layout as well, as rebuild_mode2_codes does.
    const sector_layout layout = layout_of(raw);
    if (layout == sector_layout::no_sync || layout == sector_layout::other_mode) return 0;
    const std::size_t at = layout == sector_layout::mode1         ? MODE1_EDC_AT
                           : layout == sector_layout::mode2_form1 ? FORM1_EDC_AT
                                                                  : FORM2_EDC_AT;
    return load_le32(raw + at);
}

}  // namespace

bool has_sync(const std::uint8_t* raw) {
    for (std::size_t i = 0; i < SYNC_LEN; ++i) {
        if (raw[i] != SYNC[i]) return false;
    }
    return true;
}

// The mode is settled before the submode is looked at, since in Mode 1 that byte is user data. The
// form comes from the first subheader copy alone; subheader_copies_agree tells whether the second
// matches.
sector_layout layout_of(const std::uint8_t* raw) {
    if (!has_sync(raw)) return sector_layout::no_sync;
    if (raw[MODE_AT] == 1) return sector_layout::mode1;
    if (raw[MODE_AT] != 2) return sector_layout::other_mode;
    return (raw[SUBMODE_AT] & SUBMODE_FORM2) != 0 ? sector_layout::mode2_form2 : sector_layout::mode2_form1;
}

// Every layout but Mode 1 gets the Form 1 offset, even one without user data, so check
// carries_user_data first, as read_user_data does.
std::size_t user_data_at(sector_layout layout) {
    return layout == sector_layout::mode1 ? MODE1_DATA_AT : FORM1_DATA_AT;
}

bool header_lba(const std::uint8_t* raw, std::uint32_t& lba) {
    std::uint32_t value[3];
    for (std::size_t i = 0; i < 3; ++i) {
        const std::uint8_t b = raw[HEADER_AT + i];
        // Each nibble must be a decimal digit: 0x16 reads as 16, while 0x1A is refused.
        if ((b >> 4) > 9 || (b & 0x0FU) > 9) return false;
        value[i] = (b >> 4) * 10U + (b & 0x0FU);
    }
    if (value[1] >= SECONDS || value[2] >= FRAMES) return false;
    // Minute 0, second 2, frame 16 give (0 * 60 + 2) * 75 + 16 = 166 frames, from which the
    // lead-in is then taken.
    const std::uint32_t frames = (value[0] * SECONDS + value[1]) * FRAMES + value[2];
    // Without this test the unsigned subtraction would wrap to a huge LBA. On any refusal lba
    // keeps its old value.
    if (frames < LEAD_IN_FRAMES) return false;
    lba = frames - LEAD_IN_FRAMES;
    return true;
}

// The inverse of header_lba: 166 frames split into 0, 2 and 16, stored as 0x00, 0x02, 0x16. The
// minute must stay below 100 for its byte to be valid BCD.
void header_address(std::uint32_t lba, std::uint8_t* out) {
    const std::uint32_t frames = lba + LEAD_IN_FRAMES;
    const std::uint32_t value[3] = {frames / (FRAMES * SECONDS), frames / FRAMES % SECONDS, frames % FRAMES};
    for (std::size_t i = 0; i < 3; ++i)
        out[i] = static_cast<std::uint8_t>((value[i] / 10) << 4 | (value[i] % 10));
}

void set_end_marks(std::uint8_t* raw, std::uint8_t marks) {
    if (!is_mode2(layout_of(raw))) return;  // Mode 1 has no subheader: those bytes are user data
    // Only end-mark bits are taken from marks, so a stray bit can't switch the form. Both copies
    // change together to stay in agreement.
    raw[SUBMODE_AT] |= marks & SUBMODE_END_MARKS;
    raw[SUBMODE_AT + SUBHEADER_COPY_LEN] |= marks & SUBMODE_END_MARKS;
}

bool subheader_copies_agree(const std::uint8_t* raw) {
    for (std::size_t i = 0; i < SUBHEADER_COPY_LEN; ++i) {
        if (raw[SUBHEADER_AT + i] != raw[SUBHEADER_AT + SUBHEADER_COPY_LEN + i]) return false;
    }
    return true;
}

void clear_end_marks(std::uint8_t* raw) {
    if (!is_mode2(layout_of(raw))) return;
    raw[SUBMODE_AT] &= static_cast<std::uint8_t>(~SUBMODE_END_MARKS);
    raw[SUBMODE_AT + SUBHEADER_COPY_LEN] &= static_cast<std::uint8_t>(~SUBMODE_END_MARKS);
}

// Writes neither sync, address, user data nor check codes. The subheader is read only for Mode 2,
// and must not overlap raw there.
sector_layout make_data_sector(std::uint8_t* raw, bool mode1, const std::uint8_t* subheader) {
    constexpr std::size_t MODE1_ZERO_AT = MODE1_EDC_AT + 4;  // 8 zero bytes before P
    if (mode1) {
        raw[MODE_AT] = 1;
        std::memset(raw + MODE1_ZERO_AT, 0, ECC_P_AT - MODE1_ZERO_AT);
        return sector_layout::mode1;
    }
    raw[MODE_AT] = 2;
    std::memcpy(raw + SUBHEADER_AT, subheader, SUBHEADER_COPY_LEN);
    std::memcpy(raw + SUBHEADER_AT + SUBHEADER_COPY_LEN, subheader, SUBHEADER_COPY_LEN);
    // A subheader taken from a Form 2 sector would otherwise make layout_of contradict the layout
    // returned here.
    raw[SUBMODE_AT] &= static_cast<std::uint8_t>(~SUBMODE_FORM2);
    raw[SUBMODE_AT + SUBHEADER_COPY_LEN] &= static_cast<std::uint8_t>(~SUBMODE_FORM2);
    return sector_layout::mode2_form1;
}

std::uint32_t edc_of(const std::uint8_t* bytes, std::size_t len) { return chosen_edc()(bytes, len); }

// Any layout other than Mode 1 is handled as Form 1. The EDC is stored before the parity is
// computed, because the parity covers it.
void rebuild_check_codes(std::uint8_t* raw, sector_layout layout) {
    if (layout == sector_layout::mode1) {
        store_le32(raw + MODE1_EDC_AT, edc_of(raw, MODE1_EDC_AT));
        for (std::size_t i = MODE1_EDC_AT + 4; i < ECC_P_AT; ++i) raw[i] = 0;
        chosen_ecc()(raw);
        return;
    }
    store_le32(raw + FORM1_EDC_AT, edc_of(raw + SUBHEADER_AT, FORM1_EDC_AT - SUBHEADER_AT));
    // Mode 2's P and Q count the four header bytes as zero.
    std::uint8_t header[4];
    for (std::size_t i = 0; i < 4; ++i) {
        header[i] = raw[HEADER_AT + i];
        raw[HEADER_AT + i] = 0;
    }
    chosen_ecc()(raw);
    for (std::size_t i = 0; i < 4; ++i) raw[HEADER_AT + i] = header[i];
}

void rebuild_mode2_codes(std::uint8_t* raw, const std::uint8_t* replaced) {
    if ((raw[SUBMODE_AT] & SUBMODE_FORM2) == 0) {
        rebuild_check_codes(raw, sector_layout::mode2_form1);
        return;
    }
    // A Form 2 EDC is optional and zero when unused, so a replaced sector that went without one
    // keeps its successor without one too. The layout test is needed because stored_edc also gives
    // 0 for sectors with no EDC field.
    const bool keeps_zero = layout_of(replaced) == sector_layout::mode2_form2 && stored_edc(replaced) == 0;
    store_le32(raw + FORM2_EDC_AT, keeps_zero ? 0 : edc_of(raw + SUBHEADER_AT, FORM2_EDC_AT - SUBHEADER_AT));
}

code_check check_codes(const std::uint8_t* raw) {
    const sector_layout layout = layout_of(raw);
    if (layout == sector_layout::mode2_form2) {
        const std::uint8_t* stored = raw + FORM2_EDC_AT;
        std::uint8_t edc[4];
        store_le32(edc, edc_of(raw + SUBHEADER_AT, FORM2_EDC_AT - SUBHEADER_AT));
        const bool zero = (stored[0] | stored[1] | stored[2] | stored[3]) == 0;
        return {true, zero || std::memcmp(edc, stored, sizeof edc) == 0, true};
    }
    // With no codes to compare, the first flag is false and the other two pass.
    if (!carries_user_data(layout)) return {false, true, true};
    // Rebuilding happens in a copy, so the caller's sector stays untouched.
    std::uint8_t rebuilt[RAW_SECTOR_LEN];
    std::memcpy(rebuilt, raw, RAW_SECTOR_LEN);
    rebuild_check_codes(rebuilt, layout);
    const std::size_t edc_at = layout == sector_layout::mode1 ? MODE1_EDC_AT : FORM1_EDC_AT;
    // In Mode 1 this range also spans the zero bytes before P, so a nonzero one there fails the
    // EDC flag. The parity is rebuilt over the fresh EDC, not the stored one.
    return {true, std::memcmp(rebuilt + edc_at, raw + edc_at, ECC_P_AT - edc_at) == 0,
            std::memcmp(rebuilt + ECC_P_AT, raw + ECC_P_AT, RAW_SECTOR_LEN - ECC_P_AT) == 0};
}
