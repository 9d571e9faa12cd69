// The run's two process-wide streams. The driver opens and closes them; the
// writers append to the patch stream strictly in order and never seek.
#pragma once

#include <cstdint>

#include "patch/ppf_layout.h"
#include "platform/stream.h"

extern in_stream source_stream;
extern out_stream patch_stream;
extern std::uint32_t source_size;  // measured once, before the patch is created

inline void write_le(std::uint64_t value, std::size_t width) {
    std::uint8_t bytes[8];
    put_le(bytes, value, width);
    patch_stream.put(bytes, width);
}
inline void write_le32(std::uint32_t value) { write_le(value, 4); }
