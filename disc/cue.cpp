/*
 * Turns the text of a cue sheet into the fixed tables of a cue_sheet and answers questions about
 * them. read_cue() cuts the bytes into lines and hands each to a sheet_reader, which picks a
 * handler by the line's first word; the handlers take further words off the same cursor and fill
 * the caller's sheet. Whether a FILE or track is complete shows only when the next one starts or
 * the input ends, so finish() has to follow the last line. data_track() and track_lba() then work
 * on the filled tables.
 */
#include "disc/cue.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

constexpr std::uint8_t BYTE_ORDER_MARK[] = {0xEF, 0xBB, 0xBF};
constexpr unsigned SECONDS_PER_MINUTE = 60;
constexpr unsigned MAX_MINUTES = 999;
constexpr unsigned MAX_INDEX = 99;

struct mode_name {
    const char* name;
    track_mode mode;
    std::size_t sector_len;
};

// In the order of track_mode.
constexpr mode_name MODES[] = {
    {"AUDIO", track_mode::audio, 2352},           {"CDG", track_mode::cdg, 2448},
    {"MODE1/2048", track_mode::mode1_2048, 2048}, {"MODE1/2352", track_mode::mode1_2352, 2352},
    {"MODE2/2048", track_mode::mode2_2048, 2048}, {"MODE2/2324", track_mode::mode2_2324, 2324},
    {"MODE2/2336", track_mode::mode2_2336, 2336}, {"MODE2/2352", track_mode::mode2_2352, 2352},
    {"CDI/2336", track_mode::cdi_2336, 2336},     {"CDI/2352", track_mode::cdi_2352, 2352},
};

static_assert(sizeof MODES / sizeof MODES[0] == static_cast<std::size_t>(track_mode::cdi_2352) + 1,
              "one name for every mode, in the order of the enum");

// One word of a line: its bytes, not closed by a zero.
struct word {
    const char* at = nullptr;
    std::size_t len = 0;
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool same_text(const char* a, std::size_t len, const char* b) {
    // Equal lengths first: the loop may then index b up to len without running past its closing
    // zero.
    if (std::strlen(b) != len) return false;
    for (std::size_t i = 0; i < len; ++i) {
        if (upper(a[i]) != upper(b[i])) return false;
    }
    return true;
}

bool is(const word& w, const char* keyword) { return same_text(w.at, w.len, keyword); }

void skip_blanks(const char*& p, const char* end) {
    while (p < end && is_blank(*p)) ++p;
}

// The next blank-separated word from p on; p goes past it.
word next_word(const char*& p, const char* end) {
    skip_blanks(p, end);
    word w{p, 0};
    while (p < end && !is_blank(*p)) ++p;
    w.len = static_cast<std::size_t>(p - w.at);
    return w;
}

bool at_end(const char* p, const char* end) {
    skip_blanks(p, end);
    return p == end;
}

// Decimal digits, 1 to 3 of them, worth at most max.
bool number(const char* at, std::size_t len, unsigned max, unsigned& value) {
    // Three digits keep value at 999 or less, so the sum below can't overflow; leading zeros are
    // fine, "007" is 7. After a false return value may hold a partial number.
    if (len == 0 || len > 3) return false;
    value = 0;
    for (std::size_t i = 0; i < len; ++i) {
        if (at[i] < '0' || at[i] > '9') return false;
        value = value * 10 + static_cast<unsigned>(at[i] - '0');
    }
    return value <= max;
}

bool number(const word& w, unsigned max, unsigned& value) { return number(w.at, w.len, max, value); }

// mm:ss:ff as frames, 75 a second.
bool frames_of(const word& w, std::uint32_t& frames) {
    const char* first = static_cast<const char*>(std::memchr(w.at, ':', w.len));
    if (first == nullptr) return false;
    const char* end = w.at + w.len;
    const char* second =
        static_cast<const char*>(std::memchr(first + 1, ':', static_cast<std::size_t>(end - first - 1)));
    if (second == nullptr) return false;
    unsigned m = 0;
    unsigned s = 0;
    unsigned f = 0;
    // Seconds stop at 59 and frames at 74. A third colon lands in the last field, where number()
    // rejects it as no digit. 02:30:15 gives (2 * 60 + 30) * 75 + 15 = 11265 frames.
    if (!number(w.at, static_cast<std::size_t>(first - w.at), MAX_MINUTES, m) ||
        !number(first + 1, static_cast<std::size_t>(second - first - 1), SECONDS_PER_MINUTE - 1, s) ||
        !number(second + 1, static_cast<std::size_t>(end - second - 1), FRAMES_PER_SECOND - 1, f)) {
        return false;
    }
    frames = (m * SECONDS_PER_MINUTE + s) * FRAMES_PER_SECOND + f;
    return true;
}

const mode_name* mode_named(const word& w) {
    const mode_name* m =
        std::find_if(std::begin(MODES), std::end(MODES), [&w](const mode_name& n) { return is(w, n.name); });
    return m == std::end(MODES) ? nullptr : m;
}

// A FILE's name: in quotes, or every word but the last, which is its type
// (a lone word is the name).
word file_name(const char* p, const char* end) {
    skip_blanks(p, end);
    if (p < end && *p == '"') {
        const char* close =
            static_cast<const char*>(std::memchr(p + 1, '"', static_cast<std::size_t>(end - p - 1)));
        // An unclosed quote gives an empty word, which add_file() refuses by its length.
        if (close == nullptr) return {};
        return {p + 1, static_cast<std::size_t>(close - p - 1)};
    }
    while (end > p && is_blank(end[-1])) --end;
    // Walks back over the last word, then over the blanks before it: from "my disc.bin BINARY" the
    // name "my disc.bin" is left.
    const char* type = end;
    while (type > p && !is_blank(type[-1])) --type;
    if (type == p) return {p, static_cast<std::size_t>(end - p)};
    while (type > p && is_blank(type[-1])) --type;
    return {p, static_cast<std::size_t>(type - p)};
}

// The sheet as it is read, line by line; failed_line() names the line a
// rule was broken on.
class sheet_reader {
public:
    explicit sheet_reader(cue_sheet& sheet) : sheet_(sheet) {
        // Only the counts are reset; table entries at or past them may hold leftovers and mean
        // nothing.
        sheet_.file_count = 0;
        sheet_.track_count = 0;
        sheet_.bad_line = 0;
    }

    bool line(const char* p, const char* end, unsigned number) {
        line_ = number;
        for (const char* c = p; c < end; ++c) {
            // The cast matters where char is signed: bytes of 0x80 and up, as in UTF-8 names,
            // would be negative and fail the test. Refusing zero bytes also keeps a stored name
            // from ending early.
            if (static_cast<unsigned char>(*c) < 0x20 && *c != '\t') return false;
        }
        // A blank line gives an empty word, which matches no keyword and is passed over.
        const word command = next_word(p, end);
        if (is(command, "FILE")) return add_file(p, end);
        if (is(command, "TRACK")) return add_track(p, end);
        if (is(command, "INDEX")) return add_index(p, end);
        if (is(command, "PREGAP")) return add_gap(p, end, &cue_track::pregap);
        if (is(command, "POSTGAP")) return add_gap(p, end, &cue_track::postgap);
        return true;
    }

    // The last FILE has a track, and the last track its INDEX 01.
    bool finish() { return file_complete(); }

    unsigned failed_line() const { return line_; }

private:
    // The last track, when it lies in the last FILE.
    cue_track* current_track() {
        if (sheet_.track_count == 0) return nullptr;
        cue_track& last = sheet_.tracks[sheet_.track_count - 1];
        // Right after a FILE line file_count is one ahead of the last track's FILE, so there is no
        // current track until a TRACK follows, and an INDEX or gap there is refused.
        return last.file + 1 == sheet_.file_count ? &last : nullptr;
    }

    bool track_complete() {
        const cue_track* track = current_track();
        if (track == nullptr || track->has_index01) return true;
        // The blame moves from the line being read to the TRACK that lacks its INDEX 01;
        // failed_line() then reports that earlier line.
        line_ = track->line;
        return false;
    }

    bool file_complete() {
        if (sheet_.file_count == 0) return true;
        if (current_track() != nullptr) return track_complete();
        line_ = file_line_;
        return false;
    }

    bool add_file(const char* p, const char* end) {
        // The FILE before must be complete, since current_track() loses sight of its last track
        // once file_count grows.
        if (!file_complete()) return false;
        const word name = file_name(p, end);
        if (name.len == 0 || name.len >= CUE_NAME_LEN || sheet_.file_count == CUE_MAX_FILES) return false;
        char* out = sheet_.files[sheet_.file_count++];
        std::memcpy(out, name.at, name.len);
        out[name.len] = '\0';
        file_line_ = line_;
        return true;
    }

    bool add_track(const char* p, const char* end) {
        if (sheet_.file_count == 0 || !track_complete()) return false;
        unsigned n = 0;
        if (!number(next_word(p, end), CUE_MAX_TRACKS, n) || n == 0) return false;
        // Numbers rise strictly through the whole sheet, across FILEs too, and lie in 1 to 99, so
        // there can be no more than 99 tracks and the table can't overflow. Gaps such as 1, 2, 5
        // are allowed.
        if (sheet_.track_count > 0 && n <= sheet_.tracks[sheet_.track_count - 1].number) return false;
        const mode_name* mode = mode_named(next_word(p, end));
        if (mode == nullptr || !at_end(p, end)) return false;
        sheet_.tracks[sheet_.track_count++] = {n, mode->mode, sheet_.file_count - 1, 0, 0, 0, line_, false,
                                               0, false};
        return true;
    }

    bool add_index(const char* p, const char* end) {
        cue_track* track = current_track();
        unsigned index = 0;
        std::uint32_t at = 0;
        // The operands run left to right, each next_word() moving p on, so their order is the
        // order of the words on the line.
        if (track == nullptr || !number(next_word(p, end), MAX_INDEX, index) ||
            !frames_of(next_word(p, end), at) || !at_end(p, end)) {
            return false;
        }
        // Only the first INDEX 00 counts, and only ahead of INDEX 01; a later one is checked for
        // form and dropped, as are indexes from 2 up.
        if (index == 0 && !track->has_index01 && !track->has_index00) {
            track->index00 = at;
            track->has_index00 = true;
        }
        if (index != 1) return true;
        if (track->has_index01) return false;
        track->index01 = at;
        track->has_index01 = true;
        return true;
    }

    bool add_gap(const char* p, const char* end, std::uint32_t cue_track::*gap) {
        cue_track* track = current_track();
        std::uint32_t frames = 0;
        if (track == nullptr || !frames_of(next_word(p, end), frames) || !at_end(p, end)) return false;
        // Repeated gap lines of one track add up.
        track->*gap += frames;
        return true;
    }

    cue_sheet& sheet_;
    unsigned line_ = 0;
    unsigned file_line_ = 0;
};

}  // namespace

std::size_t sector_len(track_mode mode) { return MODES[static_cast<std::size_t>(mode)].sector_len; }

bool read_cue(const std::uint8_t* bytes, std::size_t len, cue_sheet& sheet) {
    sheet_reader reader(sheet);
    const char* p = reinterpret_cast<const char*>(bytes);
    const char* end = p + len;
    if (len >= sizeof BYTE_ORDER_MARK && std::memcmp(bytes, BYTE_ORDER_MARK, sizeof BYTE_ORDER_MARK) == 0)
        p += sizeof BYTE_ORDER_MARK;
    for (unsigned line_number = 1; p < end; ++line_number) {
        const char* line_end = p;
        while (line_end < end && *line_end != '\n' && *line_end != '\r') ++line_end;
        if (!reader.line(p, line_end, line_number)) {
            sheet.bad_line = reader.failed_line();
            return false;
        }
        // CR LF is one line end; taken as two, it would add an empty line and throw off the
        // numbers reported in bad_line.
        const bool cr_lf = line_end + 1 < end && line_end[0] == '\r' && line_end[1] == '\n';
        p = line_end == end ? end : line_end + (cr_lf ? 2 : 1);
    }
    if (reader.finish()) return true;
    sheet.bad_line = reader.failed_line();
    return false;
}

long data_track(const cue_sheet& sheet) {
    for (std::size_t t = 0; t < sheet.track_count; ++t) {
        // The result is a place in sheet.tracks, not the track's number.
        if (is_raw_data(sheet.tracks[t].mode)) return static_cast<long>(t);
    }
    return -1;
}

std::uint64_t track_lba(const cue_sheet& sheet, std::size_t t, const std::uint64_t* file_bytes) {
    const cue_track& track = sheet.tracks[t];
    // Widened to 64 bits before adding, so the sum can't wrap at 32.
    std::uint64_t lba = std::uint64_t{track.pregap} + track.index01;
    for (std::size_t u = 0; u < t; ++u) {
        const cue_track& before = sheet.tracks[u];
        // Each earlier FILE is counted once, at its first track; t's own FILE is left out, as
        // index01 already counts from its start. With a first FILE of 2352000 bytes in MODE1/2352
        // and a second track with PREGAP 150 and INDEX 01 at 0, the result is 150 + 1000 = 1150.
        const bool opens_its_file = u == 0 || sheet.tracks[u - 1].file != before.file;
        if (opens_its_file && before.file != track.file)
            lba += file_bytes[before.file] / sector_len(before.mode);
        lba += std::uint64_t{before.pregap} + before.postgap;
    }
    return lba;
}

bool is_cue_name(const char* name) {
    const std::size_t len = std::strlen(name);
    // The length test keeps the pointer from going before the start of a shorter name.
    return len >= 4 && same_text(name + len - 4, 4, ".cue");
}
