// The output drive and subdirectory blocks (@GetOutDrive ... @EndOutDrive and
// @GetSubdir ... @EndSubdir; parsers get_out_drive and get_subdir) and the
// disk-type question (ask_disk_type), all declared in script/compile.h.
#pragma once

// Normalises an answer of the subdirectory prompt in place (a buffer of size
// bytes, size > 3; a longer answer is cut to size - 3 characters): upper
// case, "\" for an empty answer, no blanks around it, and a backslash at
// both ends.
void normalise_subdir(char* text, int size);
