// Events, manifest and DAT of a run.
#include "host/run_report.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <vector>

#include "host/hashes.h"
#include "host/host_files.h"
#include "platform/answers.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/drives.h"
#include "platform/journal.h"
#include "platform/machine_events.h"
#include "platform/volume.h"

namespace {

namespace fs = std::filesystem;

// A file the run wrote that is still there under this name.
struct written_file {
  // Counted from A, so 0 is A: and 2 is C:. on_record works it out from the first letter of the
  // DOS path.
  uint8_t drive = 0;
  // Kept as the journal gives it; final_files takes a 0 here as medium 1.
  int medium = 0;
};

// The state of one run. run_report_start resets it, the journal and machine event observers fill
// it while the run goes on, and run_report_finish draws the end event, the manifest and the DAT
// from it.
struct report_state {
  std::string manifest_path, dat_path, events_path;
  FILE* events = nullptr;
  // Standard output belongs to the whole process, so run_report_finish leaves it open and closes
  // only a file that run_report_start opened.
  bool events_to_stdout = false;
  std::vector<std::string> command_line;
  std::string version;
  std::string clock_setting;
  std::string product, product_version;
  // The map sorts by path, so the manifest and the DAT list the files by path and not in the order
  // they were written. A file written twice has one entry.
  std::map<std::string, written_file> files;         // by DOS path ("C:\STAR\README.TXT")
  std::map<std::string, std::string> answer_source;  // answer name -> file, typed, default
  std::vector<std::pair<char, int>> inserted;         // media put into a drive during the run
  std::chrono::steady_clock::time_point started;
  // Borrowed: the caller's options must live until run_report_finish. Null means that no report is
  // running, and run_report_finish then returns at once.
  const host_options* options = nullptr;
};

report_state rs;

// ---- text ---------------------------------------------------------------------------------

std::string from_dos(const std::string& text) {
  // DOS text is code page 437, one byte a character, while JSON and XML get UTF-8. The cast keeps
  // bytes from 0x80 up from turning negative where char is signed.
  std::string out;
  for (char c : text) append_utf8(&out, cp437_to_unicode(static_cast<uint8_t>(c)));
  return out;
}

// A JSON string of UTF-8 text.
std::string json(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\u%04x", c);
          out += esc;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string xml(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      // XML 1.0 cannot hold most control characters, not even as references, so any byte below
      // 0x20 becomes a question mark here, tabs and line ends included.
      default: out += c < 0x20 ? '?' : static_cast<char>(c);
    }
  }
  return out;
}

// Unpacks the DOS date and time words: seven bits of years since 1980, four of month, five of day;
// then five of hours, six of minutes and five of seconds in steps of two. Date 0x1C65 with time
// 0x6DAF gives 1994-03-05T13:45:30.
std::string dos_date_text(uint16_t date, uint16_t time) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", 1980 + (date >> 9), (date >> 5) & 15,
                date & 31, time >> 11, (time >> 5) & 63, (time & 31) * 2);
  return text;
}

std::string attr_text(uint8_t attr) { return journal_attr_text(attr); }

// This is the emulated clock, which may be pinned or frozen, so event times can stand still. The
// duration in the end event comes from the host's steady clock instead.
std::string now_text() { return clock_text(clock_now()); }

// ---- events -------------------------------------------------------------------------------

void emit(const std::string& kind, const std::string& fields) {
  // Without an events stream this does nothing, so the observers can call it when only a manifest
  // or a DAT is wanted. `fields` must be finished JSON members without a leading comma, as it is
  // pasted in as it stands.
  if (!rs.events) return;
  std::string line = "{\"event\":" + json(kind) + ",\"time\":" + json(now_text());
  if (!fields.empty()) line += "," + fields;
  line += "}\n";
  std::fwrite(line.data(), 1, line.size(), rs.events);
  // Flushed after each event, so that a program reading the stream sees it while the run is still
  // going.
  std::fflush(rs.events);
}

// A value typed at a question about a password is not written anywhere.
bool secret_name(const std::string& name) {
  // Looks for these upper-case letters anywhere in the name, so USERPASSWORD matches and so does
  // PWD2. Callers apply it to typed values only; one that came from the answer file or a default
  // is written out.
  return name.find("PASS") != std::string::npos || name.find("PWD") != std::string::npos;
}

void on_machine_event(const machine_event& e) {
  switch (e.kind) {
    case MEV_QUESTION:
      emit("question", "\"name\":" + (e.name.empty() ? std::string("null") : json(from_dos(e.name))) +
                           ",\"text\":" + json(from_dos(e.text)));
      break;
    case MEV_ANSWER: {
      // A typed answer does not replace a source already noted under the same name, while any
      // other source does. After "default" and then "typed" the note still says "default".
      if (!rs.answer_source.count(e.name) || e.source != "typed") rs.answer_source[e.name] = e.source;
      bool hide = e.source == "typed" && secret_name(e.name);
      emit("answer", "\"name\":" + json(from_dos(e.name)) + ",\"value\":" +
                         (hide ? std::string("null") : json(from_dos(e.text))) + ",\"source\":" + json(e.source));
      break;
    }
    case MEV_MEDIUM:
      rs.inserted.emplace_back(e.drive, e.medium);
      emit("medium", "\"drive\":" + json(std::string(1, e.drive) + ":") + ",\"medium\":" + std::to_string(e.medium));
      break;
    case MEV_DISK_GIVEN: break;  // the medium event follows
    case MEV_REPORT: emit("error", "\"text\":" + json(from_dos(e.text))); break;
    // Unlike the DOS texts above, this text goes out without the code page conversion.
    case MEV_MESSAGE: emit("warning", "\"text\":" + json(e.text)); break;
  }
}

// ---- the files the run wrote ----------------------------------------------------------------

bool under(const std::string& path, const std::string& dir) {
  // The backslash test keeps to whole path components: C:\STAR\A.TXT is under C:\STAR, but
  // C:\STAR2\A.TXT is not. The directory itself is not under itself either, so on_record compares
  // for equality as well.
  return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '\\';
}

// Keeps rs.files in step with the drives, so that at the end it names only what is still expected
// to be there, and passes each change on as an event.
void on_record(const journal_record& r) {
  const std::string& k = r.kind;
  if (k == "file") {
    rs.files[r.path] = {static_cast<uint8_t>(r.path[0] - 'A'), r.medium};
    emit("file", "\"path\":" + json(from_dos(r.path)) + ",\"size\":" + std::to_string(r.size) + ",\"date\":" +
                     json(dos_date_text(r.date, r.time)) + ",\"how\":" + json(r.detail));
  } else if (k == "delete" || k == "rmdir") {
    rs.files.erase(r.path);
    emit("change", "\"what\":" + json(k) + ",\"path\":" + json(from_dos(r.path)));
  } else if (k == "rename") {
    // A file, or a directory with the files under it, takes the new name.
    std::vector<std::pair<std::string, written_file>> moved;
    // The renamed entries are taken out first and put back after the loop, so that the walk never
    // meets a new name and moves it twice. With C:\TMP renamed to C:\STAR, C:\TMP\A.TXT keeps its
    // tail \A.TXT and becomes C:\STAR\A.TXT.
    for (auto it = rs.files.begin(); it != rs.files.end();) {
      if (it->first == r.path || under(it->first, r.path)) {
        moved.emplace_back(r.detail + it->first.substr(r.path.size()), it->second);
        it = rs.files.erase(it);
      } else {
        ++it;
      }
    }
    for (auto& [path, f] : moved) rs.files[path] = f;
    emit("change", "\"what\":\"rename\",\"path\":" + json(from_dos(r.path)) + ",\"to\":" + json(from_dos(r.detail)));
  } else if (k == "mkdir" || k == "attr") {
    emit("change", "\"what\":" + json(k) + ",\"path\":" + json(from_dos(r.path)));
  }
}

const journal_observer journal_watch = {on_record, nullptr};

// ---- the manifest -------------------------------------------------------------------------

std::string digests_json(const file_digests& d) {
  return "\"sha256\":" + json(d.sha256) + ",\"sha1\":" + json(d.sha1) + ",\"md5\":" + json(d.md5) +
         ",\"crc32\":" + json(crc32_hex(d.crc32));
}

// One medium given on the command line: its kind, size and digests (of the
// image, or of each file of a folder).
// `file_kind` names what a file given as the medium is ("image", or "set"
// for the archive or image of --set).
std::string medium_json(char letter, int medium, const std::string& path, bool read_only,
                        const char* file_kind = "image") {
  std::string out = "{\"drive\":" + json(std::string(1, letter) + ":") + ",\"medium\":" + std::to_string(medium) +
                    ",\"path\":" + json(path) + ",\"read_only\":" + (read_only ? "true" : "false");
  std::error_code ec;
  // A path that does not exist is no directory and raises no exception here; it goes to the other
  // branch, where the failed digest puts an "error" member in place of size and digests.
  if (fs::is_directory(path, ec)) {
    out += ",\"kind\":\"folder\",\"files\":[";
    std::vector<std::string> names;
    for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
      if (it->is_regular_file(ec)) names.push_back(fs::relative(it->path(), path, ec).generic_string());
    // The order of a directory walk is unspecified; sorting gives the same list for the same
    // folder on each run.
    std::sort(names.begin(), names.end());
    bool first = true;
    uint64_t total = 0;
    for (const auto& name : names) {
      file_digests d;
      std::string error;
      // A file that cannot be read is left out of both the list and the folder's total size.
      if (!digest_host_file(path + "/" + name, &d, &error)) continue;
      total += d.size;
      out += std::string(first ? "" : ",") + "{\"name\":" + json(name) + ",\"size\":" + std::to_string(d.size) +
             "," + digests_json(d) + "}";
      first = false;
    }
    out += "],\"size\":" + std::to_string(total);
  } else {
    file_digests d;
    std::string error;
    out += std::string(",\"kind\":") + json(file_kind);
    if (digest_host_file(path, &d, &error)) out += ",\"size\":" + std::to_string(d.size) + "," + digests_json(d);
    else out += ",\"error\":" + json(error);
  }
  return out + "}";
}

struct final_file {
  std::string path;  // DOS path
  vol_stat st;
  file_digests d;
};

// The files the run wrote that are still there, read back through their
// drives now that the run is over.
std::vector<final_file> final_files() {
  std::vector<final_file> out;
  for (const auto& [path, f] : rs.files) {
    // A path must hold at least the three characters of "C:\", which are cut off below because a
    // volume takes paths from its own root.
    volume* vol = drive_volume(f.drive, f.medium ? f.medium : 1);
    if (!vol || path.size() < 3) continue;
    final_file ff;
    ff.path = path;
    std::string vpath = path.substr(3);
    // The journal only said what was written; the drive has the last word. A name that is gone or
    // is now a directory is dropped without a message.
    if (vol->stat(vpath, &ff.st) != DOS_OK || (ff.st.attr & DOS_A_DIR)) continue;
    if (!digest_volume_file(vol, vpath, &ff.d)) continue;
    out.push_back(ff);
  }
  return out;
}

void write_whole(const std::string& path, const std::string& text, const char* option) {
  // A failure is only reported on standard error; it does not change the status of the run.
  if (!host_write_whole(path, text)) std::fprintf(stderr, "setload: %s %s: cannot write the file\n", option, path.c_str());
}

std::string manifest_text(int status, const std::string& why, const std::vector<final_file>& files) {
  const host_options& o = *rs.options;
  std::string out = "{\n  \"tool\": " + json("setload") + ",\n  \"version\": " + json(rs.version) +
                    ",\n  \"clock\": " + json(rs.clock_setting) + ",\n  \"command_line\": [";
  for (size_t i = 0; i < rs.command_line.size(); ++i) {
    if (i) out += ",";
    out += json(rs.command_line[i]);
  }
  out += "],\n  \"media\": [";
  bool first = true;
  // Further media are numbered for each drive letter from 2, as the floppy named with the drive
  // itself is medium 1. Two more disks for A: become media 2 and 3. The index needs an upper-case
  // letter.
  int count[26] = {};
  for (const auto& d : o.drives) {
    if (d.kind != DRIVE_FLOPPY && !d.read_only) continue;  // an output drive is not read from
    out += std::string(first ? "\n    " : ",\n    ") + medium_json(d.letter, d.kind == DRIVE_FLOPPY ? 1 : 0, d.dir, d.read_only);
    first = false;
  }
  for (const auto& m : o.media) {
    out += std::string(first ? "\n    " : ",\n    ") + medium_json(m.letter, 2 + count[m.letter - 'A']++, m.dir, m.read_only);
    first = false;
  }
  // A set (a folder or an archive of disks) is read whole: its files, or
  // the archive itself, with their digests.
  for (const auto& set : o.sets) {
    out += std::string(first ? "\n    " : ",\n    ") + medium_json(set.letter, 0, set.path, true, "set");
    first = false;
  }
  out += "\n  ],\n  \"answers\": [";
  first = true;
  for (const auto& a : answers_recorded()) {
    auto s = rs.answer_source.find(a.name);
    // An answer with no noted source counts as typed, so that a password among them is still
    // written as null.
    std::string source = s == rs.answer_source.end() ? "typed" : s->second;
    bool hide = source == "typed" && secret_name(a.name);
    out += std::string(first ? "\n    " : ",\n    ") + "{\"name\":" + json(from_dos(a.name)) + ",\"value\":" +
           (hide ? std::string("null") : json(from_dos(a.value))) + ",\"source\":" + json(source) + "}";
    first = false;
  }
  out += "\n  ],\n  \"files\": [";
  first = true;
  uint64_t bytes = 0;
  for (const auto& f : files) {
    bytes += f.d.size;
    out += std::string(first ? "\n    " : ",\n    ") + "{\"path\":" + json(from_dos(f.path)) +
           ",\"size\":" + std::to_string(f.d.size) + ",\"date\":" + json(dos_date_text(f.st.date, f.st.time)) +
           ",\"attributes\":" + json(attr_text(f.st.attr)) + "," + digests_json(f.d) + "}";
    first = false;
  }
  out += "\n  ],\n  \"summary\": {\"files\": " + std::to_string(files.size()) + ", \"bytes\": " + std::to_string(bytes) +
         "},\n  \"status\": " + std::to_string(status) + ",\n  \"reason\": " + json(why) + "\n}\n";
  return out;
}

std::string dat_text(const std::vector<final_file>& files) {
  std::string name = rs.product.empty() ? "setload installation" : rs.product;
  std::string out =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE datafile PUBLIC \"-//Logiqx//DTD ROM Management Datafile//EN\" "
      "\"http://www.logiqx.com/Dats/datafile.dtd\">\n"
      "<datafile>\n\t<header>\n\t\t<name>" + xml(name) + "</name>\n\t\t<description>" + xml(name) +
      (rs.product_version.empty() ? "" : " " + xml(rs.product_version)) + "</description>\n\t\t<version>" +
      xml(rs.product_version) + "</version>\n\t\t<author>" + xml(rs.version) +
      "</author>\n\t</header>\n\t<game name=\"" + xml(name) + "\">\n\t\t<description>" + xml(name) +
      "</description>\n";
  for (const auto& f : files) {
    std::string date = dos_date_text(f.st.date, f.st.time);
    // Position 10 holds the T between date and time; the DAT gets a space there.
    date[10] = ' ';
    out += "\t\t<rom name=\"" + xml(from_dos(f.path)) + "\" size=\"" + std::to_string(f.d.size) + "\" crc=\"" +
           crc32_hex(f.d.crc32) + "\" md5=\"" + f.d.md5 + "\" sha1=\"" + f.d.sha1 + "\" date=\"" + date + "\"/>\n";
  }
  out += "\t</game>\n</datafile>\n";
  return out;
}

}  // namespace

bool run_report_wanted(const host_options& o) {
  return !o.manifest.empty() || !o.dat.empty() || !o.events.empty();
}

bool run_report_start(const host_options& options, int argc, const char* const* argv, std::string* error) {
  rs = report_state{};
  rs.options = &options;
  rs.started = std::chrono::steady_clock::now();
  rs.version = options_version();
  while (!rs.version.empty() && rs.version.back() == '\n') rs.version.pop_back();
  // Reads "host" for the host's own clock; otherwise it is the pinned time, with ",frozen" added
  // when the clock stands still.
  rs.clock_setting = clock_pinned() ? clock_text(clock_now()) + (clock_frozen() ? ",frozen" : "") : "host";
  for (int i = 0; i < argc; ++i) rs.command_line.push_back(argv[i]);
  if (!options.events.empty()) {
    if (options.events == "-") {
      rs.events = stdout;
      rs.events_to_stdout = true;
    } else {
      rs.events = std::fopen(options.events.c_str(), "wb");
      if (!rs.events) {
        *error = "--events " + options.events + ": cannot create the file";
        return false;
      }
    }
  }
  journal_observe(&journal_watch);
  machine_events_observe(on_machine_event);
  std::string start = "\"version\":" + json(rs.version) + ",\"clock\":" + json(rs.clock_setting);
  emit("start", start);
  return true;
}

void run_report_note_product(const std::string& name, const std::string& version) {
  rs.product = from_dos(name);
  rs.product_version = from_dos(version);
}

void run_report_finish(int status, const std::string& why) {
  if (!rs.options) return;
  journal_unobserve(&journal_watch);
  machine_events_unobserve(on_machine_event);
  std::vector<final_file> files;
  // The files are read back once, and the end event, the manifest and the DAT all use this list,
  // so their counts agree. The end event needs it even when neither document was asked for.
  if (!rs.options->manifest.empty() || !rs.options->dat.empty() || rs.events) files = final_files();
  uint64_t bytes = 0;
  for (const auto& f : files) bytes += f.d.size;
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - rs.started).count();
  char secs[32];
  std::snprintf(secs, sizeof secs, "%.3f", seconds);
  emit("end", "\"status\":" + std::to_string(status) + ",\"reason\":" + json(why) + ",\"files\":" +
                  std::to_string(files.size()) + ",\"bytes\":" + std::to_string(bytes) + ",\"seconds\":" + secs);
  if (rs.events && !rs.events_to_stdout) std::fclose(rs.events);
  rs.events = nullptr;
  if (!rs.options->manifest.empty()) write_whole(rs.options->manifest, manifest_text(status, why, files), "--manifest");
  if (!rs.options->dat.empty()) write_whole(rs.options->dat, dat_text(files), "--dat");
  // Marks the report as done, so a second call does nothing.
  rs.options = nullptr;
}
