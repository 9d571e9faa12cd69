// Codes for the keys that have no character. Each delivers two codes, a lead
// code and a key code, numbered as the PC keyboard gives them (DOS, and
// getch on the Windows console), so the same keys type the same bytes on
// every platform.
#pragma once

enum class special_key {
    // clang-format off
    f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12,
    home, up, page_up, left, right, end, down, page_down, insert, del,
    // clang-format on
};

struct key_pair {
    unsigned char lead;
    unsigned char code;
};

//  key          lead  key code
//  F1 .. F10       0  59 .. 68   (0x3B .. 0x44)
//  F11, F12      224  133, 134   (0x85, 0x86)
//  Home          224  71         (0x47)
//  Up            224  72         (0x48)
//  Page Up       224  73         (0x49)
//  Left          224  75         (0x4B)
//  Right         224  77         (0x4D)
//  End           224  79         (0x4F)
//  Down          224  80         (0x50)
//  Page Down     224  81         (0x51)
//  Insert        224  82         (0x52)
//  Delete        224  83         (0x53)
// clang-format off
constexpr key_pair SPECIAL_KEY_CODES[] = {
    {0, 59},   {0, 60},   {0, 61},   {0, 62},   {0, 63},    {0, 64},     // F1 .. F6
    {0, 65},   {0, 66},   {0, 67},   {0, 68},   {224, 133}, {224, 134},  // F7 .. F12
    {224, 71}, {224, 72}, {224, 73}, {224, 75}, {224, 77},  {224, 79},   // Home Up PgUp Left Right End
    {224, 80}, {224, 81}, {224, 82}, {224, 83},                          // Down PgDn Ins Del
};
// clang-format on

constexpr key_pair codes_for(special_key key) { return SPECIAL_KEY_CODES[static_cast<int>(key)]; }

// The key n places after first: F1 .. F12 run in order.
constexpr special_key nth_key(special_key first, int n) {
    return static_cast<special_key>(static_cast<int>(first) + n);
}
