// The Ctrl-Break and critical-error handlers of a run (restore_handlers
// before a program is started by @EXECUTE; install_handlers again if it
// could not start).
#pragma once

void install_handlers();
void restore_handlers();
