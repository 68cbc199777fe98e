// Repairing an installation from its log, its media and its answers.
#include "host/repair.h"

#include <cstdio>

#include "host/uninstall.h"
#include "platform/answers.h"
#include "platform/dos.h"
#include "platform/journal.h"
#include "platform/volume.h"
#include "platform/volume_overlay.h"

namespace {

struct repair_item {
  logged_file file;
  std::string finding;  // as --verify says it
};

struct repair_state {
  std::string log_path;
  bool force = false;
  std::vector<repair_item> items;  // the files that are not as logged
  int checked = 0;
};

repair_state state;

uint8_t drive_of(const logged_file& f) { return static_cast<uint8_t>(f.path[0] - 'A'); }

// The layer of the drive (and medium) a file is on.
volume* layer_of(const logged_file& f, const std::vector<dry_layer>& layers) {
  for (const auto& l : layers)
    if (l.drive == drive_of(f) && (l.medium == f.r.medium || (l.medium == 0 && f.r.medium == 0))) return l.vol;
  return nullptr;
}

}  // namespace

bool repair_prepare(const host_options& options, std::string* error) {
  state = repair_state{};
  state.log_path = options.repair;
  state.force = options.force;
  std::vector<journal_record> log;
  if (!install_log_read(options.repair, &log, error)) {
    *error = "--repair " + *error;
    return false;
  }
  for (const auto& f : install_log_files(log)) {
    ++state.checked;
    std::string finding = logged_file_check(f);
    if (!finding.empty()) state.items.push_back({f, finding});
  }
  dos_close_all();
  return true;
}

void repair_add_answers() {
  if (answer_lookup("OVERWRITE *")) return;
  answers_add({"OVERWRITE *", "Y", "--repair"});
}

int repair_finish(int status, const std::vector<dry_layer>& layers) {
  if (status != 0) {
    std::fprintf(stderr, "setload: --repair: the installation ended with status %d; nothing was put back\n", status);
    return status;
  }
  int restored = 0, kept = 0;
  // The user's changes first: they stay unless --force says otherwise.
  std::vector<const repair_item*> order;
  for (const auto& it : state.items)
    if (it.finding.rfind("changed", 0) == 0) order.push_back(&it);
  for (const auto& it : state.items)
    if (it.finding.rfind("changed", 0) != 0) order.push_back(&it);
  for (const repair_item* it : order) {
    const logged_file& f = it->file;
    bool changed = it->finding.rfind("changed", 0) == 0;
    auto line = [&](const char* verb, const std::string& why) {
      std::printf("%-10s %s: %s\n", verb, f.path.c_str(), why.c_str());
    };
    if (changed && !state.force) {
      line("kept", it->finding + " (--force puts the installed file back)");
      ++kept;
      continue;
    }
    if (it->finding.rfind("not checked", 0) == 0 || it->finding == "replaced by a directory" ||
        it->finding.rfind("unreadable", 0) == 0) {
      line("kept", it->finding);
      ++kept;
      continue;
    }
    volume* layer = layer_of(f, layers);
    volume* below = layer ? overlay_lower(layer) : nullptr;
    std::string vpath = f.path.substr(3), data;
    vol_stat st;
    if (!below || !overlay_read(layer, vpath, false, &data) || layer->stat(vpath, &st) != DOS_OK) {
      line("kept", it->finding + "; the installation did not write it again");
      ++kept;
      continue;
    }
    // Only the file the log records goes back: same size and CRC.
    uint16_t crc = journal_crc(0xFFFF, data.data(), data.size());
    if (data.size() != f.r.size || crc != f.r.crc) {
      line("kept", it->finding + "; the installation now writes another file (other media or answers?)");
      ++kept;
      continue;
    }
    // It goes back as the install left it: with the date the log records.
    uint16_t e = overlay_apply_file(layer, vpath, &f.r.date, &f.r.time);
    if (e == DOS_OK) e = below->flush();
    if (e != DOS_OK) {
      line("kept", it->finding + "; it cannot be written: DOS error " + std::to_string(e));
      ++kept;
      continue;
    }
    line("restored", it->finding);
    ++restored;
  }
  // A drive that could not keep what was put back has said why.
  bool kept_all = true;
  for (const auto& l : layers)
    if (overlay_lower(l.vol)->end_run(true) != DOS_OK) kept_all = false;
  std::printf("setload: repair: %d file%s checked, %d restored, %d kept\n", state.checked,
              state.checked == 1 ? "" : "s", restored, kept);
  std::fflush(stdout);
  return kept || !kept_all ? 1 : 0;
}
