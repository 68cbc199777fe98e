// SIGINT, SIGTERM and SIGHUP ask a run to end in order: the first one only
// sets the machine's stop request, which the next DOS or BIOS call or key
// wait turns into the end of the run, so the installer's exit list (screen,
// memory, roll-back of half-made changes) runs as on any other end. A second
// one ends the process at once, putting the terminal back first.
#pragma once

void stop_signals_install();
void stop_signals_remove();

// After the run: when a signal stopped it, says so on standard error and
// ends the process by that signal's default action, as a caller expects of
// a program that was killed. Returns when no signal stopped the run.
void stop_signals_finish();
