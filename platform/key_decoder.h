// Turns the bytes a terminal sends into keystroke codes: the terminal's erase
// character, a lone Esc, and the escape sequences of keys without a
// character. Pure logic over a byte source, so it runs without a terminal.
#pragma once

#include <cstddef>

// How long the byte after an Esc may take to make it the start of a
// sequence; a lone Esc is decoded once this has passed.
constexpr int ESC_WAIT_MS = 100;
// Once ESC [ or ESC O has arrived, how long each further byte of the
// sequence may take, so a sequence split by a slow line still decodes whole.
constexpr int SEQUENCE_WAIT_MS = 1000;

class byte_source {
public:
    // The next byte, or -1 when none came within wait_ms or there are no more.
    virtual int next_byte(int wait_ms) = 0;

protected:
    ~byte_source() = default;
};

class key_decoder {
public:
    // Writes the codes of the next key into codes and returns their count
    // (1, or 2 for a key without a character); 0 when the bytes read named
    // no key (an unknown or cut-off sequence, dropped whole); KEYS_ENDED when
    // the source has no more bytes. erase is the terminal's erase character
    // (0 when there is none); it arrives as Backspace.
    int decode(byte_source& in, unsigned char erase, unsigned char codes[2]);

    // True when a byte read ahead is waiting to be decoded.
    bool has_pending() const { return pending_ >= 0; }

private:
    int take(byte_source& in, int wait_ms);
    int decode_sequence(byte_source& in, int intro, unsigned char codes[2]);
    int drop_sequence(int stray);

    int pending_ = -1;
};
