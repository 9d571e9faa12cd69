// The byte tables of the EDC's CRC, for the table-driven variants: table[0]
// is the usual byte table, table[n] the same for a byte followed by n zero
// bytes, so that a step takes as many bytes as there are tables.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "disc/little_endian.h"

constexpr std::uint32_t EDC_POLY = 0xD8018001U;  // reflected

template <std::size_t count>
using edc_tables = std::array<std::array<std::uint32_t, 256>, count>;

template <std::size_t count>
constexpr edc_tables<count> make_edc_tables() {
    edc_tables<count> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit) c = (c >> 1) ^ ((c & 1U) != 0 ? EDC_POLY : 0U);
        t[0][i] = c;
    }
    for (std::size_t n = 1; n < count; ++n) {
        for (std::size_t i = 0; i < 256; ++i) t[n][i] = (t[n - 1][i] >> 8) ^ t[0][t[n - 1][i] & 0xFFU];
    }
    return t;
}
