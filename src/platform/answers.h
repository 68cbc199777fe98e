// Named answers to the installer's questions, a machine service like the
// environment: the host fills them from an answer file (--answers), a
// question of the installer asks here first and shows itself only when
// there is no answer, and every answer a question gets, looked up or typed,
// is recorded so that the host can write them out again (--record).
//
// Names are upper case, as the installer names its questions: OUTDRIVE,
// SUBDIR, GROUPS, OPTIONS, @VARIABLE, AUTOEXEC, CONFIG, BOOTDISK,
// OVERWRITE path, DAMAGED, PAUSE and the like. Values are code page 437.
#pragma once

#include <string>
#include <vector>

// ---- the installer's side ------------------------------------------------------

// The value answering NAME, or null when there is none. `offered` is the
// question's own default, the choice it offers first (the entry a prompt
// starts with, the highlighted item of a list, Y or N): with --defaults it
// is the answer when the file has none, and a headless run that ends for
// want of the answer names it, with the answer-file line that gives it.
const char* answer_lookup(const char* name, const char* offered = nullptr);
// True when an answer file is in use (a pause then goes on by itself).
bool answers_in_use();
// The question now waiting on screen for a key: its name when an answer
// could have named it (null otherwise) and its text. A headless run that
// runs out of keys while it waits says so by name.
void answer_asking(const char* name, const char* text);
// The question got its answer (from the file or typed): recorded under its
// name, replacing an earlier answer of that name, and the wait is over.
void answer_given(const char* name, const char* value);
// An answer of the file that the question cannot take: ends the run
// (status 2) with a message naming the answer's line and why.
[[noreturn]] void answer_unfit(const char* name, const char* why);
// A disk the installer asks for in a floppy drive, by its label (null: any
// disk), `blank` when a disk without a DISK.ID will do too. With
// --auto-media the host puts in a medium of that drive that fits and the
// answer is true; false leaves the request on screen for a key.
bool answer_disk(char drive, const char* label, bool blank);

// A drive that the script needs and that the command line does not map
// (`name` the question that wanted it, `letter` the drive, 0 when the
// question offered no drive at all): the host says what to give. The run
// then ends as an error.
void answer_drive_missing(const char* name, char letter);

// ---- the host's side -----------------------------------------------------------

// --defaults: every question the answers do not answer takes its default.
void answers_set_defaults(bool on);
// The default of the question waiting now, as `offered` gave it ("": none).
const std::string& answer_waiting_default();

struct answer_entry {
  std::string name;
  std::string value;
  std::string where;  // "FILE:LINE", for messages
};

// Forgets the answers, the record and the waiting question.
void answers_reset();
// The answers of the file (names already checked).
void answers_install(const std::vector<answer_entry>& entries);
// One more answer, as if the file gave it, without making the answers in
// use (pauses still wait for a key).
void answers_add(const answer_entry& entry);
// Who answers disk requests (--auto-media); null: nobody.
void answers_set_disk_handler(bool (*handler)(char drive, const char* label, bool blank));
// Every answer given in this run, in the order the questions were first
// answered.
const std::vector<answer_entry>& answers_recorded();
// The question waiting now (null name: none, or one without a name; empty
// text: nothing waits).
const char* answer_waiting_name();
const std::string& answer_waiting_text();
