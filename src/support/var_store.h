// The variable store: script variables, built-in variables and functions,
// and labels, in one list reached from run_state (in the order of
// insertion) with a hash index by name beside it.
#pragma once

#include <cstdint>

struct run_state;
struct var_rec;

// Variable types.
enum : uint16_t {
  VT_PROC = 1,  // a built-in used as a statement; no value
  VT_INTEGER = 2,
  VT_STRING = 3,
  VT_DIR = 4,
  VT_DRIVE = 5,
  VT_LABEL = 6,
  VT_BYTE = 7,
};

// Variable flags.
enum : uint8_t {
  VF_COMPUTED = 0x01,  // the handler runs at every lookup with refresh
  VF_READONLY = 0x02,  // assignment refused
  VF_SIMULATE = 0x04,  // read-only, but assignable while SIMULATE is nonzero
};

// Computes a built-in's value or performs the function; may read the
// function's arguments from the script (call_args) and leaves its result in
// the record.
using var_handler = void (*)(run_state* rs, int handle, var_rec* var);

struct var_rec {
  uint16_t type;
  char* name;          // permanent copy, upper case
  int32_t value;       // integer value; for a label the script position
  uint8_t byte_value;  // drive letter / byte value; for a label its block token
  uint32_t label_line;
  int32_t label_budget;
  char* text_value;  // string or directory text (owned), or null
  var_handler handler;
  uint8_t var_flags;
  var_rec* next;
  var_rec* hash_next;  // next record of the same hash bucket (index only)
};

// Appends a new record with an upper-case copy of name. An older record of
// the same name stays the one that lookups find.
var_rec* insert_var(run_state* rs, const char* name, uint16_t type, uint8_t flags);
// insert_var with VF_COMPUTED | VF_READONLY and the handler stored.
var_rec* insert_func(run_state* rs, const char* name, uint16_t type, var_handler handler);
// Converts name to upper case in place; the first record of that name or null.
var_rec* find_var(run_state* rs, char* name);
// find_var, then runs the handler of a computed variable.
var_rec* lookup_var(run_state* rs, int handle, char* name);
// find_var without refresh; a missing variable ends the run.
var_rec* need_var(run_state* rs, const char* name);
// Removes and frees every label (VT_LABEL record).
void drop_labels(run_state* rs);
