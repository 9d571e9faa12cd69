// The EDC's portable reference: slice-by-8, eight bytes a step.
#include "disc/check_routines.h"
#include "disc/edc_tables.h"

namespace {

constexpr edc_tables<8> TABLES = make_edc_tables<8>();

}  // namespace

std::uint32_t edc_reference(const std::uint8_t* bytes, std::size_t len) {
    const auto& t = TABLES;
    std::uint32_t crc = 0;
    std::size_t i = 0;
    for (; i + 8 <= len; i += 8) {
        const std::uint32_t low = crc ^ load_le32(bytes + i);
        const std::uint32_t high = load_le32(bytes + i + 4);
        // The CRC so far touches only the first four bytes. The earlier a byte, the more bytes
        // follow it in the step, hence t[7] for the first and t[0] for the last.
        crc = t[7][low & 0xFFU] ^ t[6][(low >> 8) & 0xFFU] ^ t[5][(low >> 16) & 0xFFU] ^ t[4][low >> 24] ^
              t[3][high & 0xFFU] ^ t[2][(high >> 8) & 0xFFU] ^ t[1][(high >> 16) & 0xFFU] ^ t[0][high >> 24];
    }
    // Takes the last 0 to 7 bytes singly.
    for (; i < len; ++i) crc = (crc >> 8) ^ t[0][(crc ^ bytes[i]) & 0xFFU];
    return crc;
}
