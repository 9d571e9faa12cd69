// Any bytes from a terminal must decode into codes without hanging, looping
// or reading past a buffer. Byte 0 of the input is the erase character; byte
// 1 marks pauses: each later byte equal to it is a pause longer than an
// escape sequence may take.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/key_decoder.h"
#include "platform/keys.h"

namespace {

class fuzz_bytes final : public byte_source {
public:
    fuzz_bytes(const std::uint8_t* data, std::size_t size, std::uint8_t pause)
        : data_(data), size_(size), pause_(pause) {}

    int next_byte(int wait_ms) override {
        while (at_ < size_ && data_[at_] == pause_) {
            ++at_;
            if (wait_ms != WAIT_FOREVER) return -1;
        }
        return at_ < size_ ? data_[at_++] : -1;
    }

    std::size_t position() const { return at_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::uint8_t pause_;
    std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    fuzz_bytes in(data + 2, size - 2, data[1]);
    key_decoder decoder;
    for (;;) {
        const std::size_t before = in.position();
        const bool had_pending = decoder.has_pending();
        unsigned char codes[2];
        const int count = decoder.decode(in, data[0], codes);
        if (count == KEYS_ENDED) break;
        if (count < 0 || count > 2) std::abort();
        if (count == 2 && codes[0] != 0 && codes[0] != 224) std::abort();  // lead codes only
        // Every call reads a byte or uses up the one read ahead.
        if (in.position() == before && !(had_pending && !decoder.has_pending())) std::abort();
    }
    return 0;
}
