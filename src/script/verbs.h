// Verbs of the script language: file and directory verbs, @Abort, label
// definitions, and the screen items of text blocks (display mode).
#pragma once

#include <cstdint>

struct run_state;

// Paths handled by the verbs are at most this long (terminator included).
constexpr unsigned VERB_PATH = 150;

// A verb as read from the script, its arguments checked: the paths in upper
// case (@ChMod's attributes, @Copy's and @Rename's target in second), the
// letter of @ChDrive, the drive of @GetCwd when one was given.
struct verb_call {
  int16_t verb;
  char path[VERB_PATH];
  char second[VERB_PATH];
  int letter;
  int32_t drive;
  bool drive_given;
};

// What a verb hands over: the installer carries it out, setload-lib check
// does nothing. if_statement takes a keyword where @ChDrive expects its
// drive (the @If family; false for any other).
struct verb_actions {
  void (*run)(run_state* rs, verb_call* call);
  bool (*if_statement)(int handle, run_state* rs, int16_t tok);
};

// Reads the verb that token tok opens (the file and directory verbs,
// @Abort, and in display mode @Cls, @@, @Pause and @GetCwd) with its
// arguments and hands it to the actions. False for any other token, of
// which nothing is read.
bool verb_statement(int handle, run_state* rs, int16_t tok, bool display, const verb_actions* a);

// Carries out the keyword just read. display: the item stands in a block that
// shows raw text. True when handled; false when the caller must try the @If
// family and then report the token.
bool execute_verb(int handle, run_state* rs, int16_t tok, bool display);

// Defines the label named by token_text at the reader's position unless a
// label of that name exists; block is the token recorded in it.
void define_label(int handle, run_state* rs, int16_t block);
