// The value prompts @GetInteger ... @EndInteger and @GetString ...
// @EndString (parsers get_integer and get_string, declared in
// script/compile.h), and the anchoring of the prompt box that they share with
// the subdirectory prompt.
#pragma once

// Edits buffer in the prompt box placed at local_window when it is set (the
// box's previous anchor is put back afterwards), else below the cursor.
// Esc on the empty field ends the run with "Execution terminated.". `name`
// is what an answer file answers the prompt by (prompt_edit).
void prompt_value(const char* title, char* buffer, int max_length, int mode, const char* name);
