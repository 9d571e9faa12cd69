#include "patch/description_prompt.h"

#include <cstdint>
#include <cstdio>

#include "patch/header_writer.h"
#include "platform/keys.h"

namespace {

constexpr char DESCRIPTION_PROMPT[] = "\nEnter patch description (max 50 chars): ";
constexpr char KEPT_NOTICE[] = "\nThe description keeps its first 50 bytes (%lld typed).\n";
constexpr char CUT_NOTICE[] = "Its 50th byte cuts a UTF-8 character in two.\n";

// The cursor may run below 0 and past the field; only positions inside it
// take a code.
void store_in_description(std::int64_t position, int code) {
    if (position >= 0 && position < static_cast<std::int64_t>(DESC_LEN)) {
        header.description[position] = static_cast<std::uint8_t>(code);
    }
}

// The keystroke loop that fills header.description; typed is where Enter
// fell, the length of the description as typed.
outcome read_description(std::int64_t& typed) {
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
    typed = cursor - 1;
    return outcome::done;
}

// True when the field's last byte belongs to a UTF-8 character whose bytes
// run past the field.
bool last_character_cut() {
    std::size_t lead = DESC_LEN - 1;
    while (lead > 0 && (header.description[lead] & 0xC0) == 0x80) --lead;
    const std::uint8_t first = header.description[lead];
    const std::size_t len = (first & 0xE0) == 0xC0   ? 2
                            : (first & 0xF0) == 0xE0 ? 3
                            : (first & 0xF8) == 0xF0 ? 4
                                                     : 1;
    return lead + len > DESC_LEN;
}

// A description typed past the field keeps the field's bytes: the notice
// says how many, and whether the last character was cut.
void tell_kept(std::int64_t typed) {
    if (typed <= static_cast<std::int64_t>(DESC_LEN)) return;
    std::printf(KEPT_NOTICE, static_cast<long long>(typed));
    if (last_character_cut()) std::fputs(CUT_NOTICE, stdout);
}

}  // namespace

outcome ask_description() {
    std::fputs(DESCRIPTION_PROMPT, stdout);
    std::fflush(stdout);
    set_waiting_prompt(DESCRIPTION_PROMPT);
    std::int64_t typed = 0;
    const outcome result = read_description(typed);
    set_waiting_prompt(nullptr);
    if (result == outcome::done) tell_kept(typed);
    return result;
}
