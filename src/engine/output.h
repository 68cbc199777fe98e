// Output files: opening an entry's output under its overwrite rule
// (@Overwrite, @AskOverwrite, @NoOverwrite) or for appending, after making
// sure the right removable output disk is in its drive.
//
// Every output file is staged: it takes its name only at end_output, once it
// is complete and verified, so the old file of that name (or its absence)
// stays on the medium until then, and a run that ends early leaves no
// partial file under the name. An append writes a staged copy of the old
// file with the new data after it.
#pragma once

#include <cstdint>

struct run_state;
struct file_rec;

// How the entry's data comes: plain data written through the staging buffer
// (announced with "Writing: %s"; appending needs an existing file), or a
// decoded member (announced by the decoder's own line; appending to a
// missing file creates it).
enum out_kind { OUT_PLAIN, OUT_DECODED };

// An open handle positioned for writing, or -1 when the entry is skipped
// (FILE_SKIP is then set). A continuation of a partly written file reopens
// the staged file. *append_start, when given, receives the offset at which
// the entry's own data begins (the old file's size when appending, else 0).
int s_open_out(run_state* rs, file_rec* f, out_kind kind, uint32_t* append_start);

// The written file at path is finished: it takes its name, unless the entry
// was skipped after all (FILE_SKIP: the damage question), when it is dropped
// and the old file stays as it was.
void end_output(const file_rec* f, const char* path);
