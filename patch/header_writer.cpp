#include "patch/header_writer.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "patch/streams.h"
#include "platform/files.h"

ppf_header header{};

namespace {

// Up to the first 1024 bytes of "sector.bin"; zero bytes where it is absent,
// not a regular file, or shorter.
void fill_check_block() {
    std::memset(header.check_block, 0, CHECK_BLOCK_LEN);
    std::FILE* sector = open_input(SECTOR_BIN_NAME);
    if (sector == nullptr) return;
    if (examine(sector).kind != file_kind::regular) {
        std::fclose(sector);
        return;
    }
    const std::size_t got = std::fread(header.check_block, 1, CHECK_BLOCK_LEN, sector);
    static_cast<void>(got);  // a shorter file leaves zero bytes after its own
    std::fclose(sector);
}

}  // namespace

bool fits_description(const char* text) { return std::strlen(text) <= DESC_LEN; }

namespace {

// PPF 3.0's four one-byte fields: image type, block check, undo data, unused.
void put_ppf3_fields() {
    std::uint8_t head[PPF3_HEAD_LEN] = {};
    head[PPF3_IMAGE_TYPE_AT] = PPF3_IMAGE_BIN;
    head[PPF3_BLOCK_CHECK_AT] = PPF3_FLAG_ON;
    head[PPF3_UNDO_AT] = PPF3_FLAG_ON;
    patch_stream.put(head + COMMON_HEAD_LEN, PPF3_HEAD_LEN - COMMON_HEAD_LEN);
}

}  // namespace

outcome write_header(const header_source& from) {
    const bool v3 = from.format == ppf_format::v3;
    std::memcpy(header.magic, v3 ? PPF3_MAGIC : PPF_MAGIC, MAGIC_LEN);
    patch_stream.put(header.magic, MAGIC_LEN);
    header.method = v3 ? PPF3_METHOD : PPF_METHOD;
    patch_stream.put_byte(header.method);

    if (from.description != nullptr) {
        std::memset(header.description, 0, DESC_LEN);
        std::memcpy(header.description, from.description, std::strlen(from.description));
    }
    patch_stream.put(header.description, DESC_LEN);

    header.image_size = from.image_size;
    if (v3) {
        put_ppf3_fields();
    } else {
        write_le32(header.image_size);
    }
    if (from.check_block != nullptr) {
        std::memcpy(header.check_block, from.check_block, CHECK_BLOCK_LEN);
    } else {
        fill_check_block();
    }
    patch_stream.put(header.check_block, CHECK_BLOCK_LEN);
    return patch_stream.ok() ? outcome::done : outcome::patch_write_failed;
}
