#include "patch/header_writer.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "patch/streams.h"
#include "platform/files.h"
#include "platform/keys.h"

ppf_header header{};

namespace {

// The cursor may run below 0 and past the field; only positions inside it
// take a code.
void store_in_description(std::int64_t position, int code) {
    if (position >= 0 && position < static_cast<std::int64_t>(DESC_LEN)) {
        header.description[position] = static_cast<std::uint8_t>(code);
    }
}

constexpr char DESCRIPTION_PROMPT[] = "\nEnter patch description (max 50 chars): ";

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

outcome read_description() {
    std::int64_t cursor = 0;
    int code = 0;
    begin_keystrokes();
    while (code != KEY_ENTER) {
        key_waiting(WAIT_FOREVER);
        code = read_key_echo();
        if (code == KEYS_ENDED) break;
        if (code == KEY_BACKSPACE) {
            --cursor;  // nothing is erased
            continue;
        }
        store_in_description(cursor, code);
        ++cursor;
    }
    end_keystrokes();
    if (code == KEYS_ENDED)
        return keys_from_terminal() ? outcome::terminal_closed : outcome::description_unfinished;
    store_in_description(cursor - 1, 0);  // the description ends where Enter fell
    return outcome::done;
}

bool fits_description(const char* text) { return std::strlen(text) <= DESC_LEN; }

outcome write_header(const header_source& from) {
    std::memcpy(header.magic, PPF_MAGIC, MAGIC_LEN);
    patch_stream.put(header.magic, MAGIC_LEN);
    header.method = PPF_METHOD;
    patch_stream.put_byte(header.method);

    if (from.description != nullptr) {
        std::memset(header.description, 0, DESC_LEN);
        std::memcpy(header.description, from.description, std::strlen(from.description));
    } else {
        std::fputs(DESCRIPTION_PROMPT, stdout);
        std::fflush(stdout);
        set_waiting_prompt(DESCRIPTION_PROMPT);
        const outcome typed = read_description();
        set_waiting_prompt(nullptr);
        if (typed != outcome::done) return typed;
    }
    patch_stream.put(header.description, DESC_LEN);

    header.image_size = from.image_size;
    write_le32(header.image_size);
    if (from.check_block != nullptr) {
        std::memcpy(header.check_block, from.check_block, CHECK_BLOCK_LEN);
    } else {
        fill_check_block();
    }
    patch_stream.put(header.check_block, CHECK_BLOCK_LEN);
    return patch_stream.ok() ? outcome::done : outcome::patch_write_failed;
}
