// What a run may write over: only a file of the kind it writes, so a name
// given in the wrong place never costs a disc image or a cue sheet.
#pragma once

#include "engine/endings.h"

enum class written_kind {
    patch,      // a PPF patch: an existing file must start with "PPF"
    raw_image,  // the image --apply and --undo write: whole 2352-byte sectors, no patch, no cue sheet
};

// ending::completed when name may be written as that kind: nothing has the
// name, it is no regular file (written directly, as a device is), it is
// empty, or it already is a file of that kind. Otherwise the ending that
// refuses it, naming it, before anything is written.
ending may_replace(const char* name, written_kind kind);
