// The progress line and the summary of a headless run, from the journal's
// records (a file that took its name, with its size) and its writes.
#include "host/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <utility>

#include "host/auto_media.h"
#include "host/terminal_media.h"
#include "platform/console.h"
#include "platform/drives.h"
#include "platform/journal.h"
#include "platform/volume.h"

namespace {

using clock_type = std::chrono::steady_clock;

struct progress_state {
  bool active = false;
  progress_options options;
  clock_type::time_point started{};
  clock_type::time_point last_draw{};
  bool line_shown = false;
  std::string file;            // the file being written (DOS path, UTF-8)
  std::string disk;            // the disk the files come from
  uint64_t written = 0;        // bytes written to files so far
  // The files the run wrote that are there now, by medium and DOS path
  // (a file written twice counts once, one the run deleted not at all).
  std::map<std::pair<int, std::string>, uint32_t> files;
  int label_drive = -1, label_medium = -1;  // the disk whose label is kept
  std::string label;
};

progress_state ps;

std::string utf8(const std::string& dos) {
  std::string out;
  for (char c : dos) append_utf8(&out, cp437_to_unicode(static_cast<uint8_t>(c)));
  return out;
}

void put(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(2, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// The floppy drive the files come from (as F12 would pick it) and its disk.
std::string disk_text() {
  int drive = media_target_drive(media_keys{});
  if (drive < 0) return "";
  uint8_t d = static_cast<uint8_t>(drive);
  int inserted = drive_inserted_medium(d);
  std::string text = std::string(1, static_cast<char>('A' + drive)) + ": ";
  if (inserted == 0) return text + "no disk";
  if (drive != ps.label_drive || inserted != ps.label_medium) {
    std::string label;
    ps.label = medium_label(d, inserted, &label) ? utf8(label) : "";
    ps.label_drive = drive;
    ps.label_medium = inserted;
  }
  text += "disk " + std::to_string(inserted) + " of " + std::to_string(drive_media_count(d));
  if (!ps.label.empty()) text += " \"" + ps.label + "\"";
  return text;
}

// The terminal's width on standard error, so that the line never wraps.
int line_width() {
  struct winsize ws {};
  if (ioctl(2, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1) return ws.ws_col - 1;
  return 79;
}

// "setload: 10814 bytes written: C:\STARVIEW\STARS.DAT from A: disk 1 of 2
// "Starfield Viewer Disk 1"", cut at the terminal's width: the figures first.
void draw_line(const std::string& disk) {
  std::string text = "setload: " + std::to_string(ps.written) + " bytes written";
  if (!ps.file.empty()) text += ": " + ps.file;
  if (!disk.empty()) text += " from " + disk;
  // Cut to the width in characters (UTF-8 continuation bytes take none).
  int width = line_width(), seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (seen++ == width) {
      text.resize(i);
      break;
    }
  }
  put("\r" + text + "\x1b[K");
  ps.line_shown = true;
  ps.last_draw = clock_type::now();
}

void on_wrote(uint8_t drive, const std::string& path, uint32_t bytes) {
  ps.written += bytes;
  if (!ps.options.line) return;
  std::string file = std::string(1, static_cast<char>('A' + drive)) + ":\\" + utf8(path);
  std::string disk = disk_text();
  bool changed = file != ps.file || disk != ps.disk;
  ps.file = file;
  ps.disk = disk;
  if (changed || !ps.line_shown || clock_type::now() - ps.last_draw >= std::chrono::milliseconds(100))
    draw_line(disk);
}

// The directory part of a DOS path ("C:\STAR\README.TXT" -> "C:\STAR").
std::string parent(const std::string& path) {
  size_t slash = path.rfind('\\');
  return slash == std::string::npos ? path : path.substr(0, slash);
}

// The longest directory both paths lie in ("C:\A\B", "C:\A\C" -> "C:\A").
std::string common_dir(const std::string& a, const std::string& b) {
  size_t n = 0, last = 0;
  while (n < a.size() && n < b.size() && a[n] == b[n]) {
    if (a[n] == '\\') last = n;
    ++n;
  }
  bool whole = (n == a.size() || a[n] == '\\') && (n == b.size() || b[n] == '\\');
  return whole ? a.substr(0, n) : a.substr(0, last);
}

void on_record(const journal_record& r) {
  if (r.path.size() < 2) return;
  auto key = std::make_pair(r.medium, r.path);
  if (r.kind == "file") {
    ps.files[key] = r.has_stat ? r.size : 0;
  } else if (r.kind == "delete") {
    ps.files.erase(key);
  } else if (r.kind == "rename") {
    auto it = ps.files.find(key);
    if (it == ps.files.end()) return;
    uint32_t size = it->second;
    ps.files.erase(it);
    ps.files[std::make_pair(r.medium, r.detail)] = size;
  }
}

const journal_observer observer = {on_record, on_wrote};

// Where the files went: the directory the files below a drive's root have
// in common (start-up files in the root aside), on the drive most went to,
// with the host directory behind it when there is one ("C:\STARVIEW
// (/tmp/c/STARVIEW)"), and how many files lie elsewhere.
std::string target_text() {
  bool below_root = false;
  for (const auto& [key, size] : ps.files) below_root |= parent(key.second).size() > 2;
  // The drive (and medium) most of them went to.
  std::map<std::pair<int, char>, size_t> per_drive;
  for (const auto& [key, size] : ps.files)
    if (!below_root || parent(key.second).size() > 2) ++per_drive[std::make_pair(key.first, key.second[0])];
  auto most = per_drive.begin();
  for (auto it = per_drive.begin(); it != per_drive.end(); ++it)
    if (it->second > most->second) most = it;
  const std::pair<int, std::string>* first = nullptr;
  std::string target;
  for (const auto& entry : ps.files) {
    const auto& key = entry.first;
    std::string dir = parent(key.second);
    if ((below_root && dir.size() <= 2) || key.first != most->first.first || key.second[0] != most->first.second)
      continue;
    if (!first) {
      first = &key;
      target = dir;
    } else {
      target = common_dir(target, dir);
    }
  }
  size_t elsewhere = 0;
  for (const auto& [key, size] : ps.files) {
    bool inside = key.first == first->first && key.second[0] == first->second[0] &&
                  key.second.compare(0, target.size(), target) == 0 && key.second.size() > target.size() &&
                  key.second[target.size()] == '\\';
    elsewhere += !inside;
  }
  std::string text = utf8(target.size() == 2 ? target + "\\" : target);
  uint8_t drive = static_cast<uint8_t>(target[0] - 'A');
  volume* vol = drive_volume(drive, first->first);
  std::string host;
  std::string inside = target.size() > 3 ? target.substr(3) : "";
  if (vol && vol->host_path(inside, &host)) text += " (" + host + ")";
  if (elsewhere) text += " and " + std::to_string(elsewhere) + (elsewhere == 1 ? " file" : " files") + " elsewhere";
  return text;
}

}  // namespace

void progress_start(const progress_options& options) {
  ps = progress_state{};
  ps.options = options;
  ps.active = options.line || options.summary;
  ps.started = clock_type::now();
  if (ps.active) journal_observe(&observer);
}

bool progress_active() { return ps.active; }

void progress_clear_line() {
  if (!ps.line_shown) return;
  put("\r\x1b[K");
  ps.line_shown = false;
}

void progress_finish() {
  if (!ps.active) return;
  journal_unobserve(&observer);
  progress_clear_line();
  ps.active = false;
  if (!ps.options.summary) return;
  double seconds = std::chrono::duration<double>(clock_type::now() - ps.started).count();
  char took[32];
  std::snprintf(took, sizeof took, "%.1f s", seconds);
  std::string text = "setload: ";
  if (ps.files.empty()) {
    text += "no files written";
  } else {
    uint64_t bytes = 0;
    for (const auto& [key, size] : ps.files) bytes += size;
    size_t n = ps.files.size();
    text += std::to_string(n) + (n == 1 ? " file" : " files") + " written, " + std::to_string(bytes) +
            " bytes, to " + target_text();
  }
  text += ", in " + std::string(took);
  if (ps.options.dry_run) text += " (dry run: nothing was kept)";
  put(text + "\n");
}
