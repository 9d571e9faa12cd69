// A step's reason to stop, with what its message names, and the message as
// the run prints it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/endings.h"

// The files of one patch named one by one: the -r options of a command
// line, the files ticked on the page. A folder (-R) has no such limit.
constexpr std::size_t MAX_REPLACEMENTS = 256;

// A reason to stop, with what its message names: text is the name its %s
// prints (the image, the ISO path, the new file or the patch).
struct refusal {
    ending how = ending::completed;
    const char* text = "";
    const char* other = "";
    unsigned first = 0;
    unsigned second = 0;
    unsigned third = 0;
    long item = -1;  // the replacement it is about, or -1
};

constexpr refusal GO_ON{};

// A refusal naming text and the numbers its message prints.
refusal refused(ending how, const char* text = "", unsigned first = 0, unsigned second = 0);

// The refusal's message, as the run prints it, cut to fit len bytes; the
// length of the whole message, as snprintf counts it.
std::size_t format_refusal(const refusal& r, char* out, std::size_t len);

// "1 sector", "2 sectors": a count and its noun, in out.
const char* counted(char* out, std::size_t len, std::uint64_t n, const char* noun);
