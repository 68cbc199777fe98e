// The install log and the dry run of a run: facts, journals and layers over
// the drives, the end record, the dry run's report.
#include "host/journal_run.h"

#include <cstdio>
#include <ctime>

#include "host/dry_run.h"
#include "platform/console.h"
#include "platform/drives.h"
#include "platform/journal.h"
#include "platform/runtime.h"
#include "platform/volume_overlay.h"

namespace {

std::string log_path;
bool dry_run;
std::vector<dry_layer> layers;

std::unique_ptr<volume> layer_wrap(uint8_t drive, int medium, std::unique_ptr<volume> vol) {
  if (!vol) return vol;
  std::unique_ptr<volume> layer = overlay_open(std::move(vol));
  layers.push_back({drive, drive_get_kind(drive) == DRIVE_FLOPPY ? medium : 0, layer.get()});
  return layer;
}

journal_record fact(const char* kind, const std::string& detail) {
  journal_record r;
  r.kind = kind;
  r.detail = detail;
  return r;
}

journal_record moment(const char* kind, const std::string& detail) {
  journal_record r = fact(kind, detail);
  r.has_moment = true;
  dos_time_from_host(std::time(nullptr), &r.date, &r.time);
  return r;
}

// DOS text (code page 437) as UTF-8 for the log.
std::string from_dos(const char* text) {
  std::string out;
  for (const char* p = text; *p; ++p) append_utf8(&out, cp437_to_unicode(static_cast<uint8_t>(*p)));
  return out;
}

void note_product(const char* name, const char* version) {
  journal_write(fact("product", from_dos(name)));
  journal_write(fact("version", from_dos(version)));
}

// Why the run ended, as the machine learned it (the host's exit status
// follows the same cause).
std::string end_reason(int status) {
  switch (rt_get_end_cause()) {
    case RT_END_USER: return "the user ended the installation";
    case RT_END_ERROR: return "an error ended the installation";
    case RT_END_NO_KEYS: return "the key script was used up";
    case RT_END_NO_ANSWER: return "an answer was needed and none was given";
    case RT_END_USAGE: return "the host's input could not be used";
    case RT_END_SIGNAL: return "stopped by signal " + std::to_string(rt_stop_signal());
    case RT_END_NORMAL: break;
  }
  return status == 0 ? "the run ended normally" : "the program ended with this status";
}

std::string kind_text(drive_kind kind) {
  return kind == DRIVE_FLOPPY ? "floppy" : kind == DRIVE_REMOTE ? "remote" : "fixed";
}

void write_facts(const host_options& options) {
  std::string version = options_version();
  while (!version.empty() && version.back() == '\n') version.pop_back();
  journal_write(moment("start", version));
  for (const auto& [name, value] : options.given) {
    if (name == "--drive" || name == "--media") continue;  // drive and medium records below
    // A key script may type what the user would not want kept (a serial
    // number, say): the log tells only that one was given.
    std::string shown = name == "--keys" ? "(not recorded)" : value;
    journal_write(fact("option", shown.empty() ? name : name + " " + shown));
  }
  for (const auto& d : options.drives) {
    journal_record r = fact("drive", kind_text(d.kind) + (d.read_only ? ",ro " : " ") + d.dir);
    r.path = std::string(1, d.letter) + ":";
    r.medium = d.kind == DRIVE_FLOPPY ? 1 : 0;
    journal_write(r);
  }
  int count[26] = {};
  for (const auto& m : options.media) {
    journal_record r = fact("medium", std::string(m.read_only ? "floppy,ro " : "floppy ") + m.dir);
    r.path = std::string(1, m.letter) + ":";
    r.medium = 2 + count[m.letter - 'A']++;
    journal_write(r);
  }
}

}  // namespace

bool journal_run_start(const host_options& options, std::string* error) {
  log_path = options.log;
  dry_run = options.dry_run;
  layers.clear();
  // The log records what the run does on its layers.
  if (dry_run) drives_wrap(layer_wrap);
  // The progress line and the summary of a headless run count what the
  // journal sees, with or without a log.
  bool observed = options.headless && !options.quiet && !options.console_test;
  if (options.log.empty()) {
    if (observed) drives_wrap(journal_wrap);
    return true;
  }
  if (!journal_open(options.log, error)) return false;
  write_facts(options);
  rt_set_product_hook(note_product);
  drives_wrap(journal_wrap);
  return true;
}

void journal_run_finish(int status, const std::string& reason) {
  std::string why = reason.empty() ? end_reason(status) : reason;
  // A run that ended while working on a script entry names where the script
  // defines it.
  if (const char* at = rt_source()) why += std::string(" (") + at + ")";
  if (dry_run) {
    std::fputs(dry_run_report(layers, status, why).c_str(), stdout);
    std::fflush(stdout);
  }
  if (!journal_active()) return;
  rt_set_product_hook(nullptr);
  journal_write(moment("end", "status " + std::to_string(status) + ": " + why));
  if (!journal_ok())
    std::fprintf(stderr, "setload: the install log %s is incomplete: a record could not be written\n",
                 log_path.c_str());
  journal_close();
}
