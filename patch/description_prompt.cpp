#include "patch/description_prompt.h"

#include <cstdint>
#include <cstdio>

#include "patch/header_writer.h"
#include "platform/keys.h"

namespace {

constexpr char DESCRIPTION_PROMPT[] = "\nEnter patch description (max 50 chars): ";

// The cursor may run below 0 and past the field; only positions inside it
// take a code.
void store_in_description(std::int64_t position, int code) {
    if (position >= 0 && position < static_cast<std::int64_t>(DESC_LEN)) {
        header.description[position] = static_cast<std::uint8_t>(code);
    }
}

// The keystroke loop that fills header.description.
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

}  // namespace

outcome ask_description() {
    std::fputs(DESCRIPTION_PROMPT, stdout);
    std::fflush(stdout);
    set_waiting_prompt(DESCRIPTION_PROMPT);
    const outcome typed = read_description();
    set_waiting_prompt(nullptr);
    return typed;
}
