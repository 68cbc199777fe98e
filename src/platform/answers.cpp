// The answer service: the file's answers, the record of answers given and
// the question waiting for a key.
#include "platform/answers.h"

#include "platform/console.h"
#include "platform/machine_events.h"
#include "platform/runtime.h"

namespace {

std::vector<answer_entry> given_answers;  // from the answer file
std::vector<answer_entry> recorded;
bool in_use = false;
bool waiting_named = false;
std::string waiting_name;
std::string waiting_text;
std::string waiting_default;
std::string offered_name;   // the last question looked up with a default, and that default
std::string offered_value;
bool defaults = false;      // --defaults
std::string default_repeat_name;  // the question the default answered last, and how often in a row
int default_repeats = 0;
bool (*disk_handler)(char, const char*, bool) = nullptr;

const answer_entry* find(const std::vector<answer_entry>& list, const char* name) {
  for (const answer_entry& e : list)
    if (e.name == name) return &e;
  return nullptr;
}

}  // namespace

const char* answer_lookup(const char* name, const char* offered) {
  const answer_entry* e = name ? find(given_answers, name) : nullptr;
  if (e) return e->value.c_str();
  // Kept for the question about to be asked: a copy, as `offered` is often
  // the buffer the answer is then written to.
  offered_name = name && offered ? name : "";
  offered_value = offered ? offered : "";
  if (!name || !offered || !defaults) return nullptr;
  // A script that asks the same again after the default (a loop that wants
  // another value) would get the default for ever. Pauses keep their own
  // count (a script may have many).
  default_repeats = default_repeat_name == name ? default_repeats + 1 : 0;
  default_repeat_name = name;
  if (default_repeats >= 50 && std::string(name) != "PAUSE") {
    std::string value;
    for (char c : offered_value) append_utf8(&value, cp437_to_unicode(static_cast<uint8_t>(c)));
    std::string text = std::string("--defaults: the installer asks ") + name + " again and again after its default " +
                       value + "; give another answer in an answer file (--answers)";
    console_host_message(text.c_str());
    rt_end_run(RT_END_NO_ANSWER);
  }
  return offered_value.c_str();
}

bool answers_in_use() { return in_use || defaults; }

void answer_asking(const char* name, const char* text) {
  if (text && *text) machine_event_raise({MEV_QUESTION, name ? name : "", text, "", 0, 0});
  waiting_named = name != nullptr;
  waiting_name = name ? name : "";
  waiting_text = text ? text : "";
  waiting_default = name && offered_name == name ? offered_value : "";
}

void answer_drive_missing(const char* name, char letter) {
  std::string text = letter ? std::string(name ? name : "the script") + " wants drive " + letter +
                                  ":, which the command line does not map: give it with --drive " + letter +
                                  ":=DIR"
                            : std::string("no drive to install on: ") + (name ? name : "the script") +
                                  " offers none of the drives the command line maps: give one with"
                                  " --drive C:=DIR";
  console_host_message(text.c_str());
  rt_set_end_cause(RT_END_ERROR);
}

void answers_set_defaults(bool on) { defaults = on; }

const std::string& answer_waiting_default() { return waiting_default; }

void answer_given(const char* name, const char* value) {
  waiting_named = false;
  waiting_name.clear();
  waiting_text.clear();
  waiting_default.clear();
  if (!name) return;
  const answer_entry* from_file = find(given_answers, name);
  bool filed = from_file && value && from_file->value == value;
  machine_event_raise({MEV_ANSWER, name, value ? value : "", filed ? "file" : "typed", 0, 0});
  for (answer_entry& e : recorded)
    if (e.name == name) {
      e.value = value ? value : "";
      return;
    }
  recorded.push_back({name, value ? value : "", ""});
}

void answer_unfit(const char* name, const char* why) {
  const answer_entry* e = find(given_answers, name);
  std::string value;
  // The value is converted to UTF-8 for the host's message; a name with no answer shows an empty
  // value and no file position.
  for (char c : e ? e->value : std::string()) append_utf8(&value, cp437_to_unicode(static_cast<uint8_t>(c)));
  std::string text =
      (e && !e->where.empty() ? e->where + ": " : std::string()) + name + " = " + value + ": " + why;
  console_host_message(text.c_str());
  rt_end_run(RT_END_USAGE);
}

bool answer_disk(char drive, const char* label, bool blank) {
  if (!disk_handler || !disk_handler(drive, label, blank)) return false;
  machine_event_raise({MEV_DISK_GIVEN, label ? label : "", "", "", drive, 0});
  return true;
}

void answers_set_disk_handler(bool (*handler)(char drive, const char* label, bool blank)) {
  disk_handler = handler;
}

void answers_reset() {
  given_answers.clear();
  recorded.clear();
  in_use = false;
  defaults = false;
  offered_name.clear();
  offered_value.clear();
  default_repeat_name.clear();
  default_repeats = 0;
  answer_asking(nullptr, nullptr);
}

// Even an empty list counts as an answer file in use.
void answers_install(const std::vector<answer_entry>& entries) {
  given_answers = entries;
  in_use = true;
}

void answers_add(const answer_entry& entry) { given_answers.push_back(entry); }

const std::vector<answer_entry>& answers_recorded() { return recorded; }

const char* answer_waiting_name() { return waiting_named ? waiting_name.c_str() : nullptr; }

const std::string& answer_waiting_text() { return waiting_text; }
