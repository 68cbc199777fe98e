// What happens on the machine that a program watching the run wants to know
// (the host's --events and --manifest): a question waits, an answer is
// given, a disk goes into a drive, a window reports an error, the machine
// tells the person something. The machine layer raises them; the host's
// observers (the screen log, the events) hear each in the order added.
#pragma once

#include <string>

enum machine_event_kind {
  MEV_QUESTION,    // a question waits: name, text
  MEV_ANSWER,      // a question got its answer: name, text (the value), source
  MEV_DISK_GIVEN,  // the host answered a request for a disk: name (the label, "" for any disk), drive
  MEV_MEDIUM,      // a disk went into a drive: drive, medium
  MEV_REPORT,      // an error, retry or verify window: text
  MEV_MESSAGE,     // the machine's own line to the person: text
};

struct machine_event {
  machine_event_kind kind;
  std::string name;    // question or answer name, or a disk's label (code page 437); "" when none
  std::string text;    // question text, answer value, report or message (code page 437 / UTF-8)
  std::string source;  // answer: "file" (the answer file) or "typed"
  char drive = 0;      // medium: the drive letter
  int medium = 0;      // medium: 1-based, 0 for none
};

void machine_events_observe(void (*observer)(const machine_event&));
void machine_events_unobserve(void (*observer)(const machine_event&));
void machine_event_raise(const machine_event& e);
