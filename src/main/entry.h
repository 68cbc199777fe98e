// The installer's program entry, called by the host with the DOS command line
// (argument 0 is the DOS path the program was started as). Returns the exit
// status, or ends through rt_exit().
#pragma once

int setload_main(int argc, char** argv);

// The full name of SETLOAD.DAT beside the running program (set by the entry).
extern char* startup_path;
