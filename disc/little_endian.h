// The little-endian fields of the disc's structures: a sector's EDC, the
// boot catalog's entries, the halves of ISO 9660's both-endian fields.
#pragma once

#include <cstddef>
#include <cstdint>

inline std::uint32_t load_le16(const std::uint8_t* p) { return p[0] | (std::uint32_t{p[1]} << 8); }

inline std::uint32_t load_le32(const std::uint8_t* p) {
    return p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

// The len low bytes of value, lowest first.
inline void store_le(std::uint8_t* out, std::uint32_t value, std::size_t len) {
    for (std::size_t i = 0; i < len; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline void store_le32(std::uint8_t* out, std::uint32_t value) { store_le(out, value, 4); }
