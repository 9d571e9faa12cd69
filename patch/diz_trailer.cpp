#include "patch/diz_trailer.h"

#include <cstdio>
#include <cstring>

#include "patch/streams.h"
#include "platform/files.h"

std::uint32_t diz_block_length(const unsigned char* text, std::size_t d) {
    while (d > 0 && text[d - 1] == 0) --d;
    return static_cast<std::uint32_t>(d + 1);
}

outcome write_diz_trailer(const char* name, diz_facts& diz, ppf_format format) {
    diz = diz_facts{};
    if (name == nullptr) return outcome::done;
    std::FILE* file = open_input(name);
    const file_facts facts = file != nullptr ? examine(file) : file_facts{file_kind::other, -1};
    if (facts.kind != file_kind::regular) {
        if (file != nullptr) std::fclose(file);
        return outcome::done;
    }
    if (facts.size > static_cast<std::int64_t>(DIZ_MAX)) {
        std::fclose(file);
        return outcome::diz_too_large;
    }
    patch_stream.put(DIZ_BEGIN, DIZ_BEGIN_LEN);

    // One byte more than the largest text, so a zero byte always follows it.
    unsigned char text[DIZ_MAX + 1];
    std::memset(text, 0, sizeof text);
    const auto d = static_cast<std::size_t>(facts.size);
    const std::size_t got = std::fread(text, 1, d, file);
    static_cast<void>(got);  // a short read leaves zero bytes, as an empty text would
    std::fclose(file);

    const std::uint32_t block_len = diz_block_length(text, d);
    patch_stream.put(text, block_len);
    patch_stream.put(DIZ_END, DIZ_END_LEN);
    write_le(block_len, diz_length_len(format));
    diz.added = true;
    diz.size = block_len - 1;  // the text, without the zero byte that ends it
    return patch_stream.ok() ? outcome::done : outcome::patch_write_failed;
}
