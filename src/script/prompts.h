// The value prompts @GetInteger ... @EndInteger and @GetString ...
// @EndString (parsers get_integer and get_string, declared in
// script/compile.h), and the anchoring of the prompt box that they share with
// the subdirectory prompt.
#pragma once

#include <cstdint>

struct run_state;
struct var_rec;

// What the items of @GetInteger and @GetString (@Prompt = "text" and
// @Default = value) hand over once read: the installer fills its prompt,
// setload-lib check keeps nothing. The texts are the reader's; it releases
// them afterwards.
struct value_actions {
  void (*prompt)(void* context, const char* text);
  void (*default_number)(void* context, int32_t value);  // @GetInteger
  void (*default_text)(void* context, const char* text);  // @GetString
};

// The variable named after the block's keyword (block TK_GETINTEGER or
// TK_GETSTRING), of the block's type; with echo, the blanks before it go to
// the console.
var_rec* value_target(int handle, run_state* rs, int16_t block, bool echo);
// Reads the item that token t opens when it is one of the block's own and
// hands it to the actions. False for any other token, of which nothing is
// read.
bool value_statement(int handle, run_state* rs, int16_t block, int16_t t, const value_actions* a,
                     void* context);

// Edits buffer in the prompt box placed at local_window when it is set (the
// box's previous anchor is put back afterwards), else below the cursor.
// Esc on the empty field ends the run with "Execution terminated.". `name`
// is what an answer file answers the prompt by (prompt_edit).
void prompt_value(const char* title, char* buffer, int max_length, int mode, const char* name);
