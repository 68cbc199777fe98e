// Undoing an install log.
#include "host/uninstall.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "platform/dos.h"
#include "platform/drives.h"
#include "platform/journal.h"
#include "platform/machine.h"
#include "platform/volume.h"
#include "platform/volume_overlay.h"

namespace {

// What an entry the log names is, as far as the undoing has got.
enum entry_state {
  UNSEEN,    // not looked at yet
  VERIFIED,  // on the disk as the newest record shows it
  GONE,      // not on the disk, as the run's changes so far leave it
  KEPT,      // left as it is (and reported)
  REPLACED,  // the install's file, still there: an older rename puts the original back over it
};

struct undo {
  bool dry = false;
  // Names a rename of the log gives back their original file (a start-up
  // file the install kept as a backup): the install's file there is not
  // deleted first but replaced in one step, so the name is never missing.
  std::set<std::string> restored_by_rename;
  int undone = 0, kept = 0;
  std::map<std::string, entry_state> state;  // by drive, medium and path

  // The widths fit the longest verbs: "would restore" has 13 letters, "not undone" has 10.
  void line(const char* verb, const std::string& text) const {
    std::printf("%-*s %s\n", dry ? 13 : 10, verb, text.c_str());
  }
  void say(const char* done, const char* would, const std::string& text) {
    line(dry ? would : done, text);
    ++undone;
  }
  void keep(const std::string& text) {
    line(dry ? "would keep" : "kept", text);
    ++kept;
  }
  void note(const std::string& text) const { line("gone", text); }
  // Counts as kept, so that the exit status becomes 1; note() in contrast leaves both counts
  // alone.
  void lost(const std::string& text) {
    line("not undone", text);
    ++kept;
  }
};

std::string key_of(const journal_record& r, const std::string& path) { return std::to_string(r.medium) + path; }

// A path the log may name: a drive, ":\" and no wildcards or control
// characters (the DOS services resolve the rest inside the drive).
bool dos_path_ok(const std::string& p) {
  // The capital letter is a precondition of reach(), which subtracts 'A' from it to get the drive
  // number. A bare root such as "C:\" passes.
  if (p.size() < 3 || !std::isupper(static_cast<unsigned char>(p[0])) || p[1] != ':' || p[2] != '\\') return false;
  for (size_t i = 3; i < p.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    // Compared as unsigned, so that characters from 0x80 up pass. The limit 0x21 refuses the space
    // too.
    if (c < 0x21 || c == '*' || c == '?' || c == '/' || c == 0x7F) return false;
  }
  return true;
}

// Each kind listed here needs its own branch in the loop of uninstall_run and, if it relies on
// logged facts, a check in read_log.
const char* const CHANGES[] = {"mkdir", "rmdir", "file", "rename", "delete", "attr"};
// Accepted in a log but never undone; uninstall_run looks only at "option" and "end" among them.
const char* const FACTS[] = {"start", "option", "drive", "medium", "product", "version", "end"};

bool is_one_of(const std::string& kind, const char* const* list, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (kind == list[i]) return true;
  return false;
}

bool is_change(const std::string& kind) { return is_one_of(kind, CHANGES, std::size(CHANGES)); }

// The detail words a change record may carry (docs/log.md); the rename
// and attr details are a path and attributes, checked with their facts.
bool detail_known(const journal_record& r) {
  const std::string& d = r.detail;
  if (r.kind == "file") return d == "new" || d == "replaced" || d == "rewritten" || d == "changed";
  if (r.kind == "rmdir" || r.kind == "delete") return d == "own" || d == "earlier";
  if (r.kind == "mkdir") return d.empty();
  return true;
}

// Reads and checks the whole log before anything is undone.
bool read_log(const std::string& path, std::vector<journal_record>* out, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = path + ": cannot read the file";
    return false;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  size_t nl = text.find('\n');
  if (nl != std::string::npos && text.substr(0, nl) == std::string(JOURNAL_HEADER) + "\r") {
    *error = path + ":1: a carriage return in a field (the log's lines end with a line feed alone)";
    return false;
  }
  if (nl == std::string::npos || text.substr(0, nl) != JOURNAL_HEADER) {
    *error = path + ": not an install log (its first line is not the log's header)";
    return false;
  }
  size_t start = nl + 1, number = 1;
  while (start < text.size()) {
    ++number;
    size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      // The run was cut off while writing its last record.
      std::printf("note: %s: line %zu is incomplete and is ignored\n", path.c_str(), number);
      break;
    }
    journal_record r;
    std::string why;
    std::string where = path + ":" + std::to_string(number) + ": ";
    if (!journal_parse(text.substr(start, end - start), &r, &why)) {
      *error = where + why;
      return false;
    }
    if (!is_change(r.kind) && !is_one_of(r.kind, FACTS, std::size(FACTS))) {
      *error = where + "unknown record " + journal_quote(r.kind);
      return false;
    }
    if (is_change(r.kind)) {
      bool paths_ok = dos_path_ok(r.path) && (r.kind != "rename" || (dos_path_ok(r.detail) && r.detail[0] == r.path[0]));
      // What an entry must still be to be undone: a file by size and CRC, a directory by being one.
      bool facts_ok = r.kind == "file" ? r.has_stat && r.has_crc
                      : r.kind == "rename" || r.kind == "attr" ? r.has_stat && (r.has_crc || (r.attr & DOS_A_DIR))
                                                               : true;
      uint8_t before;
      if (r.kind == "attr") facts_ok = facts_ok && journal_attr_parse(r.detail.empty() ? "-" : r.detail, &before);
      if (!paths_ok || !facts_ok) {
        *error = where + "a " + r.kind + " record without a DOS path or the facts it needs";
        return false;
      }
      if (!detail_known(r)) {
        *error = where + (r.detail.empty() ? "a " + r.kind + " record without its detail"
                                           : "a " + r.kind + " record with the unknown detail " + journal_quote(r.detail));
        return false;
      }
    }
    out->push_back(r);
    start = end + 1;
  }
  return true;
}

// ---- the disk -------------------------------------------------------------------

enum disk_match { ABSENT, SAME, DIFFERENT };

// Is the file at `path` the one the record shows (size and CRC)?
// What a file on the disk is now: its size, CRC, date and time.
struct file_now {
  uint64_t size = 0;
  uint16_t crc = 0xFFFF;
  uint16_t date = 0, time = 0;
};

// Reads the whole file `path`; the DOS error when it cannot be opened,
// DOS_E_GENERAL_FAILURE when a read fails.
uint16_t read_file_now(const std::string& path, file_now* out) {
  uint16_t h;
  if (uint16_t e = dos_open(path.c_str(), DOS_O_READ, &h)) return e;
  dos_get_ftime(h, &out->date, &out->time);
  char buf[32768];
  uint16_t got = 0;
  bool ok = true;
  while ((ok = dos_read(h, buf, sizeof buf, &got) == DOS_OK) && got) {
    out->crc = journal_crc(out->crc, buf, got);
    out->size += got;
  }
  dos_close(h);
  return ok ? uint16_t{DOS_OK} : uint16_t{DOS_E_GENERAL_FAILURE};
}

disk_match check_file(const std::string& path, const journal_record& r) {
  uint8_t attr = 0;
  uint16_t e = dos_get_attr(path.c_str(), &attr);
  if (e == DOS_E_FILE_NOT_FOUND || e == DOS_E_PATH_NOT_FOUND) return ABSENT;
  if (e != DOS_OK || (attr & DOS_A_DIR)) return DIFFERENT;
  file_now now;
  return read_file_now(path, &now) == DOS_OK && now.size == r.size && now.crc == r.crc ? SAME : DIFFERENT;
}

// Looks only at the kind of entry, not at the contents: a directory with files added since is
// still SAME, and it is the rmdir call in undo_mkdir that finds it in use.
disk_match check_dir(const std::string& path) {
  uint8_t attr = 0;
  uint16_t e = dos_get_attr(path.c_str(), &attr);
  if (e == DOS_E_FILE_NOT_FOUND || e == DOS_E_PATH_NOT_FOUND) return ABSENT;
  return e == DOS_OK && (attr & DOS_A_DIR) ? SAME : DIFFERENT;
}

disk_match check_entry(const std::string& path, const journal_record& r) {
  return (r.attr & DOS_A_DIR) ? check_dir(path) : check_file(path, r);
}

std::string dos_error(uint16_t e) {
  switch (e) {
    case DOS_E_ACCESS_DENIED: return "access denied";
    case DOS_E_FAIL_24: return "the drive failed (write-protected or not ready)";
    case DOS_E_PATH_NOT_FOUND: return "path not found";
    default: return "DOS error " + std::to_string(e);
  }
}

// Deletes a file, read-only or not.
uint16_t delete_file(const std::string& path) {
  uint8_t attr = 0;
  // DOS does not delete a read-only file, so the bit is cleared first. If that fails, its error is
  // returned and no deletion is tried.
  if (dos_get_attr(path.c_str(), &attr) == DOS_OK && (attr & DOS_A_RDONLY))
    if (uint16_t e = dos_set_attr(path.c_str(), static_cast<uint8_t>(attr & ~DOS_A_RDONLY))) return e;
  return dos_delete(path.c_str());
}

// ---- undoing one record ------------------------------------------------------------

// The drive (and medium) a record is on is there; else it is kept.
bool reach(const journal_record& r, undo* u) {
  char letter = r.path[0];
  auto drive = static_cast<uint8_t>(letter - 'A');
  std::string what = std::string(1, letter) + ":";
  if (drive_get_kind(drive) == DRIVE_ABSENT) {
    u->keep(r.path + ": drive " + what + " is not given (--drive " + what + "=DIR)");
    return false;
  }
  // Medium 0 means that the record names no disk; the drive is then used as it stands.
  if (r.medium > 0) {
    if (drive_get_kind(drive) != DRIVE_FLOPPY || r.medium > drive_media_count(drive)) {
      u->keep(r.path + ": disk " + std::to_string(r.medium) + " of drive " + what + " is not given (--media)");
      return false;
    }
    // Done for each such record, because neighbouring records may be on different disks of the
    // same drive, and the undo function that follows sees only the inserted one.
    machine_insert_medium(letter, r.medium);
  }
  return true;
}

void undo_file(const journal_record& r, undo* u) {
  entry_state& s = u->state[key_of(r, r.path)];
  if (s == KEPT) return;
  if (s == UNSEEN) {
    disk_match m = check_file(r.path, r);
    if (m == DIFFERENT) {
      s = KEPT;
      u->keep(r.path + ": changed since the install");
      return;
    }
    s = m == SAME ? VERIFIED : GONE;
    if (m == ABSENT) u->note(r.path + " (no longer there)");
  }
  bool earlier = r.detail == "replaced" || r.detail == "changed";
  if (s == VERIFIED && earlier) {
    s = KEPT;
    u->keep(r.path + ": the install " + r.detail + " the file that was there before and did not keep it");
  } else if (s == VERIFIED && r.detail == "new" && u->restored_by_rename.count(key_of(r, r.path))) {
    s = REPLACED;
  } else if (s == VERIFIED && r.detail == "new") {
    if (uint16_t e = delete_file(r.path)) {
      s = KEPT;
      u->keep(r.path + ": cannot be deleted: " + dos_error(e));
      return;
    }
    s = GONE;
    u->say("removed", "would remove", r.path);
  } else if (s == GONE && earlier) {
    u->lost(r.path + ": the install " + r.detail + " the file that was there before and did not keep it");
  }
  // Rewritten (and still the run's): the older record of the file decides.
}

// Puts a copy of `from` over `path` (its name is never missing: the copy
// takes it whole), with `from`'s date, time and attributes, then deletes
// `from`. A failure leaves `path` as it was and `from` in place.
uint16_t replace_with(const std::string& path, const std::string& from) {
  uint8_t attr = 0;
  uint16_t in, out, date = 0, time = 0;
  if (uint16_t e = dos_get_attr(from.c_str(), &attr)) return e;
  if (uint16_t e = dos_open(from.c_str(), DOS_O_READ, &in)) return e;
  dos_get_ftime(in, &date, &time);
  if (uint16_t e = dos_create_staged(path.c_str(), 0, &out)) {
    dos_close(in);
    return e;
  }
  char buf[32768];
  uint16_t got = 0, put = 0, e = DOS_OK;
  while ((e = dos_read(in, buf, sizeof buf, &got)) == DOS_OK && got) {
    if ((e = dos_write(out, buf, got, &put)) != DOS_OK) break;
    if (put != got) {
      e = DOS_E_GENERAL_FAILURE;  // the disk is full
      break;
    }
  }
  dos_close(in);
  if (e == DOS_OK) e = dos_set_ftime(out, date, time);
  uint16_t closed = dos_close(out);
  if (e == DOS_OK) e = closed;
  if (e == DOS_OK) e = dos_commit(path.c_str(), nullptr);
  if (e != DOS_OK) {
    dos_discard(path.c_str());
    return e;
  }
  if (attr & ~DOS_A_ARCH) dos_set_attr(path.c_str(), static_cast<uint8_t>(attr & ~DOS_A_DIR));
  // The copy has its name on the medium before the backup goes.
  volume* vol = drive_volume(static_cast<uint8_t>(path[0] - 'A'), 0);
  if (uint16_t flushed = vol ? vol->flush() : uint16_t{DOS_OK}) return flushed;
  return delete_file(from);
}

void undo_rename(const journal_record& r, undo* u) {
  const std::string& to = r.detail;
  entry_state& t = u->state[key_of(r, to)];
  entry_state& f = u->state[key_of(r, r.path)];
  if (t == KEPT) return;
  if (t == GONE) {
    f = GONE;  // a newer record removed the entry under its new name
    return;
  }
  if (t == UNSEEN) {
    disk_match m = check_entry(to, r);
    if (m != SAME) {
      t = KEPT;
      if (m == ABSENT) u->lost(r.path + ": it was renamed to " + to + ", which is no longer there");
      else u->keep(to + ": changed since the install, so it does not go back to " + r.path);
      return;
    }
    t = VERIFIED;
  }
  if (f == REPLACED) {
    // The install's file goes and the original takes the name in one step.
    if (uint16_t e = replace_with(r.path, to)) {
      t = KEPT;
      f = KEPT;
      u->keep(to + ": cannot be put back over " + r.path + " (which stays as the install left it): " + dos_error(e) +
              "; to restore it by hand: COPY " + to + " " + r.path);
      return;
    }
    u->say("removed", "would remove", r.path);
    t = GONE;
    f = VERIFIED;
    u->say("restored", "would restore", r.path + " from " + to);
    return;
  }
  // Its old name must be free again.
  if (f == UNSEEN) f = check_entry(r.path, r) == ABSENT ? GONE : KEPT;
  if (f != GONE) {
    t = KEPT;
    u->keep(to + ": the original " + r.path + ", which changed since the install; to restore it by hand: COPY " + to +
            " " + r.path);
    return;
  }
  if (uint16_t e = dos_rename(to.c_str(), r.path.c_str())) {
    t = KEPT;
    u->keep(to + ": cannot be renamed back to " + r.path + ": " + dos_error(e));
    return;
  }
  t = GONE;
  f = VERIFIED;
  u->say("restored", "would restore", r.path + " from " + to);
}

void undo_delete(const journal_record& r, undo* u) {
  entry_state& s = u->state[key_of(r, r.path)];
  if (s == KEPT) return;
  uint8_t attr;
  // Asks the disk and not the state: a file the run wrote later under this name has been removed
  // by now, through its newer record.
  bool there = dos_get_attr(r.path.c_str(), &attr) == DOS_OK;
  if (r.detail == "own") {
    // The run deleted a file of its own: nothing to undo, unless one came since.
    s = there ? KEPT : GONE;
    if (there) u->keep(r.path + ": made after the install");
    return;
  }
  // A name that is in use again is left alone, without a line or a count.
  s = there ? KEPT : GONE;
  if (!there) u->lost(r.path + ": the install deleted it and did not keep it");
}

void undo_mkdir(const journal_record& r, undo* u) {
  entry_state& s = u->state[key_of(r, r.path)];
  if (s == KEPT) return;
  // Newer records come first, so the files the run put into the directory have been dealt with by
  // now; one that was kept makes the rmdir below fail.
  disk_match m = check_dir(r.path);
  if (m == ABSENT) {
    s = GONE;
    return;
  }
  // The error code stands in for an entry that is no directory, so that both cases share the
  // branch below; m then picks the message.
  uint16_t e = m == SAME ? dos_rmdir(r.path.c_str()) : uint16_t{DOS_E_ACCESS_DENIED};
  if (e) {
    s = KEPT;
    u->keep(r.path + (m == SAME ? ": directory not empty" : ": not a directory any more"));
    return;
  }
  s = GONE;
  u->say("removed", "would remove", r.path + " (directory)");
}

// Undone before the older records of entries inside the directory, so that a file renamed out of
// it finds its place again.
void undo_rmdir(const journal_record& r, undo* u) {
  entry_state& s = u->state[key_of(r, r.path)];
  if (s == KEPT || r.detail == "own") {
    if (s != KEPT) s = GONE;
    return;
  }
  // A directory that was there before the run: it comes back, empty.
  if (check_dir(r.path) == ABSENT) {
    if (uint16_t e = dos_mkdir(r.path.c_str())) {
      s = KEPT;
      u->lost(r.path + ": the directory the install removed cannot be made again: " + dos_error(e));
      return;
    }
    u->say("restored", "would restore", r.path + " (directory)");
  }
  s = VERIFIED;
}

void undo_attr(const journal_record& r, undo* u) {
  entry_state& s = u->state[key_of(r, r.path)];
  // An entry that is gone has no attributes to set back; the record that removed it has the say.
  if (s == KEPT || s == GONE) return;
  if (s == UNSEEN) {
    if (check_entry(r.path, r) != SAME) {
      s = KEPT;
      u->keep(r.path + ": changed since the install");
      return;
    }
    s = VERIFIED;
  }
  // The detail holds the attributes before (read_log checked them).
  uint8_t now = 0, old = 0;
  journal_attr_parse(r.detail.empty() ? "-" : r.detail, &old);
  // The directory bit is not one that can be changed, so it is left out of both the value to set
  // and the comparison. With 0x20 logged, a file now at 0x21 is set back to 0x20; one at 0x20 is
  // neither touched nor counted.
  old &= static_cast<uint8_t>(~DOS_A_DIR);
  if (dos_get_attr(r.path.c_str(), &now) != DOS_OK || (now & ~DOS_A_DIR) == old) return;
  if (uint16_t e = dos_set_attr(r.path.c_str(), old)) {
    // The state stays VERIFIED here: a failure with the attributes does not stop older records
    // from deleting or renaming the entry.
    u->keep(r.path + ": its attributes cannot be set back: " + dos_error(e));
    return;
  }
  u->say("restored", "would restore", r.path + " attributes " + journal_attr_text(old));
}

}  // namespace

bool uninstall_drives_from_log(host_options* options, std::string* error) {
  std::vector<journal_record> log;
  if (!read_log(options->uninstall, &log, error)) {
    *error = "--uninstall " + *error;
    return false;
  }
  for (const journal_record& r : log) {
    if (r.kind != "drive" && r.kind != "medium") continue;
    // "KIND[,ro] DIR": the kind and flags, then the directory as given.
    size_t blank = r.detail.find(' ');
    char letter = r.path.size() == 2 && r.path[1] == ':' ? r.path[0] : 0;
    if (blank == std::string::npos || letter < 'A' || letter > 'Z') {
      *error = "--uninstall " + options->uninstall + ": a drive record without its drive and directory";
      return false;
    }
    std::string flags = r.detail.substr(0, blank), dir = r.detail.substr(blank + 1);
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0) {
      *error = "--uninstall " + options->uninstall + ": drive " + letter + ": was " + dir +
               ", which is not there now; give the drives with --drive (and --media)";
      return false;
    }
    bool read_only = flags.find(",ro") != std::string::npos;
    if (r.kind == "medium") {
      options->media.push_back({letter, dir, read_only});
      continue;
    }
    drive_kind kind = flags.rfind("floppy", 0) == 0 ? DRIVE_FLOPPY
                      : flags.rfind("remote", 0) == 0 ? DRIVE_REMOTE
                                                       : DRIVE_FIXED;
    options->drives.push_back({letter, dir, kind, read_only});
  }
  if (options->drives.empty()) {
    *error = "--uninstall " + options->uninstall + ": the log names no drive; give them with --drive";
    return false;
  }
  return true;
}

int uninstall_run(const host_options& options) {
  std::vector<journal_record> log;
  std::string error;
  if (!read_log(options.uninstall, &log, &error)) {
    std::fprintf(stderr, "setload: --uninstall %s\n", error.c_str());
    return 2;
  }
  bool ended = false;
  for (const auto& r : log) {
    if (r.kind == "option" && r.detail == "--dry-run") {
      std::fprintf(stderr, "setload: --uninstall %s: the log of a dry run; nothing was installed\n",
                   options.uninstall.c_str());
      return 2;
    }
    ended |= r.kind == "end";
  }
  if (!ended) std::printf("note: the install did not finish (its log has no end); undoing what it recorded\n");

  undo u;
  u.dry = options.dry_run;
  for (const auto& r : log)
    if (r.kind == "rename") u.restored_by_rename.insert(key_of(r, r.path));
  if (u.dry)
    drives_wrap([](uint8_t, int, std::unique_ptr<volume> v) { return v ? overlay_open(std::move(v)) : std::move(v); });
  for (auto it = log.rbegin(); it != log.rend(); ++it) {
    const journal_record& r = *it;
    if (!is_change(r.kind) || !reach(r, &u)) continue;
    if (r.kind == "file") undo_file(r, &u);
    else if (r.kind == "rename") undo_rename(r, &u);
    else if (r.kind == "delete") undo_delete(r, &u);
    else if (r.kind == "mkdir") undo_mkdir(r, &u);
    else if (r.kind == "rmdir") undo_rmdir(r, &u);
    else if (r.kind == "attr") undo_attr(r, &u);
  }
  // An install's file whose original could not come back by its rename
  // (the backup changed or went) is removed as any other file it wrote.
  for (auto it = log.rbegin(); it != log.rend(); ++it)
    if (it->kind == "file" && u.state[key_of(*it, it->path)] == REPLACED && reach(*it, &u)) {
      u.state[key_of(*it, it->path)] = VERIFIED;
      journal_record r = *it;
      u.restored_by_rename.erase(key_of(r, r.path));
      undo_file(r, &u);
    }
  // A drive that could not keep what was undone has said why.
  bool kept_all = drives_end_run(!u.dry);
  std::printf("setload: uninstall%s: %d change%s undone, %d item%s kept or not undone\n",
              u.dry ? " (dry run, nothing changed)" : "", u.undone, u.undone == 1 ? "" : "s", u.kept,
              u.kept == 1 ? "" : "s");
  std::fflush(stdout);
  return u.kept || !kept_all ? 1 : 0;
}

// ---- verify -------------------------------------------------------------------------

bool install_log_read(const std::string& path, std::vector<journal_record>* out, std::string* error) {
  return read_log(path, out, error);
}

std::vector<logged_file> install_log_files(const std::vector<journal_record>& log) {
  std::map<std::string, logged_file> files;  // by medium and path
  auto moved_under = [](const std::string& p, const std::string& dir) {
    return p.size() > dir.size() && p.compare(0, dir.size(), dir) == 0 && p[dir.size()] == '\\';
  };
  for (const auto& r : log) {
    if (r.kind == "file") {
      files[key_of(r, r.path)] = {r, r.path};
    } else if (r.kind == "delete" || r.kind == "rmdir") {
      files.erase(key_of(r, r.path));
    } else if (r.kind == "rename") {
      std::vector<logged_file> moved;
      for (auto it = files.begin(); it != files.end();) {
        const std::string& p = it->second.path;
        if (it->second.r.medium == r.medium && (p == r.path || moved_under(p, r.path))) {
          logged_file f = it->second;
          f.path = r.detail + p.substr(r.path.size());
          moved.push_back(f);
          it = files.erase(it);
        } else {
          ++it;
        }
      }
      for (auto& f : moved) files[key_of(f.r, f.path)] = f;
    } else if (r.kind == "attr") {
      auto it = files.find(key_of(r, r.path));
      if (it != files.end()) it->second.r.attr = r.attr;
    }
  }
  std::vector<logged_file> out;
  for (auto& [key, f] : files) out.push_back(f);
  std::sort(out.begin(), out.end(), [](const logged_file& a, const logged_file& b) { return a.path < b.path; });
  return out;
}

namespace {

// One file against its record: "" when unchanged, else what differs.
std::string file_finding(const logged_file& f) {
  const std::string& path = f.path;
  uint8_t attr = 0;
  uint16_t e = dos_get_attr(path.c_str(), &attr);
  if (e == DOS_E_FILE_NOT_FOUND || e == DOS_E_PATH_NOT_FOUND) return "missing";
  if (e != DOS_OK) return "unreadable: " + dos_error(e);
  if (attr & DOS_A_DIR) return "replaced by a directory";
  file_now now;
  if ((e = read_file_now(path, &now)) == DOS_E_GENERAL_FAILURE) return "unreadable: a read failed";
  if (e != DOS_OK) return "unreadable: " + dos_error(e);
  std::vector<std::string> differ;
  if (now.size != f.r.size) differ.push_back("size " + std::to_string(now.size) + ", was " + std::to_string(f.r.size));
  else if (now.crc != f.r.crc) differ.push_back("contents (CRC)");
  if (now.date != f.r.date || now.time != f.r.time) differ.push_back("date");
  if (differ.empty()) return "";
  std::string text = "changed:";
  for (size_t i = 0; i < differ.size(); ++i) text += (i ? ", " : " ") + differ[i];
  return text;
}

}  // namespace

std::string logged_file_check(const logged_file& f) {
  char letter = f.path[0];
  auto drive = static_cast<uint8_t>(letter - 'A');
  if (drive_get_kind(drive) == DRIVE_ABSENT)
    return std::string("not checked: drive ") + letter + ": is not given (--drive " + letter + ":=DIR)";
  if (f.r.medium > 0 && (drive_get_kind(drive) != DRIVE_FLOPPY || f.r.medium > drive_media_count(drive)))
    return "not checked: disk " + std::to_string(f.r.medium) + " of drive " + letter + ": is not given (--media)";
  if (f.r.medium > 0) machine_insert_medium(letter, f.r.medium);
  return file_finding(f);
}

int verify_run(const host_options& options) {
  std::vector<journal_record> log;
  std::string error;
  if (!install_log_read(options.verify, &log, &error)) {
    std::fprintf(stderr, "setload: --verify %s\n", error.c_str());
    return 2;
  }
  int checked = 0, findings = 0;
  for (const auto& f : install_log_files(log)) {
    std::string finding = logged_file_check(f);
    ++checked;
    if (finding.empty()) continue;
    ++findings;
    std::printf("%s: %s\n", f.path.c_str(), finding.c_str());
  }
  drives_end_run(false);
  std::printf("setload: verify: %d file%s checked, %d unchanged, %d finding%s\n", checked, checked == 1 ? "" : "s",
              checked - findings, findings, findings == 1 ? "" : "s");
  std::fflush(stdout);
  return findings ? 1 : 0;
}
