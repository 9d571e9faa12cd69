// Slow references for the check codes of raw sectors, written straight from
// their definitions: a bitwise CRC and Reed-Solomon parity over GF(2^8).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// zlib's CRC-32 (reflected 0xEDB88320, inverted before and after).
std::uint32_t zlib_crc32(const std::uint8_t* bytes, std::size_t len);

// The EDC: bitwise CRC with the reflected polynomial 0xD8018001.
std::uint32_t slow_edc(const std::uint8_t* bytes, std::size_t len);

// P (172 bytes) and Q (104 bytes) for the 2064 bytes from sector offset 12,
// solved from the parity checks of RS(26,24) and RS(45,43).
void slow_ecc(const std::uint8_t* input2064, std::uint8_t p[172], std::uint8_t q[104]);

// True when the sector's EDC and, for Mode 1 and Form 1, its P and Q are
// what the slow references give.
bool check_codes_valid(const std::uint8_t* raw, std::string& why);
