#include "disc/sector.h"

#include <array>
#include <cstring>

namespace {

constexpr std::uint8_t SYNC[SYNC_LEN] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                         0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr std::uint32_t EDC_POLY = 0xD8018001U;
constexpr unsigned GF_POLY = 0x11D;  // x^8 + x^4 + x^3 + x^2 + 1

// P: 86 columns of 24 bytes; Q: 52 diagonals of 43 bytes (ECMA-130 annex A).
constexpr std::size_t P_COLUMNS = 86;
constexpr std::size_t P_LEN = 24;
constexpr std::size_t Q_DIAGONALS = 52;
constexpr std::size_t Q_LEN = 43;
constexpr std::size_t Q_STEP = 88;

// Eight tables: EDC_TABLES[0] is the usual byte table, EDC_TABLES[n] the
// same for a byte followed by n zero bytes, so the CRC takes eight bytes a step.
using edc_tables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr edc_tables make_edc_tables() {
    edc_tables t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit) c = (c >> 1) ^ ((c & 1U) != 0 ? EDC_POLY : 0U);
        t[0][i] = c;
    }
    for (std::size_t n = 1; n < 8; ++n) {
        for (std::size_t i = 0; i < 256; ++i) t[n][i] = (t[n - 1][i] >> 8) ^ t[0][t[n - 1][i] & 0xFFU];
    }
    return t;
}

// times_two[a] is a times the primitive element 2; from_sum[a ^ 2a] is a.
struct gf_tables {
    std::array<std::uint8_t, 256> times_two{};
    std::array<std::uint8_t, 256> from_sum{};
};

constexpr gf_tables make_gf_tables() {
    gf_tables t{};
    for (unsigned i = 0; i < 256; ++i) {
        const unsigned doubled = (i << 1) ^ ((i & 0x80U) != 0 ? GF_POLY : 0U);
        t.times_two[i] = static_cast<std::uint8_t>(doubled);
        t.from_sum[i ^ doubled] = static_cast<std::uint8_t>(i);
    }
    return t;
}

// Where byte i of Q diagonal k lies in the 2236 bytes of data and P.
using q_positions = std::array<std::array<std::uint16_t, Q_DIAGONALS>, Q_LEN>;

constexpr q_positions make_q_positions() {
    q_positions q{};
    for (std::size_t k = 0; k < Q_DIAGONALS; ++k) {
        for (std::size_t i = 0; i < Q_LEN; ++i) {
            q[i][k] = static_cast<std::uint16_t>(((k / 2) * P_COLUMNS + k % 2 + Q_STEP * i) %
                                                 (Q_DIAGONALS * Q_LEN));
        }
    }
    return q;
}

constexpr edc_tables EDC_TABLES = make_edc_tables();
constexpr gf_tables GF = make_gf_tables();
constexpr q_positions Q_POSITIONS = make_q_positions();

// The two check bytes of count codewords whose sums a (each byte added, then
// times 2) and b (plain sum) were taken over all their bytes: the first of
// every codeword go to out, the second to out + count.
template <std::size_t count>
void store_check_bytes(const std::array<std::uint8_t, count>& a, const std::array<std::uint8_t, count>& b,
                       std::uint8_t* out) {
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint8_t first = GF.from_sum[GF.times_two[a[k]] ^ b[k]];
        out[k] = first;
        out[k + count] = static_cast<std::uint8_t>(first ^ b[k]);
    }
}

// a times 2 in GF(2^8), in arithmetic the compiler can run on many bytes at once.
inline std::uint8_t times_two(std::uint8_t a) {
    const unsigned value = a;
    return static_cast<std::uint8_t>((value << 1U) ^ ((value >> 7U) * (GF_POLY & 0xFFU)));
}

// P and Q over the 2064 bytes from offset 12 (ECMA-130 annex A), all
// codewords at once, a row of them a step: the rows are independent chains.
void rebuild_ecc(std::uint8_t* raw) {
    const std::uint8_t* input = raw + ECC_INPUT_AT;
    std::array<std::uint8_t, P_COLUMNS> pa{};
    std::array<std::uint8_t, P_COLUMNS> pb{};
    for (std::size_t i = 0; i < P_LEN; ++i) {
        const std::uint8_t* row = input + i * P_COLUMNS;
        for (std::size_t k = 0; k < P_COLUMNS; ++k) {
            pa[k] = times_two(static_cast<std::uint8_t>(pa[k] ^ row[k]));
            pb[k] ^= row[k];
        }
    }
    store_check_bytes(pa, pb, raw + ECC_P_AT);
    std::array<std::uint8_t, Q_DIAGONALS> qa{};
    std::array<std::uint8_t, Q_DIAGONALS> qb{};
    for (std::size_t i = 0; i < Q_LEN; ++i) {
        for (std::size_t k = 0; k < Q_DIAGONALS; ++k) {
            const std::uint8_t byte = input[Q_POSITIONS[i][k]];
            qa[k] = times_two(static_cast<std::uint8_t>(qa[k] ^ byte));
            qb[k] ^= byte;
        }
    }
    store_check_bytes(qa, qb, raw + ECC_Q_AT);
}

void store_le32(std::uint8_t* out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The EDC a sector carries where its layout keeps it; 0 for layouts without one.
std::uint32_t stored_edc(const std::uint8_t* raw) {
    const sector_layout layout = layout_of(raw);
    if (layout == sector_layout::no_sync || layout == sector_layout::other_mode) return 0;
    const std::size_t at = layout == sector_layout::mode1         ? MODE1_EDC_AT
                           : layout == sector_layout::mode2_form1 ? FORM1_EDC_AT
                                                                  : FORM2_EDC_AT;
    return raw[at] | (std::uint32_t{raw[at + 1]} << 8) | (std::uint32_t{raw[at + 2]} << 16) |
           (std::uint32_t{raw[at + 3]} << 24);
}

}  // namespace

bool has_sync(const std::uint8_t* raw) {
    for (std::size_t i = 0; i < SYNC_LEN; ++i) {
        if (raw[i] != SYNC[i]) return false;
    }
    return true;
}

sector_layout layout_of(const std::uint8_t* raw) {
    if (!has_sync(raw)) return sector_layout::no_sync;
    if (raw[MODE_AT] == 1) return sector_layout::mode1;
    if (raw[MODE_AT] != 2) return sector_layout::other_mode;
    return (raw[SUBMODE_AT] & SUBMODE_FORM2) != 0 ? sector_layout::mode2_form2 : sector_layout::mode2_form1;
}

std::size_t user_data_at(sector_layout layout) {
    return layout == sector_layout::mode1 ? MODE1_DATA_AT : FORM1_DATA_AT;
}

bool header_lba(const std::uint8_t* raw, std::uint32_t& lba) {
    std::uint32_t value[3];
    for (std::size_t i = 0; i < 3; ++i) {
        const std::uint8_t b = raw[HEADER_AT + i];
        if ((b >> 4) > 9 || (b & 0x0FU) > 9) return false;
        value[i] = (b >> 4) * 10U + (b & 0x0FU);
    }
    constexpr std::uint32_t SECONDS = 60;
    constexpr std::uint32_t FRAMES = 75;
    if (value[1] >= SECONDS || value[2] >= FRAMES) return false;
    const std::uint32_t frames = (value[0] * SECONDS + value[1]) * FRAMES + value[2];
    if (frames < LEAD_IN_FRAMES) return false;
    lba = frames - LEAD_IN_FRAMES;
    return true;
}

void set_end_marks(std::uint8_t* raw, std::uint8_t marks) {
    if (!is_mode2(layout_of(raw))) return;  // Mode 1 has no subheader: those bytes are user data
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
    raw[SUBMODE_AT] &= static_cast<std::uint8_t>(~SUBMODE_FORM2);
    raw[SUBMODE_AT + SUBHEADER_COPY_LEN] &= static_cast<std::uint8_t>(~SUBMODE_FORM2);
    return sector_layout::mode2_form1;
}

std::uint32_t edc_of(const std::uint8_t* bytes, std::size_t len) {
    const auto le32 = [bytes](std::size_t at) {
        return bytes[at] | (std::uint32_t{bytes[at + 1]} << 8) | (std::uint32_t{bytes[at + 2]} << 16) |
               (std::uint32_t{bytes[at + 3]} << 24);
    };
    const auto& t = EDC_TABLES;
    std::uint32_t crc = 0;
    std::size_t i = 0;
    for (; i + 8 <= len; i += 8) {
        const std::uint32_t low = crc ^ le32(i);
        const std::uint32_t high = le32(i + 4);
        crc = t[7][low & 0xFFU] ^ t[6][(low >> 8) & 0xFFU] ^ t[5][(low >> 16) & 0xFFU] ^ t[4][low >> 24] ^
              t[3][high & 0xFFU] ^ t[2][(high >> 8) & 0xFFU] ^ t[1][(high >> 16) & 0xFFU] ^ t[0][high >> 24];
    }
    for (; i < len; ++i) crc = (crc >> 8) ^ t[0][(crc ^ bytes[i]) & 0xFFU];
    return crc;
}

void rebuild_check_codes(std::uint8_t* raw, sector_layout layout) {
    if (layout == sector_layout::mode1) {
        store_le32(raw + MODE1_EDC_AT, edc_of(raw, MODE1_EDC_AT));
        for (std::size_t i = MODE1_EDC_AT + 4; i < ECC_P_AT; ++i) raw[i] = 0;
        rebuild_ecc(raw);
        return;
    }
    store_le32(raw + FORM1_EDC_AT, edc_of(raw + SUBHEADER_AT, FORM1_EDC_AT - SUBHEADER_AT));
    // Mode 2's P and Q count the four header bytes as zero.
    std::uint8_t header[4];
    for (std::size_t i = 0; i < 4; ++i) {
        header[i] = raw[HEADER_AT + i];
        raw[HEADER_AT + i] = 0;
    }
    rebuild_ecc(raw);
    for (std::size_t i = 0; i < 4; ++i) raw[HEADER_AT + i] = header[i];
}

void rebuild_mode2_codes(std::uint8_t* raw, const std::uint8_t* replaced) {
    if ((raw[SUBMODE_AT] & SUBMODE_FORM2) == 0) {
        rebuild_check_codes(raw, sector_layout::mode2_form1);
        return;
    }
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
    if (!carries_user_data(layout)) return {false, true, true};
    std::uint8_t rebuilt[RAW_SECTOR_LEN];
    std::memcpy(rebuilt, raw, RAW_SECTOR_LEN);
    rebuild_check_codes(rebuilt, layout);
    const std::size_t edc_at = layout == sector_layout::mode1 ? MODE1_EDC_AT : FORM1_EDC_AT;
    return {true, std::memcmp(rebuilt + edc_at, raw + edc_at, ECC_P_AT - edc_at) == 0,
            std::memcmp(rebuilt + ECC_P_AT, raw + ECC_P_AT, RAW_SECTOR_LEN - ECC_P_AT) == 0};
}
