// The description typed at the terminal, keystroke by keystroke, into the
// run's header.
#pragma once

#include "patch/outcome.h"

// Shows the prompt, then reads the description keystroke by keystroke into
// header.description.
outcome ask_description();
