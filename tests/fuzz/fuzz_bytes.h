// The fuzz input as a patch's bytes for the PPF reader, which must never
// ask for a byte past their end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "patch/ppf_reader.h"

inline void check(bool condition) {
    if (!condition) std::abort();
}

class fuzz_bytes final : public ppf_bytes {
public:
    fuzz_bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool read_at(std::uint64_t offset, std::uint8_t* out, std::size_t n) override {
        check(offset <= size_ && n <= size_ - offset);
        std::memcpy(out, data_ + offset, n);
        return true;
    }
    std::uint64_t size() const override { return size_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
};
