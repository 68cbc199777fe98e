// The @DefineProject block: product name, version, output drive and
// subdirectory, default groups, verification, terse mode and the space the
// project requires.
#pragma once

struct run_state;

// Parses the items after @DefineProject up to @EndProject.
void get_project(int handle, run_state* rs);
