// The @DefineProject block: product name, version, output drive and
// subdirectory, default groups, verification, terse mode and the space the
// project requires.
#pragma once

#include <cstdint>

struct run_state;

// What the items of @DefineProject hand over once read and checked (the
// product's name, version, drive and directory are assignments, read
// apart): the installer keeps them in the run record, setload-lib check
// keeps only the required bytes. end follows the block's closing checks.
struct project_actions {
  void (*groups)(run_state* rs, const char* letters);  // @Group = "letters"
  void (*flag)(run_state* rs, int16_t tok);            // TK_VERIFY or TK_TERSE
  void (*harddisk)(run_state* rs);                     // @Requires @HardDisk
  void (*required_bytes)(run_state* rs, uint32_t bytes);  // @Requires bytes
  void (*end)(run_state* rs);
};

// Reads the item that token t opens when it is one of the block's own
// (@Group, @Verify, @Terse, @Requires, or @EndProject with its checks) and
// hands it to the actions. False for any other token, of which nothing is
// read.
bool project_statement(int handle, run_state* rs, int16_t t, const project_actions* a);

// Parses the items after @DefineProject up to @EndProject.
void get_project(int handle, run_state* rs);
