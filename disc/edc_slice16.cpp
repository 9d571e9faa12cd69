// The EDC in portable code for any processor: slice-by-16, sixteen bytes a
// step through sixteen tables (64 KiB).
#include "disc/check_routines.h"
#include "disc/edc_tables.h"

namespace {

constexpr edc_tables<16> TABLES = make_edc_tables<16>();

// The table entries of the four bytes of word, for the bytes that lie
// first_table, first_table - 1, ... tables from the step's end.
inline std::uint32_t word_terms(std::uint32_t word, std::size_t first_table) {
    const auto& t = TABLES;
    return t[first_table][word & 0xFFU] ^ t[first_table - 1][(word >> 8) & 0xFFU] ^
           t[first_table - 2][(word >> 16) & 0xFFU] ^ t[first_table - 3][word >> 24];
}

}  // namespace

std::uint32_t edc_slice16(const std::uint8_t* bytes, std::size_t len) {
    std::uint32_t crc = 0;
    std::size_t i = 0;
    for (; i + 16 <= len; i += 16) {
        crc = word_terms(crc ^ load_le32(bytes + i), 15) ^ word_terms(load_le32(bytes + i + 4), 11) ^
              word_terms(load_le32(bytes + i + 8), 7) ^ word_terms(load_le32(bytes + i + 12), 3);
    }
    for (; i < len; ++i) crc = (crc >> 8) ^ TABLES[0][(crc ^ bytes[i]) & 0xFFU];
    return crc;
}
