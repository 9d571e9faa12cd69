#include "platform/key_decoder.h"

#include "platform/key_codes.h"
#include "platform/keys.h"

namespace {

constexpr std::size_t MAX_PARAMS = 16;  // longer parameter strings are read but not kept

int one_code(unsigned char codes[2], int code) {
    codes[0] = static_cast<unsigned char>(code);
    return 1;
}

int key_codes(unsigned char codes[2], special_key key) {
    const key_pair pair = codes_for(key);
    codes[0] = pair.lead;
    codes[1] = pair.code;
    return 2;
}

bool is_param_byte(int b) { return b >= 0x20 && b <= 0x3F; }  // parameters and intermediates
bool is_final_byte(int b) { return b >= 0x40 && b <= 0x7E; }

// Final letters of CSI and SS3 sequences: arrows, Home, End and F1 to F4.
bool key_for_letter(int final, special_key& key) {
    switch (final) {
    case 'A': key = special_key::up; return true;
    case 'B': key = special_key::down; return true;
    case 'C': key = special_key::right; return true;
    case 'D': key = special_key::left; return true;
    case 'H': key = special_key::home; return true;
    case 'F': key = special_key::end; return true;
    case 'P': key = special_key::f1; return true;
    case 'Q': key = special_key::f2; return true;
    case 'R': key = special_key::f3; return true;
    case 'S': key = special_key::f4; return true;
    default: return false;
    }
}

// "ESC [ n ~" sequences, by their first parameter (xterm, VT220, rxvt).
bool key_for_tilde(int number, special_key& key) {
    if (number >= 11 && number <= 15) {  // F1 .. F5
        key = nth_key(special_key::f1, number - 11);
        return true;
    }
    if (number >= 17 && number <= 21) {  // F6 .. F10
        key = nth_key(special_key::f6, number - 17);
        return true;
    }
    switch (number) {
    case 1: key = special_key::home; return true;
    case 2: key = special_key::insert; return true;
    case 3: key = special_key::del; return true;
    case 4: key = special_key::end; return true;
    case 5: key = special_key::page_up; return true;
    case 6: key = special_key::page_down; return true;
    case 7: key = special_key::home; return true;  // rxvt
    case 8: key = special_key::end; return true;   // rxvt
    case 23: key = special_key::f11; return true;
    case 24: key = special_key::f12; return true;
    default: return false;
    }
}

int first_number(const unsigned char* params, std::size_t len) {
    int number = 0;
    for (std::size_t i = 0; i < len && params[i] >= '0' && params[i] <= '9'; ++i) {
        if (number < 1000) number = number * 10 + (params[i] - '0');
    }
    return number;
}

}  // namespace

int key_decoder::take(byte_source& in, int wait_ms) {
    if (pending_ < 0) return in.next_byte(wait_ms);
    const int b = pending_;
    pending_ = -1;
    return b;
}

int key_decoder::decode(byte_source& in, unsigned char erase, unsigned char codes[2]) {
    const int b = take(in, WAIT_FOREVER);
    if (b < 0) return KEYS_ENDED;
    if (erase != 0 && b == erase) return one_code(codes, KEY_BACKSPACE);
    if (b != KEY_ESC) return one_code(codes, b);
    const int next = in.next_byte(ESC_WAIT_MS);
    if (next == '[' || next == 'O') return decode_sequence(in, next, codes);
    pending_ = next;  // a lone Esc: what followed it is the next key
    return one_code(codes, KEY_ESC);
}

// A sequence cut short by a byte that cannot belong to it is dropped; that
// byte is kept as the start of the next key.
int key_decoder::drop_sequence(int stray) {
    pending_ = stray;
    return 0;
}

int key_decoder::decode_sequence(byte_source& in, int intro, unsigned char codes[2]) {
    int b = in.next_byte(SEQUENCE_WAIT_MS);
    if (intro == '[' && b == '[') {  // Linux console: ESC [ [ A .. E for F1 .. F5
        b = in.next_byte(SEQUENCE_WAIT_MS);
        if (b >= 'A' && b <= 'E') {
            return key_codes(codes, nth_key(special_key::f1, b - 'A'));
        }
        return is_final_byte(b) ? 0 : drop_sequence(b);
    }
    unsigned char params[MAX_PARAMS];
    std::size_t len = 0;
    while (is_param_byte(b)) {
        if (len < MAX_PARAMS) params[len++] = static_cast<unsigned char>(b);
        b = in.next_byte(SEQUENCE_WAIT_MS);
    }
    if (!is_final_byte(b)) return drop_sequence(b);
    special_key key{};
    const bool known =
        b == '~' ? intro == '[' && key_for_tilde(first_number(params, len), key) : key_for_letter(b, key);
    return known ? key_codes(codes, key) : 0;
}
