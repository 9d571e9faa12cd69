// Any bytes as a patch must read without a crash or a read outside them: a
// header that reads places its records and trailer inside the patch, every
// record lies whole between the records' start and end, one after another,
// and a record is damaged exactly when its bytes would pass 2^63 - 1.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz_bytes.h"
#include "patch/ppf_reader.h"

namespace {

ppf_facts facts;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_bytes bytes(data, size);
    if (read_ppf_header(bytes, facts) != ppf_problem::none) return 0;
    check(facts.version >= 1 && facts.version <= 3);
    check(facts.records_at <= facts.records_end && facts.records_end <= size);
    if (facts.has_trailer) {
        check(facts.diz_at >= facts.records_end && facts.diz_at + facts.diz_len <= size);
        check(facts.diz_text_len <= facts.diz_len);
        std::uint8_t text[64];
        check(read_diz_text(bytes, facts, text, sizeof text) <= sizeof text);
    }
    check(!facts.trailer_damaged || facts.version != 1);
    const auto records = std::make_unique<ppf_records>(bytes, facts);
    std::uint64_t at = facts.records_at;
    for (ppf_record r{}; records->next(r);) {
        check(r.at == at && r.len <= CHUNK_LEN);
        at += facts.records.len(r.len);
        check(at <= facts.records_end);
        check(r.damaged == !record_end_fits(r.offset, r.len));
        check((r.old != nullptr) == facts.undo);
        if (r.len > 0) check(r.data[0] == data[r.at + facts.records.head_len()]);
    }
    if (records->problem() == ppf_problem::none) check(at == facts.records_end);
    return 0;
}
