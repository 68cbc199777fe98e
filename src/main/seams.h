// The interfaces through which the lower installer folders reach the higher
// ones, filled in at start-up: the error window and script line of error
// reports, what terminate_run does before the exit, the codec's file access,
// and the script's part in an immediate-mode installation. setload_main
// calls it first; so do tests and tools that run installer code without it.
#pragma once

void install_seams();
