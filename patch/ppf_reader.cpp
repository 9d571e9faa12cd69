#include "patch/ppf_reader.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

bool has_magic(const std::uint8_t* head, const char* magic) {
    return std::memcmp(head + MAGIC_AT, magic, MAGIC_LEN) == 0;
}

ppf_problem problem_at(ppf_facts& facts, ppf_problem problem, std::uint64_t at, std::uint64_t value) {
    facts.problem_at = at;
    facts.problem_value = value;
    return problem;
}

// The version the magic names, and the method byte that goes with it.
bool version_of(const std::uint8_t* head, int& version, std::uint8_t& method) {
    if (has_magic(head, PPF1_MAGIC)) {
        version = 1;
        method = PPF1_METHOD;
    } else if (has_magic(head, PPF_MAGIC)) {
        version = 2;
        method = PPF_METHOD;
    } else if (has_magic(head, PPF3_MAGIC)) {
        version = 3;
        method = PPF3_METHOD;
    } else {
        return false;
    }
    return true;
}

// The PPF 3.0 fields after the head: image type, block check and undo.
ppf_problem take_ppf3_fields(const std::uint8_t* head, std::uint64_t size, ppf_facts& facts) {
    facts.image_type = head[PPF3_IMAGE_TYPE_AT];
    constexpr std::size_t FLAGS[] = {PPF3_BLOCK_CHECK_AT, PPF3_UNDO_AT};
    const auto* bad = std::find_if(std::begin(FLAGS), std::end(FLAGS), [head](std::size_t at) {
        return head[at] != PPF3_FLAG_OFF && head[at] != PPF3_FLAG_ON;
    });
    if (bad != std::end(FLAGS)) return problem_at(facts, ppf_problem::bad_flag, *bad, head[*bad]);
    facts.block_check = head[PPF3_BLOCK_CHECK_AT] == PPF3_FLAG_ON;
    facts.undo = head[PPF3_UNDO_AT] == PPF3_FLAG_ON;
    facts.records = record_form{PPF3_RECORD_OFFSET_LEN, facts.undo};
    facts.records_at = PPF3_HEAD_LEN;
    if (!facts.block_check) return ppf_problem::none;
    if (!ppf3_check_block_at(facts.image_type, facts.check_block_at))
        return problem_at(facts, ppf_problem::unknown_image_type, PPF3_IMAGE_TYPE_AT, facts.image_type);
    if (size < PPF3_CHECK_BLOCK_AT + CHECK_BLOCK_LEN) return ppf_problem::too_short;
    facts.has_check_block = true;
    std::memcpy(facts.check_block, head + PPF3_CHECK_BLOCK_AT, CHECK_BLOCK_LEN);
    facts.records_at = PPF3_CHECK_BLOCK_AT + CHECK_BLOCK_LEN;
    return ppf_problem::none;
}

ppf_problem take_version_fields(const std::uint8_t* head, std::uint64_t size, ppf_facts& facts) {
    switch (facts.version) {
    case 1: facts.records_at = PPF1_RECORDS_AT; return ppf_problem::none;
    case 2:
        if (size < HEADER_LEN) return ppf_problem::too_short;
        facts.has_image_size = true;
        facts.image_size = static_cast<std::uint32_t>(get_le(head + IMAGE_SIZE_AT, IMAGE_SIZE_LEN));
        facts.has_check_block = true;
        std::memcpy(facts.check_block, head + PPF2_CHECK_BLOCK_AT, CHECK_BLOCK_LEN);
        facts.records_at = HEADER_LEN;
        return ppf_problem::none;
    default:
        if (size < PPF3_HEAD_LEN) return ppf_problem::too_short;
        return take_ppf3_fields(head, size, facts);
    }
}

// The text's length: the block without the zero byte that ends it.
void take_trailer(ppf_facts& facts, std::uint64_t start, std::uint64_t len, std::size_t width,
                  std::uint8_t last) {
    facts.has_trailer = true;
    facts.diz_at = start + DIZ_BEGIN_LEN;
    facts.diz_len = len;
    facts.diz_text_len = len > 0 && last == 0 ? len - 1 : len;
    facts.diz_length_len = width;
    facts.records_end = start;
}

// A trailer whose length field is wrong: its text is taken from the last
// begin marker before the end marker, if one lies close enough.
void take_damaged_trailer(ppf_bytes& bytes, ppf_facts& facts, std::uint64_t end_at, std::uint64_t field) {
    facts.trailer_damaged = true;
    facts.trailer_length_field = field;
    facts.records_end = end_at;
    constexpr std::size_t WINDOW = DIZ_MAX + 1 + DIZ_BEGIN_LEN;
    std::uint8_t window[WINDOW];
    const std::uint64_t room = end_at - facts.records_at;
    const std::size_t len = room < WINDOW ? static_cast<std::size_t>(room) : WINDOW;
    const std::uint64_t from = end_at - len;
    if (len < DIZ_BEGIN_LEN || !bytes.read_at(from, window, len)) return;
    for (std::size_t at = len - DIZ_BEGIN_LEN + 1; at-- > 0;) {
        if (std::memcmp(window + at, DIZ_BEGIN, DIZ_BEGIN_LEN) != 0) continue;
        const std::size_t text = len - at - DIZ_BEGIN_LEN;
        take_trailer(facts, from + at, text, facts.diz_length_len, text > 0 ? window[len - 1] : 1);
        return;
    }
}

// The trailer, from the patch's end: its length field, the end marker just
// before it, and the begin marker where the length puts it. Anything else
// there is records; an end marker and length with no begin marker where it
// puts one is a damaged trailer.
void find_trailer(ppf_bytes& bytes, ppf_facts& facts) {
    const std::size_t width = facts.version == 3 ? PPF3_DIZ_LENGTH_LEN : DIZ_LENGTH_LEN;
    const std::uint64_t size = bytes.size();
    const std::uint64_t frame = DIZ_BEGIN_LEN + DIZ_END_LEN + width;
    if (size < facts.records_at + frame) return;
    // The text's last byte, the end marker and the length field.
    std::uint8_t tail[1 + DIZ_END_LEN + DIZ_LENGTH_LEN];
    if (!bytes.read_at(size - DIZ_END_LEN - width - 1, tail, 1 + DIZ_END_LEN + width)) return;
    if (std::memcmp(tail + 1, DIZ_END, DIZ_END_LEN) != 0) return;
    const std::uint64_t len = get_le(tail + 1 + DIZ_END_LEN, width);
    const std::uint64_t end_at = size - DIZ_END_LEN - width;
    std::uint8_t begin[DIZ_BEGIN_LEN];
    const bool placed = len <= size - facts.records_at - frame &&
                        bytes.read_at(size - frame - len, begin, DIZ_BEGIN_LEN) &&
                        std::memcmp(begin, DIZ_BEGIN, DIZ_BEGIN_LEN) == 0;
    facts.diz_length_len = width;
    if (placed) {
        take_trailer(facts, size - frame - len, len, width, tail[0]);
    } else {
        take_damaged_trailer(bytes, facts, end_at, len);
    }
}

}  // namespace

ppf_problem read_ppf_header(ppf_bytes& bytes, ppf_facts& facts) {
    facts = ppf_facts{};
    const std::uint64_t size = bytes.size();
    std::uint8_t head[HEADER_LEN] = {};
    const std::size_t got = size < HEADER_LEN ? static_cast<std::size_t>(size) : HEADER_LEN;
    if (!bytes.read_at(0, head, got)) return ppf_problem::unreadable;
    std::uint8_t method = 0;
    if (size < MAGIC_LEN || !version_of(head, facts.version, method)) return ppf_problem::unknown_magic;
    if (size < COMMON_HEAD_LEN) return ppf_problem::too_short;
    facts.method = head[METHOD_AT];
    if (facts.method != method)
        return problem_at(facts, ppf_problem::method_mismatch, METHOD_AT, facts.method);
    std::memcpy(facts.description, head + DESC_AT, DESC_LEN);
    const ppf_problem fields = take_version_fields(head, size, facts);
    if (fields != ppf_problem::none) return fields;
    facts.records_end = size;
    if (facts.version != 1) find_trailer(bytes, facts);
    return ppf_problem::none;
}

void ppf_records::restart(std::uint64_t at) {
    at_ = at;
    problem_ = ppf_problem::none;
}

// Reading on from the window fills it whole; a record elsewhere, as
// records taken by offset come, fills a small window that ends with it when
// it lies before the window, so records taken back to front share it.
bool ppf_records::take(std::uint64_t at, std::size_t n) {
    if (at >= start_ && at + n <= start_ + len_) return true;
    const bool elsewhere = len_ > 0 && (at < start_ || at > start_ + len_);
    const std::size_t want = elsewhere ? JUMP_LEN : BUFFER_LEN;
    std::uint64_t from = at;
    if (len_ > 0 && at < start_) {
        // Room for the longest record at at, and the records before it.
        const std::uint64_t end =
            std::min(at + std::max(n, facts_.records.len(CHUNK_LEN)), facts_.records_end);
        from = std::max(facts_.records_at, end > want ? end - want : 0);
    }
    const std::uint64_t left = facts_.records_end - from;
    const std::size_t len = left < want ? static_cast<std::size_t>(left) : want;
    if (!bytes_.read_at(from, buffer_, len)) {
        len_ = 0;
        problem_ = ppf_problem::unreadable;
        problem_at_ = at;
        return false;
    }
    start_ = from;
    len_ = len;
    return true;
}

bool ppf_records::next(ppf_record& r) {
    if (problem_ != ppf_problem::none || at_ >= facts_.records_end) return false;
    const std::uint64_t left = facts_.records_end - at_;
    const record_form form = facts_.records;
    if (left < form.head_len() || !take(at_, form.head_len())) {
        if (problem_ == ppf_problem::none) problem_ = ppf_problem::record_cut_short;
        problem_at_ = at_;
        return false;
    }
    const std::uint8_t* head = buffer_ + (at_ - start_);
    const std::size_t len = head[form.offset_len];
    if (left < form.len(len)) {
        problem_ = ppf_problem::record_cut_short;
        problem_at_ = at_;
        return false;
    }
    if (!take(at_, form.len(len))) return false;
    const std::uint8_t* record = buffer_ + (at_ - start_);
    r.at = at_;
    r.offset = get_le(record, form.offset_len);
    r.len = len;
    r.data = record + form.head_len();
    r.old = form.undo ? r.data + len : nullptr;
    r.damaged = !record_end_fits(r.offset, len);
    at_ += form.len(len);
    return true;
}

std::size_t read_diz_text(ppf_bytes& bytes, const ppf_facts& facts, std::uint8_t* out, std::size_t n) {
    if (!facts.has_trailer) return 0;
    const std::size_t len = facts.diz_len < n ? static_cast<std::size_t>(facts.diz_len) : n;
    return bytes.read_at(facts.diz_at, out, len) ? len : 0;
}
