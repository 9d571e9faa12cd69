// The Windows console ends the process on Ctrl-C and Ctrl-Break, and when
// its window closes; the handler only removes an unfinished patch first and
// leaves the ending to the system's own handler.
#include <windows.h>

#include "platform/files.h"
#include "platform/out_folder.h"
#include "platform/signals.h"

namespace {

BOOL WINAPI on_console_event(DWORD /*event*/) {
    discard_patch();
    drop_out_file();
    return FALSE;  // the next handler, the system's, ends the process
}

}  // namespace

void watch_signals() { SetConsoleCtrlHandler(on_console_event, TRUE); }

void hold_ending_signals() {}
void release_ending_signals() {}
bool ending_signal_held() { return false; }
