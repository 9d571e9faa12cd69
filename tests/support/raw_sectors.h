// 2048-byte ISO sectors as the raw sectors of a disc: sync, BCD header,
// subheader, data, and valid EDC and ECC.
#pragma once

#include <cstdint>

// The raw sector at lba that carries data (2048 bytes). Mode 1, or Mode 2
// Form 1; form2 marks a Mode 2 sector as Form 2 instead, checked by no ECC.
void wrap_sector(const std::uint8_t* data, std::uint32_t lba, bool mode1, std::uint8_t* raw,
                 bool form2 = false);
