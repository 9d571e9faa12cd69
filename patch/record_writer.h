// The data records that carry the source file into the image, each at the
// raw-image offset of its first byte.
#pragma once

#include <cstdint>

#include "patch/hex_offset.h"
#include "patch/outcome.h"

// CD data-space offset (2048 bytes a sector) to raw-image offset (2352 bytes
// a sector, data at 24). The offset is taken as signed; the result wraps.
std::uint32_t cd_to_image_offset(std::int32_t cd);

// A piece of the source as records carry it: len bytes from CD offset cd
// are written as a record of `first` bytes and, when the piece crosses a
// multiple of 2048 in CD space, a second of `second` bytes that starts at
// that multiple, so every byte lands in a sector's data area.
struct record_split {
    std::uint32_t first;
    std::uint32_t second;
};
record_split split_at_sector(std::uint32_t cd, std::uint32_t len);

// True when a file of size bytes at CD offset cd ends at or below 0x80000000.
bool fits_below_limit(std::uint32_t cd, std::uint32_t size);

// The CD offset the run works with: given (status number or too_large), or
// asked for when given is nullptr.
hex_answer take_cd_offset(const hex_answer* given);

// Takes the CD offset, then writes source_size bytes of the source.
outcome write_records(const hex_answer* given);

// The records for the whole source from CD offset cd.
outcome write_source_records(std::uint32_t cd);
