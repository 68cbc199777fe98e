// Literal readers: expected fixed text, bounded numbers, quoted strings with
// escapes and variable substitution, unquoted file names, and the argument
// lists of built-in function calls.
#pragma once

#include <cstdint>
#include <initializer_list>

struct run_state;

// Skips blanks and reads text character by character; a difference is
// reported as "\"text\" expected but not found".
void expect_literal(int handle, const char* text);
// A decimal number with optional '-' and K (x1024) or M (x1024000) suffix,
// checked against min and max (what names it in the messages). Returns -1 at
// once when the digits end at the end of the file. Also left in token_value.
int32_t read_number(int handle, const char* what, int32_t min, int32_t max);
// A quoted string, expanded; a permanent copy the caller releases.
char* get_str(int handle, run_state* rs);
// An unquoted file name, expanded; a permanent copy the caller releases.
char* get_fname(run_state* rs, int handle);

// Argument kinds of call_args.
enum : int16_t {
  ARG_END = -1,      // optional end marker
  ARG_OPTIONAL = 0,  // the following arguments may be left out (no dest)
  ARG_CHAR = 1,      // uint8_t*: a character, or a @Drive / @Byte variable
  ARG_WORD = 2,      // uint16_t*: integer expression 0-65535
  ARG_STRING = 5,    // char**: quoted string or @QString variable (caller frees)
  ARG_LONG = 7,      // int32_t*: integer expression
};

struct arg_spec {
  int16_t kind;
  void* dest;
};

// Reads "(" arguments ")" for the function named by token_text; returns the
// number of arguments given. Destinations of left-out arguments are unchanged.
int call_args(run_state* rs, int handle, std::initializer_list<arg_spec> specs);
