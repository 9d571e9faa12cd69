// Signals that end, stop or resume the run. An ending signal restores the
// terminal, drops keys typed ahead for the run, removes an unfinished patch
// and then ends the process by that same signal. A stop leaves the terminal
// in its usual mode; on resuming, keystroke mode comes back and the waiting
// prompt is printed again. Signals ignored at start stay ignored.
#pragma once

void watch_signals();

// Around a switch of the terminal's mode and the flag that records it, so no
// ending signal falls between them.
void hold_ending_signals();
void release_ending_signals();
// True when an ending signal came while they were held: it ends the run
// once they are released.
bool ending_signal_held();
