#include "patch/record_writer.h"

#include <cstdio>

#include "patch/hex_offset.h"
#include "patch/streams.h"

namespace {

constexpr std::uint64_t CD_LIMIT = 0x80000000U;
constexpr std::size_t DATA_BUFFER_LEN = 256;

// The data buffer needs no clearing: a read that delivers fewer bytes than
// asked ends the run, so no record ever carries bytes it did not read.
outcome write_record(std::uint32_t cd, std::uint32_t len, unsigned char (&data)[DATA_BUFFER_LEN]) {
    if (source_stream.read(data, len) != len) return outcome::source_short;
    write_le32(cd_to_image_offset(static_cast<std::int32_t>(cd)));
    patch_stream.put_byte(static_cast<std::uint8_t>(len));
    patch_stream.put(data, len);
    return patch_stream.ok() ? outcome::done : outcome::patch_write_failed;
}

outcome write_piece(std::uint32_t cd, std::uint32_t len, unsigned char (&data)[DATA_BUFFER_LEN]) {
    const record_split split = split_at_sector(cd, len);
    const outcome first = write_record(cd, split.first, data);
    if (first != outcome::done || split.second == 0) return first;
    return write_record(cd + split.first, split.second, data);
}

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

outcome write_source_records(std::uint32_t cd) {
    unsigned char data[DATA_BUFFER_LEN];
    const std::uint32_t full = source_size / CHUNK_LEN;
    for (std::uint32_t i = 0; i < full; ++i, cd += CHUNK_LEN) {
        const outcome written = write_piece(cd, CHUNK_LEN, data);
        if (written != outcome::done) return written;
    }
    return write_piece(cd, source_size % CHUNK_LEN, data);  // also when it is 0
}

outcome write_records() {
    const hex_answer answer = ask_cd_offset(stdin, stdout);
    if (answer.status == hex_status::ended) return outcome::no_offset;
    if (answer.status == hex_status::too_large) return outcome::does_not_fit;
    if (!fits_below_limit(answer.value, source_size)) return outcome::does_not_fit;
    return write_source_records(answer.value);
}
