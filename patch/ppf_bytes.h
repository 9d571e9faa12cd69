// Where a PPF reader gets a patch's bytes from.
#pragma once

#include <cstddef>
#include <cstdint>

// The patch's bytes by offset.
class ppf_bytes {
public:
    // False when the n bytes at offset can't all be read.
    virtual bool read_at(std::uint64_t offset, std::uint8_t* out, std::size_t n) = 0;
    virtual std::uint64_t size() const = 0;

protected:
    ~ppf_bytes() = default;
};
