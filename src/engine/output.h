// Output files: opening an entry's output under its overwrite rule
// (@Overwrite, @AskOverwrite, @NoOverwrite) or for appending, after making
// sure the right removable output disk is in its drive.
#pragma once

struct run_state;
struct file_rec;

// An open handle positioned for writing, or -1 when the entry is skipped
// (FILE_SKIP is then set).
int s_open_out(run_state* rs, file_rec* f);
