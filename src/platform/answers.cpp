// The answer service: the file's answers, the record of answers given and
// the question waiting for a key.
#include "platform/answers.h"

#include "platform/console.h"
#include "platform/runtime.h"

namespace {

std::vector<answer_entry> given_answers;  // from the answer file
std::vector<answer_entry> recorded;
bool in_use = false;
bool waiting_named = false;
std::string waiting_name;
std::string waiting_text;
bool (*disk_handler)(char, const char*, bool) = nullptr;
void (*observer)(const char*) = nullptr;

void tell_observer(const std::string& what) {
  if (observer) observer(what.c_str());
}

const answer_entry* find(const std::vector<answer_entry>& list, const char* name) {
  for (const answer_entry& e : list)
    if (e.name == name) return &e;
  return nullptr;
}

}  // namespace

const char* answer_lookup(const char* name) {
  const answer_entry* e = name ? find(given_answers, name) : nullptr;
  return e ? e->value.c_str() : nullptr;
}

bool answers_in_use() { return in_use; }

void answer_asking(const char* name, const char* text) {
  waiting_named = name != nullptr;
  waiting_name = name ? name : "";
  waiting_text = text ? text : "";
}

void answer_given(const char* name, const char* value) {
  waiting_named = false;
  waiting_name.clear();
  waiting_text.clear();
  if (!name) return;
  tell_observer(std::string(name) + " = " + (value ? value : ""));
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
  for (char c : e ? e->value : std::string()) append_utf8(&value, cp437_to_unicode(static_cast<uint8_t>(c)));
  std::string text =
      (e && !e->where.empty() ? e->where + ": " : std::string()) + name + " = " + value + ": " + why;
  console_host_message(text.c_str());
  rt_end_run(RT_END_USAGE);
}

bool answer_disk(char drive, const char* label, bool blank) {
  if (!disk_handler || !disk_handler(drive, label, blank)) return false;
  std::string what = "DISK ";
  what += drive;
  what += ": ";
  if (label) {
    what += '"';
    what += label;
    what += '"';
  } else {
    what += "any disk";
  }
  what += " put in";
  tell_observer(what);
  return true;
}

void answers_set_observer(void (*fn)(const char* what)) { observer = fn; }

void answers_set_disk_handler(bool (*handler)(char drive, const char* label, bool blank)) {
  disk_handler = handler;
}

void answers_reset() {
  given_answers.clear();
  recorded.clear();
  in_use = false;
  answer_asking(nullptr, nullptr);
}

void answers_install(const std::vector<answer_entry>& entries) {
  given_answers = entries;
  in_use = true;
}

const std::vector<answer_entry>& answers_recorded() { return recorded; }

const char* answer_waiting_name() { return waiting_named ? waiting_name.c_str() : nullptr; }

const std::string& answer_waiting_text() { return waiting_text; }
