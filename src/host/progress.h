// What a headless run tells on standard error while it works and when it
// ends: one progress line, rewritten in place, when standard error is a
// terminal (the disk the files come from, the file being written, the bytes
// written), and a one-line summary at the end (files written, bytes, the
// directory they went to, seconds). Both come from what the journal sees of
// the drives, so they count what the run really wrote; --quiet turns them
// off. Nothing goes to standard output.
#pragma once

struct progress_options {
  bool line = false;     // the progress line (standard error is a terminal)
  bool summary = false;  // the summary at the end
  bool dry_run = false;  // the summary says that nothing was kept
};

// Starts observing the drives' changes (the journal must be over every
// drive: journal_run_start does that when progress_wanted).
void progress_start(const progress_options& options);
// True while progress or a summary is being kept.
bool progress_active();
// Takes the progress line off standard error before another line is
// written there; the next change draws it again.
void progress_clear_line();
// The run is over and its files took their names: clears the progress line
// and writes the summary.
void progress_finish();
