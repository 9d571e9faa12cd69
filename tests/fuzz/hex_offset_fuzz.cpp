// Any answers to the offset prompt must end the dialogue with a number or at
// the end of the input, never hang, and never read past the input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "patch/hex_offset.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::FILE* shown = std::fopen("/dev/null", "w");
    if (size == 0) return 0;
    std::FILE* in = fmemopen(const_cast<std::uint8_t*>(data), size, "r");
    if (in == nullptr) return 0;
    const hex_answer answer = ask_cd_offset(in, shown);
    if (answer.status == hex_status::not_hex) std::abort();  // the dialogue asks again instead
    if (answer.status == hex_status::ended && std::getc(in) != EOF) std::abort();
    std::fclose(in);
    return 0;
}
