// Where the records of the installation description come from in the
// script, so that errors about them can name the script file and line.
#pragma once

#include <cstdint>

struct run_state;

// Stamps a record with the script being read (its file name without drive
// and directory, a string kept for the whole run) and the reader's current
// line. Before any script is open the file is null.
void stamp_source(run_state* rs, const char** file, uint32_t* line);
