// Reading a PPF 1.0, 2.0 or 3.0 patch: its header, its records one at a time
// and its file_id.diz trailer, over any source of the patch's bytes. Reads
// in fixed buffers, holds no more of the patch than one buffer, and never
// prints.
#pragma once

#include <cstddef>
#include <cstdint>

#include "patch/ppf_bytes.h"
#include "patch/ppf_layout.h"

enum class ppf_problem {
    none,
    unreadable,          // the bytes could not be read
    too_short,           // shorter than its version's header
    unknown_magic,       // no "PPF10", "PPF20" or "PPF30"
    method_mismatch,     // the method byte names another version than the magic
    bad_flag,            // a PPF 3.0 block check or undo byte other than 0 or 1
    unknown_image_type,  // a PPF 3.0 image type other than BIN or GI, with the block check on
    record_cut_short,    // a record ends past the records' end
};

struct ppf_facts {
    int version = 0;  // 1, 2 or 3
    std::uint8_t method = 0;
    std::uint8_t description[DESC_LEN]{};
    bool has_image_size = false;  // PPF 2.0
    std::uint32_t image_size = 0;
    std::uint8_t image_type = 0;  // PPF 3.0
    bool block_check = false;
    bool undo = false;
    bool has_check_block = false;                   // PPF 2.0 always, PPF 3.0 with the block check
    std::uint64_t check_block_at = CHECK_BLOCK_AT;  // where it lies in the image
    std::uint8_t check_block[CHECK_BLOCK_LEN]{};
    record_form records{RECORD_OFFSET_LEN, false};
    std::uint64_t records_at = 0;  // the records fill [records_at, records_end)
    std::uint64_t records_end = 0;
    bool has_trailer = false;
    std::uint64_t diz_at = 0;  // the text block, in the patch
    std::uint64_t diz_len = 0;
    std::uint64_t diz_text_len = 0;  // the text: the block without the zero byte that ends it
    std::size_t diz_length_len = 0;  // the width of its length field
    // The patch ends in an end marker and a length field, but that length
    // puts no begin marker before the text: the records end at the last
    // begin marker found before the end marker, else at the end marker.
    bool trailer_damaged = false;
    std::uint64_t trailer_length_field = 0;
    // What a problem is about: the byte it was found at, and the value read.
    std::uint64_t problem_at = 0;
    std::uint64_t problem_value = 0;
};

// Reads the header and finds the trailer; records are read by ppf_records.
ppf_problem read_ppf_header(ppf_bytes& bytes, ppf_facts& facts);

struct ppf_record {
    std::uint64_t at;      // where the record starts in the patch
    std::uint64_t offset;  // in the image
    std::size_t len;
    const std::uint8_t* data;  // len bytes
    const std::uint8_t* old;   // len bytes of undo data, or nullptr
    bool damaged;              // its bytes would pass the largest file offset
};

// The records in patch order. The pointers of a record stay valid until
// the next call.
class ppf_records {
public:
    static constexpr std::size_t BUFFER_LEN = std::size_t{64} * 1024;
    static constexpr std::size_t JUMP_LEN = std::size_t{4} * 1024;  // for a record away from the window

    ppf_records(ppf_bytes& bytes, const ppf_facts& facts) : bytes_(bytes), facts_(facts) {
        restart(facts.records_at);
    }
    // Goes on from a record's start (ppf_record::at).
    void restart(std::uint64_t at);
    // The next record; false at the records' end or on a problem.
    bool next(ppf_record& r);
    ppf_problem problem() const { return problem_; }
    std::uint64_t problem_at() const { return problem_at_; }

private:
    bool take(std::uint64_t at, std::size_t n);

    ppf_bytes& bytes_;
    const ppf_facts& facts_;
    std::uint64_t at_ = 0;
    std::uint64_t start_ = 0;  // the buffer holds [start_, start_ + len_)
    std::size_t len_ = 0;
    ppf_problem problem_ = ppf_problem::none;
    std::uint64_t problem_at_ = 0;
    std::uint8_t buffer_[BUFFER_LEN]{};
};

// Up to n bytes of the trailer's text block into out; how many were read.
std::size_t read_diz_text(ppf_bytes& bytes, const ppf_facts& facts, std::uint8_t* out, std::size_t n);
