#include "support/ppf_reader.h"

namespace {

constexpr std::size_t HEADER = 1084;
constexpr std::size_t CHECK_AT = 0x9320;
const std::string BEGIN = "@BEGIN_FILE_ID.DIZ";
const std::string END = "@END_FILE_ID.DIZ";

// The trailer is found from the end of the file: its last four bytes give
// the text block's length, which places both markers.
std::size_t trailer_start(const std::string& b, ppf_patch& patch) {
    if (b.size() < HEADER + BEGIN.size() + END.size() + 4) return b.size();
    const std::uint32_t len = read_le32(b, b.size() - 4);
    const std::size_t tail = BEGIN.size() + std::size_t{len} + END.size() + 4;
    if (len == 0 || tail > b.size() - HEADER) return b.size();
    const std::size_t start = b.size() - tail;
    if (b.compare(start, BEGIN.size(), BEGIN) != 0) return b.size();
    if (b.compare(b.size() - 4 - END.size(), END.size(), END) != 0) return b.size();
    patch.has_trailer = true;
    patch.diz_length = len;
    patch.diz_block = b.substr(start + BEGIN.size(), len);
    return start;
}

}  // namespace

std::uint32_t read_le32(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return v;
}

bool parse_ppf(const std::string& b, ppf_patch& patch, std::string& error) {
    if (b.size() < HEADER) {
        error = "shorter than the header";
        return false;
    }
    patch.magic = b.substr(0, 5);
    patch.method = static_cast<unsigned char>(b[5]);
    patch.description = b.substr(6, 50);
    patch.image_size = read_le32(b, 56);
    patch.check_block = b.substr(60, 1024);
    const std::size_t end = trailer_start(b, patch);
    std::size_t at = HEADER;
    while (at < end) {
        if (end - at < 5) {
            error = "a record is cut off at " + std::to_string(at);
            return false;
        }
        const std::size_t len = static_cast<unsigned char>(b[at + 4]);
        if (end - at - 5 < len) {
            error = "record data is cut off at " + std::to_string(at);
            return false;
        }
        patch.records.push_back({read_le32(b, at), b.substr(at + 5, len)});
        at += 5 + len;
    }
    return true;
}

bool apply_ppf(const ppf_patch& patch, std::string& image, bool check_block, std::string& error) {
    if (patch.magic != "PPF20") {
        error = "not a PPF 2.0 patch";
        return false;
    }
    if (check_block && image.compare(CHECK_AT, 1024, patch.check_block) != 0) {
        error = "the check block does not match the image";
        return false;
    }
    for (const ppf_record& r : patch.records) {
        if (std::size_t{r.offset} + r.data.size() > image.size()) {
            error = "a record reaches past the image at " + std::to_string(r.offset);
            return false;
        }
        image.replace(r.offset, r.data.size(), r.data);
    }
    return true;
}
