// Any bytes as a patch must go through a check's record pass without a
// crash: the counts add up, the sectors marked are the image's own and lie
// under a record, damaged records are counted and passed over, and each
// hazard's first record is one of the patch's.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/check_records.h"
#include "fuzz_bytes.h"

namespace {

ppf_facts facts;

}  // namespace

// The first two bytes give the image's sector count; the rest is the patch.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint32_t sectors = data[0] | std::uint32_t{data[1]} << 8;
    const std::uint64_t image_size = std::uint64_t{sectors} * RAW_SECTOR_LEN;
    fuzz_bytes bytes(data + 2, size - 2);
    if (read_ppf_header(bytes, facts) != ppf_problem::none) return 0;
    const auto pass = std::make_unique<record_pass>();
    pass_records(bytes, facts, image_size, sectors, *pass);
    check(pass->touched.size() == sectors / 8 + 1);
    check(pass->damaged.count <= pass->records);
    check(pass->bytes <= pass->records * CHUNK_LEN);
    for (std::uint32_t s = sectors; s < pass->touched.size() * 8; ++s) check(!pass->touches(s));
    const auto records = std::make_unique<ppf_records>(bytes, facts);
    std::uint64_t seen = 0;
    std::uint64_t damaged = 0;
    for (ppf_record r{}; records->next(r); ++seen) {
        damaged += r.damaged ? 1 : 0;
        if (r.damaged || r.len == 0 || r.offset >= image_size) continue;
        check(pass->touches(static_cast<std::uint32_t>(r.offset / RAW_SECTOR_LEN)));
    }
    check(seen == pass->records && damaged == pass->damaged.count);
    check(pass->cut_short == (records->problem() != ppf_problem::none));
    for (const hazard_seen& h : pass->hazards) {
        check(h.count == 0 || h.first_at < bytes.size() || h.first_at == facts.records_at);
    }
    return 0;
}
