// The description typed at the terminal, keystroke by keystroke, into the
// run's header.
#pragma once

#include "patch/outcome.h"

// The keystroke loop that fills header.description.
outcome read_description();

// Shows the prompt, then reads the description.
outcome ask_description();
