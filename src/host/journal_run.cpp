// The install log and the dry run of a run: facts, journals and layers over
// the drives, the end record, the dry run's report.
#include "host/journal_run.h"

#include <cstdio>

#include "host/dry_run.h"
#include "host/repair.h"
#include "host/run_report.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/drives.h"
#include "platform/journal.h"
#include "platform/runtime.h"
#include "platform/volume.h"
#include "platform/volume_overlay.h"

namespace {

std::string log_path;
bool dry_run;
bool atomic;
bool repair;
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
  clock_now_dos(&r.date, &r.time);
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
  run_report_note_product(name, version);
}

// Why the run ended, as the machine learned it (the host's exit status
// follows the same cause).
std::string end_reason(int status) {
  switch (rt_get_end_cause()) {
    case RT_END_USER: return "the user ended the installation";
    case RT_END_SCRIPT: return "the script ended the installation";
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

int journal_run_apply(int status) {
  if (repair) return repair_finish(status, layers);
  if (!atomic) return status;
  if (status != 0) {
    std::fprintf(stderr, "setload: --atomic: the run ended with status %d; no drive was changed\n", status);
    return status;
  }
  for (const auto& l : layers) {
    std::string where;
    if (uint16_t e = overlay_apply(l.vol, &where)) {
      std::string drive(1, static_cast<char>('A' + l.drive));
      std::fprintf(stderr, "setload: --atomic: the changes to drive %s: could not all be applied: %s%sDOS error %u\n",
                   drive.c_str(), where.c_str(), where.empty() ? "" : ": ", static_cast<unsigned>(e));
      return 1;
    }
  }
  return status;
}

bool journal_run_start(const host_options& options, std::string* error) {
  log_path = options.log;
  dry_run = options.dry_run;
  atomic = options.atomic;
  repair = !options.repair.empty();
  layers.clear();
  // The log records what the run does on its layers; for --atomic, what is
  // applied from them (the layers go over the journals, below).
  if (dry_run) drives_wrap(layer_wrap);
  // The journal volumes watch every change for the log, for the report
  // (events, manifest, DAT) and for the progress line and the summary of a
  // headless run.
  bool observed = run_report_wanted(options) || (options.headless && !options.quiet && !options.console_test);
  if (!options.log.empty()) {
    if (!journal_open(options.log, error)) return false;
    write_facts(options);
  }
  if (!options.log.empty() || observed) {
    rt_set_product_hook(note_product);
    drives_wrap(journal_wrap);
  }
  if (atomic || repair) drives_wrap(layer_wrap);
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
  rt_set_product_hook(nullptr);
  run_report_finish(status, why);
  if (!journal_active()) return;
  journal_write(moment("end", "status " + std::to_string(status) + ": " + why));
  if (!journal_ok())
    std::fprintf(stderr, "setload: the install log %s is incomplete: a record could not be written\n",
                 log_path.c_str());
  journal_close();
}
