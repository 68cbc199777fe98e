// Host side of the console: the terminal and headless backends, key scripts
// and the screen log. The host's main calls these around the installer run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One step of a key script: a key (BIOS AX: scan code high, character low),
// a Ctrl-Break, or a medium change. A key or break goes only to a blocking
// key read, unless it is typed ahead ({AHEAD} before it): then the keyboard
// status check sees it too.
struct key_event {
  enum kind_t { KEY, BREAK, MEDIA } kind;
  uint16_t key;        // KEY
  char drive;          // MEDIA: drive letter
  int medium;          // MEDIA: 1-based medium number
  bool ahead = false;  // KEY, BREAK: typed ahead
};

// Parses SendKeys-style notation. On error returns false with a message
// naming what is wrong (for example: unknown key name "{FOO}"); a key name
// longer than 40 bytes is quoted cut short, with its length.
bool keyscript_parse(const std::string& text, std::vector<key_event>* out, std::string* error);

// One part of a key script, in the order given: the text of a --keys
// option, or the contents of a --keys-file.
struct keyscript_source {
  std::string text;
  std::string file;  // the file's name as given; empty for --keys TEXT
};

// Parses the parts as one key script (an {AHEAD} at the end of one part
// types the first key of the next ahead; a brace does not run on into the
// next part). An error names where it is: "FILE:LINE: " for a file,
// "--keys:COLUMN: " (characters from 1) for the text of the option.
bool keyscript_parse(const std::vector<keyscript_source>& sources, std::vector<key_event>* out, std::string* error);

struct console_options {
  bool headless = false;
  bool have_keys = false;          // --keys / --keys-file given
  std::vector<key_event> keys;     // the parsed script
  std::string screen_log;          // --screen-log FILE, empty for none
  bool auto_media = false;         // --auto-media: disk requests need no key
  bool quiet = false;              // headless without progress line and summary
  bool dry_run = false;            // --dry-run: the summary says nothing was kept
};

// Starts the console backend. Returns false with a one-line message (for
// example when there is no terminal and --headless was not given); the host
// then exits with status 2.
bool console_host_start(const console_options& options, std::string* error);

// Ends the run's console: writes the final snapshot ("exit S") to the screen
// log, restores the terminal and replays buffered standard-stream text.
void console_host_finish(int status);

// A small built-in console demo (--console-test) for trying the terminal.
int console_demo();
