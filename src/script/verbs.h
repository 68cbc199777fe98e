// Verbs of the script language: file and directory verbs, @Abort, label
// definitions, and the screen items of text blocks (display mode).
#pragma once

#include <cstdint>

struct run_state;

// Carries out the keyword just read. display: the item stands in a block that
// shows raw text. True when handled; false when the caller must try the @If
// family and then report the token.
bool execute_verb(int handle, run_state* rs, int16_t tok, bool display);

// Defines the label named by token_text at the reader's position unless a
// label of that name exists; block is the token recorded in it.
void define_label(int handle, run_state* rs, int16_t block);
