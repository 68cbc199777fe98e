// The output drive and subdirectory blocks (@GetOutDrive ... @EndOutDrive and
// @GetSubdir ... @EndSubdir; parsers get_out_drive and get_subdir) and the
// disk-type question (ask_disk_type), all declared in script/compile.h.
#pragma once

#include <cstdint>

struct run_state;
struct var_rec;

// What the items of @GetOutDrive (@Prompt, dropped; @Suppress LETTER) and
// @GetSubdir (@Prompt = "text", @Default = "dir", in upper case) hand over
// once read: the installer builds its menu and prompt, setload-lib check
// keeps nothing. The texts are the reader's.
struct place_actions {
  void (*suppress)(void* context, char letter);
  void (*prompt)(void* context, const char* text);
  void (*default_dir)(void* context, const char* text);
};

// The variable the block sets when one is named right after its keyword
// (block TK_GETOUTDRIVE: a drive variable; TK_GETSUBDIR: a directory
// variable), else null; a keyword there is read again as an item. With
// echo, the blanks after the keyword go to the console.
var_rec* place_target(int handle, run_state* rs, int16_t block, bool echo);
// Reads the item that token t opens when it is one of the block's own and
// hands it to the actions. False for any other token, of which nothing is
// read.
bool place_statement(int handle, run_state* rs, int16_t block, int16_t t, const place_actions* a,
                     void* context);

// Normalises an answer of the subdirectory prompt in place (a buffer of size
// bytes, size > 3; a longer answer is cut to size - 3 characters): upper
// case, "\" for an empty answer, no blanks around it, and a backslash at
// both ends.
void normalise_subdir(char* text, int size);
