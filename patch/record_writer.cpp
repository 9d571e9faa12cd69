#include "patch/record_writer.h"

#include <cstdio>

#include "patch/hex_offset.h"
#include "patch/streams.h"

namespace {

constexpr std::uint64_t CD_LIMIT = 0x80000000U;

// The records for size bytes from CD offset cd, in order: pieces of 255
// bytes and a final one of size mod 255 (also when that is 0), each cut in
// two where it crosses a multiple of 2048.
class record_sequence {
public:
    record_sequence(std::uint32_t cd, std::uint32_t size)
        : cd_(cd), full_left_(size / CHUNK_LEN), last_(size % CHUNK_LEN) {}

    // The next record's CD offset and length; false after the last one.
    bool next(std::uint32_t& cd, std::uint32_t& len) {
        if (second_ != 0) {
            len = second_;
            second_ = 0;
        } else {
            std::uint32_t piece = 0;
            if (!take_piece(piece)) return false;
            const record_split split = split_at_sector(cd_, piece);
            len = split.first;
            second_ = split.second;
        }
        cd = cd_;
        cd_ += len;
        return true;
    }

private:
    bool take_piece(std::uint32_t& len) {
        if (full_left_ > 0) {
            --full_left_;
            len = CHUNK_LEN;
            return true;
        }
        if (last_taken_) return false;
        last_taken_ = true;
        len = last_;
        return true;
    }

    std::uint32_t cd_;
    std::uint32_t full_left_;
    std::uint32_t last_;
    bool last_taken_ = false;
    std::uint32_t second_ = 0;  // the rest of a piece cut at a sector's end
};

}  // namespace

std::uint32_t cd_to_image_offset(std::int32_t cd) {
    const std::int32_t sector = cd / static_cast<std::int32_t>(CD_SECTOR_DATA);
    const std::int32_t in_sector = cd - sector * static_cast<std::int32_t>(CD_SECTOR_DATA);
    return static_cast<std::uint32_t>(sector) * IMAGE_SECTOR + static_cast<std::uint32_t>(in_sector) +
           IMAGE_DATA_START;
}

record_split split_at_sector(std::uint32_t cd, std::uint32_t len) {
    const std::uint32_t room = CD_SECTOR_DATA - cd % CD_SECTOR_DATA;
    if (len <= room) return {len, 0};
    return {room, len - room};
}

bool fits_below_limit(std::uint32_t cd, std::uint32_t size) {
    return cd < CD_LIMIT && std::uint64_t{cd} + size <= CD_LIMIT;
}

// Each record is laid out in the patch buffer, its data read straight into
// its place there.
outcome write_source_records(std::uint32_t cd) {
    record_sequence records(cd, source_size);
    std::uint32_t at = 0;
    std::uint32_t len = 0;
    while (records.next(at, len)) {
        patch_stream.make_room(RECORD_MAX_LEN);
        unsigned char* out = patch_stream.tail();
        put_le32(out, cd_to_image_offset(static_cast<std::int32_t>(at)));
        out[RECORD_OFFSET_LEN] = static_cast<unsigned char>(len);
        if (source_stream.read(out + RECORD_HEAD_LEN, len) != len) return outcome::source_short;
        patch_stream.advance(RECORD_HEAD_LEN + len);
    }
    return patch_stream.ok() ? outcome::done : outcome::patch_write_failed;
}

hex_answer take_cd_offset(const hex_answer* given) {
    return given != nullptr ? *given : ask_cd_offset(stdin, stdout);
}

outcome write_records(const hex_answer* given) {
    const hex_answer answer = take_cd_offset(given);
    if (answer.status == hex_status::ended) return outcome::no_offset;
    if (answer.status == hex_status::too_large) return outcome::does_not_fit;
    if (!fits_below_limit(answer.value, source_size)) return outcome::does_not_fit;
    return write_source_records(answer.value);
}
