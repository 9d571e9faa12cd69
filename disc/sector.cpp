#include "disc/sector.h"

#include <array>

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

constexpr std::array<std::uint32_t, 256> edc_table() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit) c = (c >> 1) ^ ((c & 1U) != 0 ? EDC_POLY : 0U);
        table[i] = c;
    }
    return table;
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

constexpr std::array<std::uint32_t, 256> EDC_TABLE = edc_table();
constexpr gf_tables GF = make_gf_tables();

bool has_sync(const std::uint8_t* raw) {
    for (std::size_t i = 0; i < SYNC_LEN; ++i) {
        if (raw[i] != SYNC[i]) return false;
    }
    return true;
}

// Two check bytes for each of count codewords of len bytes over input (of
// count/2 * major_step + ... bytes, read modulo its size): codeword k starts
// at (k / 2) * major_step + k % 2 and steps by minor_step. The first bytes of
// all codewords go to out, the second ones to out + count.
void reed_solomon(const std::uint8_t* input, std::size_t count, std::size_t len, std::size_t major_step,
                  std::size_t minor_step, std::uint8_t* out) {
    const std::size_t size = count * len;
    for (std::size_t k = 0; k < count; ++k) {
        std::size_t at = (k / 2) * major_step + k % 2;
        std::uint8_t a = 0;
        std::uint8_t b = 0;
        for (std::size_t i = 0; i < len; ++i) {
            const std::uint8_t byte = input[at];
            at += minor_step;
            if (at >= size) at -= size;
            a = GF.times_two[a ^ byte];
            b ^= byte;
        }
        a = GF.from_sum[GF.times_two[a] ^ b];
        out[k] = a;
        out[k + count] = static_cast<std::uint8_t>(a ^ b);
    }
}

void rebuild_ecc(std::uint8_t* raw) {
    reed_solomon(raw + ECC_INPUT_AT, P_COLUMNS, P_LEN, 2, P_COLUMNS, raw + ECC_P_AT);
    reed_solomon(raw + ECC_INPUT_AT, Q_DIAGONALS, Q_LEN, P_COLUMNS, Q_STEP, raw + ECC_Q_AT);
}

void store_le32(std::uint8_t* out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

sector_layout layout_of(const std::uint8_t* raw) {
    if (!has_sync(raw)) return sector_layout::no_sync;
    if (raw[MODE_AT] == 1) return sector_layout::mode1;
    if (raw[MODE_AT] != 2) return sector_layout::other_mode;
    return (raw[SUBMODE_AT] & SUBMODE_FORM2) != 0 ? sector_layout::mode2_form2 : sector_layout::mode2_form1;
}

std::size_t user_data_at(sector_layout layout) {
    return layout == sector_layout::mode1 ? MODE1_DATA_AT : FORM1_DATA_AT;
}

std::uint32_t edc_of(const std::uint8_t* bytes, std::size_t len) {
    std::uint32_t crc = 0;
    for (std::size_t i = 0; i < len; ++i) crc = (crc >> 8) ^ EDC_TABLE[(crc ^ bytes[i]) & 0xFFU];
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
