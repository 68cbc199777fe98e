// What happens on the machine that a program watching the run wants to know
// (the host's --events and --manifest): a question waits, an answer is
// given, a disk goes into a drive, a window reports an error, the machine
// tells the person something. The machine layer raises them; the host
// installs the one observer.
#pragma once

#include <string>

enum machine_event_kind { MEV_QUESTION, MEV_ANSWER, MEV_MEDIUM, MEV_REPORT, MEV_MESSAGE };

struct machine_event {
  machine_event_kind kind;
  std::string name;    // question or answer name (code page 437); "" when it has none
  std::string text;    // question text, answer value, report or message (code page 437 / UTF-8)
  std::string source;  // answer: "file" (the answer file) or "typed"
  char drive = 0;      // medium: the drive letter
  int medium = 0;      // medium: 1-based, 0 for none
};

void machine_events_set_observer(void (*observer)(const machine_event&));
void machine_event_raise(const machine_event& e);
