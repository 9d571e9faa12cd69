/*
 * Decides whether an existing file may be written over, from its first bytes and its size alone.
 * read_head sorts what holds the name into four cases, and may_replace settles the cases that need
 * no look at the content before it tests the bytes against the kind to be written. The tests look
 * only at the bytes counted in got, so a file shorter than the head is judged by what it has.
 */
#include "engine/replaced_file.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "disc/cue.h"
#include "disc/sector.h"
#include "platform/files.h"

namespace {

constexpr char PATCH_MAGIC[] = "PPF";
// Room for a byte order mark, the longest cue command and the blank after it: 3 + 10 + 1 = 14
// bytes.
constexpr std::size_t HEAD_LEN = 16;

enum class found { none, unreadable, other, regular };

// What takes the name; for a regular file, its first bytes and its size.
found read_head(const char* name, char* head, std::size_t& got, std::int64_t& size) {
    file_id id;
    if (!identify_path(name, id)) return found::none;  // a link that leads nowhere takes none
    std::FILE* file = open_input(name);
    if (file == nullptr) return found::unreadable;
    const file_facts facts = examine(file);
    const bool regular = facts.kind == file_kind::regular;
    // Other kinds are not read, as reading a FIFO or a device could wait or use up its data.
    got = regular ? std::fread(head, 1, HEAD_LEN, file) : 0;
    size = facts.size;
    std::fclose(file);
    return regular ? found::regular : found::other;
}

bool starts_with(const char* head, std::size_t got, const char* text) {
    const std::size_t len = std::strlen(text);
    return got >= len && std::memcmp(head, text, len) == 0;
}

// A cue sheet begins, after an optional byte order mark and blanks, with one
// of its commands.
bool reads_as_cue_sheet(const char* head, std::size_t got) {
    std::size_t at = starts_with(head, got, "\xEF\xBB\xBF") ? 3 : 0;
    while (at < got && (head[at] == ' ' || head[at] == '\t' || head[at] == '\r' || head[at] == '\n')) ++at;
    const char* const commands[] = {"FILE",    "REM",        "TITLE",     "PERFORMER",
                                    "CATALOG", "CDTEXTFILE", "SONGWRITER"};
    return std::any_of(std::begin(commands), std::end(commands), [&](const char* command) {
        const std::size_t len = std::strlen(command);
        // The command must be a whole word: "REM " counts, "REMARK" does not. The test against got
        // keeps head[at + len] inside the bytes read.
        if (!starts_with(head + at, got - at, command) || at + len >= got) return false;
        const char after = head[at + len];
        return after == ' ' || after == '\t' || after == '\r' || after == '\n';
    });
}

bool is_raw_image(const char* name, const char* head, std::size_t got, std::int64_t size) {
    // The sign is tested before the cast, which would turn a negative size into a huge one. Two
    // sectors, 4704 bytes, pass; 4705 do not.
    return size >= 0 && static_cast<std::uint64_t>(size) % RAW_SECTOR_LEN == 0 &&
           !starts_with(head, got, PATCH_MAGIC) && !is_cue_name(name) && !reads_as_cue_sheet(head, got);
}

}  // namespace

ending may_replace(const char* name, written_kind kind) {
    char head[HEAD_LEN];
    std::size_t got = 0;
    std::int64_t size = 0;
    const found what = read_head(name, head, got, size);
    // The size counts only for a regular file: an unreadable one leaves size at its initial 0 and
    // would otherwise pass as empty.
    if (what == found::none || what == found::other || (what == found::regular && size == 0))
        return ending::completed;
    // A file that can't be read can't be told apart: it stays.
    const bool readable = what == found::regular;
    if (kind == written_kind::patch)
        return readable && starts_with(head, got, PATCH_MAGIC) ? ending::completed
                                                               : ending::replaces_only_patches;
    return readable && is_raw_image(name, head, got, size) ? ending::completed : ending::replaces_only_images;
}
