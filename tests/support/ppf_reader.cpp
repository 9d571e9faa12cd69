/*
 * Parses a whole PPF patch from a string, and applies or undoes its records on an image held in
 * another string. parse_ppf reads the header, then looks for the trailer from the end, because the
 * records carry no count and must exactly fill the space between. Failures found by these checks
 * return false with a text in error. Work is done record by record, so a failure can leave the
 * earlier records already stored or written.
 */
#include "support/ppf_reader.h"

namespace {

const std::string BEGIN = "@BEGIN_FILE_ID.DIZ";
const std::string END = "@END_FILE_ID.DIZ";

std::uint64_t read_le(const std::string& b, std::size_t at, int width) {
    std::uint64_t v = 0;
    // Runs from the highest byte down, so the bytes 34 12 give 0x1234. The caller makes sure that
    // at + width stays inside b.
    for (int i = width - 1; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
    return v;
}

// The trailer is found from the end of the file: its last bytes give the
// text block's length, which places both markers.
std::size_t trailer_start(const std::string& b, std::size_t records_at, int width, ppf_patch& patch) {
    const std::size_t w = static_cast<std::size_t>(width);
    // Returning b.size() means no trailer, so the records run to the end of the file. This test
    // also keeps the subtractions below from wrapping.
    if (b.size() < records_at + BEGIN.size() + END.size() + w) return b.size();
    const auto len = static_cast<std::uint32_t>(read_le(b, b.size() - w, width));
    // A 10-byte text with a 2-byte length gives 18 + 10 + 16 + 2 = 46. The length may be stray
    // record data, so patch is left alone until the size and both markers fit.
    const std::size_t tail = BEGIN.size() + std::size_t{len} + END.size() + w;
    if (tail > b.size() - records_at) return b.size();
    const std::size_t start = b.size() - tail;
    if (b.compare(start, BEGIN.size(), BEGIN) != 0) return b.size();
    if (b.compare(b.size() - w - END.size(), END.size(), END) != 0) return b.size();
    patch.has_trailer = true;
    patch.diz_length = len;
    patch.diz_block = b.substr(start + BEGIN.size(), len);
    return start;
}

// The header of each version; where its records start, or 0.
std::size_t parse_header(const std::string& b, ppf_patch& patch, std::string& error) {
    // parse_ppf has already made sure of 60 bytes, enough for the fixed fields; the check block
    // needs its own test against 60 + 1024 = 1084.
    patch.magic = b.substr(0, 5);
    patch.method = static_cast<unsigned char>(b[5]);
    patch.description = b.substr(6, 50);
    if (patch.magic == "PPF10") return 56;
    if (patch.magic == "PPF20") {
        if (b.size() < 1084) return 0;
        patch.image_size = read_le32(b, 56);
        patch.block_check = true;
        patch.check_block = b.substr(60, 1024);
        return 1084;
    }
    if (patch.magic != "PPF30") {
        error = "no PPF magic";
        return 0;
    }
    patch.image_type = static_cast<unsigned char>(b[56]);
    patch.block_check = b[57] != 0;
    patch.undo = b[58] != 0;
    if (!patch.block_check) return 60;
    if (b.size() < 1084) return 0;
    patch.check_block = b.substr(60, 1024);
    return 1084;
}

}  // namespace

std::uint32_t read_le32(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(read_le(bytes, at, 4));
}

// patch should come in fresh: records are appended, and fields such as undo are set only for some
// versions.
bool parse_ppf(const std::string& b, ppf_patch& patch, std::string& error) {
    if (b.size() < 60) {
        error = "shorter than the header";
        return false;
    }
    const std::size_t records_at = parse_header(b, patch, error);
    if (records_at == 0) {
        // parse_header sets a text only for a wrong magic; otherwise its 0 means that the check
        // block is cut off.
        if (error.empty()) error = "shorter than the header";
        return false;
    }
    const bool v3 = patch.magic == "PPF30";
    const int offset_len = v3 ? 8 : 4;
    const std::size_t end =
        patch.magic == "PPF10" ? b.size() : trailer_start(b, records_at, v3 ? 2 : 4, patch);
    const std::size_t head = static_cast<std::size_t>(offset_len) + 1;
    for (std::size_t at = records_at; at < end;) {
        if (end - at < head) {
            error = "a record is cut off at " + std::to_string(at);
            return false;
        }
        const std::size_t len = static_cast<unsigned char>(b[at + head - 1]);
        // With undo, the new bytes are followed by as many old ones: 4 bytes in a PPF30 record
        // take 9 + 4 * 2 = 17. whole is never less than head, so the loop moves on even when len
        // is 0.
        const std::size_t whole = head + len * (patch.undo ? 2 : 1);
        if (end - at < whole) {
            error = "record data is cut off at " + std::to_string(at);
            return false;
        }
        patch.records.push_back({read_le(b, at, offset_len), b.substr(at + head, len),
                                 patch.undo ? b.substr(at + head + len, len) : std::string()});
        at += whole;
    }
    return true;
}

bool apply_ppf(const ppf_patch& patch, std::string& image, bool check_block, std::string& error, bool grow) {
    const std::size_t check_at = patch.magic == "PPF30" && patch.image_type == 1 ? 0x80A0 : 0x9320;
    // compare stops at the image's end, so an image that ends inside the block counts as a
    // mismatch.
    if (check_block && patch.block_check && image.compare(check_at, 1024, patch.check_block) != 0) {
        error = "the check block does not match the image";
        return false;
    }
    // Records are written in file order, so where two overlap the later one wins. If one fails,
    // those before it stay in the image.
    for (const ppf_record& r : patch.records) {
        if (r.offset + r.data.size() > image.size()) {
            if (!grow) {
                error = "a record reaches past the image at " + std::to_string(r.offset);
                return false;
            }
            image.resize(r.offset + r.data.size(), '\0');
        }
        image.replace(r.offset, r.data.size(), r.data);
    }
    return true;
}

bool undo_ppf(const ppf_patch& patch, std::string& image, std::string& error) {
    if (!patch.undo) {
        error = "no undo data";
        return false;
    }
    // Goes backwards so that overlapping records unwind: a byte changed from A to B and then from
    // B to C returns to B, then A, while file order would end at B. The image keeps its size, even
    // if applying the patch made it grow.
    for (auto r = patch.records.rbegin(); r != patch.records.rend(); ++r) {
        if (r->offset + r->old.size() > image.size()) {
            error = "a record reaches past the image at " + std::to_string(r->offset);
            return false;
        }
        image.replace(r->offset, r->old.size(), r->old);
    }
    return true;
}
