// ns a sector of each variant of the EDC and of P and Q that this build
// carries and the running CPU has, separately and together, on Mode 2 Form 1
// sectors of random bytes: bench/check_codes.sh builds and runs it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "disc/check_routines.h"
#include "disc/sector.h"

namespace {

constexpr std::size_t SECTORS = 256;  // 588 KiB: the CPU's caches, as a window of the image is
constexpr int ROUNDS = 21;

std::vector<std::uint8_t> random_sectors() {
    std::mt19937 random(27);
    std::vector<std::uint8_t> image(SECTORS * RAW_SECTOR_LEN);
    for (std::uint8_t& b : image) b = static_cast<std::uint8_t>(random());
    for (std::size_t s = 0; s < SECTORS; ++s) {
        std::uint8_t* raw = image.data() + s * RAW_SECTOR_LEN;
        std::memset(raw, 0xFF, SYNC_LEN);
        raw[0] = raw[SYNC_LEN - 1] = 0;
        raw[MODE_AT] = 2;
        raw[SUBMODE_AT] = raw[SUBMODE_AT + 4] = 0x08;
    }
    return image;
}

// The median over the rounds of one pass over the sectors, in ns a sector.
template <class step>
double ns_a_sector(std::vector<std::uint8_t>& image, step run) {
    std::vector<double> rounds;
    for (int r = 0; r < ROUNDS; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        for (std::size_t s = 0; s < SECTORS; ++s) run(image.data() + s * RAW_SECTOR_LEN);
        const auto t1 = std::chrono::steady_clock::now();
        rounds.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / SECTORS);
    }
    std::sort(rounds.begin(), rounds.end());
    return rounds[rounds.size() / 2];
}

volatile std::uint32_t sink;

double edc_time(std::vector<std::uint8_t>& image, edc_routine edc) {
    return ns_a_sector(
        image, [edc](std::uint8_t* raw) { sink = edc(raw + SUBHEADER_AT, FORM1_EDC_AT - SUBHEADER_AT); });
}

double ecc_time(std::vector<std::uint8_t>& image, ecc_routine ecc) {
    return ns_a_sector(image, [ecc](std::uint8_t* raw) { ecc(raw); });
}

}  // namespace

int main() {
    std::vector<std::uint8_t> image = random_sectors();
    std::printf("ns a sector (Mode 2 Form 1, %zu sectors, median of %d passes)\n", SECTORS, ROUNDS);
    for (const edc_variant& v : edc_variants()) {
        if (v.runs_here)
            std::printf("EDC %-12s %7.0f\n", v.name, edc_time(image, v.run));
        else
            std::printf("EDC %-12s    (this CPU lacks it)\n", v.name);
    }
    for (const ecc_variant& v : ecc_variants()) {
        if (v.runs_here)
            std::printf("ECC %-12s %7.0f\n", v.name, ecc_time(image, v.run));
        else
            std::printf("ECC %-12s    (this CPU lacks it)\n", v.name);
    }
    const double reference = ns_a_sector(image, [](std::uint8_t* raw) {
        sink = edc_reference(raw + SUBHEADER_AT, FORM1_EDC_AT - SUBHEADER_AT);
        ecc_reference(raw);
    });
    const double chosen =
        ns_a_sector(image, [](std::uint8_t* raw) { rebuild_check_codes(raw, sector_layout::mode2_form1); });
    const char* edc_name = "";
    const char* ecc_name = "";
    for (const edc_variant& v : edc_variants()) {
        if (v.run == chosen_edc()) edc_name = v.name;
    }
    for (const ecc_variant& v : ecc_variants()) {
        if (v.run == chosen_ecc()) ecc_name = v.name;
    }
    std::printf("EDC and ECC, portable + portable: %7.0f\n", reference);
    std::printf("EDC and ECC, chosen (%s + %s), as a sector is rebuilt: %7.0f\n", edc_name, ecc_name, chosen);
    return 0;
}
