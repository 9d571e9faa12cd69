// Steps that plain and image-aware runs share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "engine/endings.h"
#include "patch/outcome.h"

ending ending_of_outcome(outcome result);

// A file to insert must be a regular file whose size fits the signed
// 32-bit size.
ending measure_new_file(std::FILE* file, std::uint32_t& size);

// True when the patch would replace one of the open inputs or one of the
// files named as inputs (a nullptr name is none).
bool patch_would_overwrite_input(const char* patch, std::FILE* const* inputs, std::size_t count,
                                 const char* const* names, std::size_t name_count);

// A file given for file_id.diz must be a regular file of at most DIZ_MAX
// bytes: checked before the patch is created.
ending check_given_diz(const char* name);

// Closes the patch; it replaces its target only when it is whole, and also
// when the trailer is refused, which keeps the header and records.
ending close_patch(ending how);
