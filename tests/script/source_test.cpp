// Errors of the installation that concern a file entry, a library or a disk
// definition: while the window reporting one waits for its key, the machine
// layer's source note (rt_source) names the script file and the line where
// the script defines that entry, library or disk, for the host's diagnostics
// and the install log. The whole installer runs in a forked child.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "main/entry.h"
#include "platform/drives.h"
#include "platform/runtime.h"
#include "scenarios/install_fixture.h"
#include "ui/child_run.h"

namespace fs = std::filesystem;
using namespace install_fixture;

namespace {

constexpr char NOTE_MARK = '\x01';

// Every key wait notes the source in the child's output before its screen
// is taken, so that note i belongs to screen i.
void note_and_shoot() {
  const char* s = rt_source();
  child_printf("%c%s\n", NOTE_MARK, s ? s : "-");
  child_detail::on_key_wait();
}

// Keys reach blocking reads only: the copy's Esc check sees none.
void fetch_on_wait(bool wait) {
  if (wait) child_detail::on_fetch(true);
}

struct source_run {
  child_result r;
  std::vector<std::string> notes;  // one per key wait

  // The note at the first key wait whose screen shows text ("?" when none).
  std::string note_at(const std::string& text) const {
    for (size_t i = 0; i < r.screens.size() && i < notes.size(); ++i)
      if (r.screens[i].text.find(text) != std::string::npos) return notes[i];
    return "?";
  }
};

// Installs from floppy A: (medium a1, with a2 as its second medium) onto C:.
source_run run_install(const install_run& media, const std::vector<uint16_t>& keys) {
  source_run s;
  s.r = run_child(keys, [&] {
    drives_reset();
    std::string error;
    if (!drive_map('A', DRIVE_FLOPPY, media.a1.string(), false, &error) ||
        !drive_add_medium('A', media.a2.string(), false, &error) ||
        !drive_map('C', DRIVE_FIXED, media.c.string(), false, &error) || !rt_env_init({}, &error)) {
      child_printf("set-up: %s", error.c_str());
      return;
    }
    drive_set_current(0);
    static console_backend backend{};
    backend.key_wait = note_and_shoot;
    backend.fetch_keys = fetch_on_wait;
    backend.stream_copy = child_detail::on_stream;
    console_set_backend(&backend);
    char exe[] = "A:\\SETLOAD.EXE";
    char* argv[] = {exe, nullptr};
    setload_main(1, argv);
  });
  size_t at = 0;
  while ((at = s.r.out.find(NOTE_MARK, at)) != std::string::npos) {
    size_t end = s.r.out.find('\n', at);
    s.notes.push_back(s.r.out.substr(at + 1, end - at - 1));
    at = end;
  }
  return s;
}

// "NAME:LINE" of the line of script that holds marker.
std::string where(const std::string& name, const std::string& script, const std::string& marker) {
  size_t at = script.find(marker);
  if (at == std::string::npos) return "(no " + marker + ")";
  size_t line = 1;
  for (size_t i = 0; i < at; ++i) line += script[i] == '\n';
  return name + ":" + std::to_string(line);
}

TEST(ScriptSource, ErrorsNameTheDefiningLine) {
  bytes a = sample(3000, 1), b = sample(2000, 2);
  record damaged = packed_member("BAD.DAT", a);
  damaged.crc_orig ^= 0x5555;
  const std::string disk1 = "@DefineDisk\n  @Label = \"Disk 1\"\n";
  const std::string lib =
      "  @BeginLib LIB.RED\n"
      "    @File A.DAT\n";
  struct {
    const char* name;
    std::string script;
    std::string shown;   // text of the window that waits
    std::string marker;  // the script text on the line that must be named
    std::vector<uint16_t> keys;
    std::string file = "SETLOAD.DAT";
  } cases[] = {
      {"missing_member",
       project + disk1 + lib + "    @File\n      NOPE.DAT\n  @EndLib\n@EndDisk\n" + finish,
       "File expected but not found in library", "@File\n      NOPE", {K_ESC}},
      {"missing_library", project + disk1 + "  @File A.DAT\n  @BeginLib NOLIB.RED\n    @File X.DAT\n  @EndLib\n@EndDisk\n" + finish,
       "Unable to open input file: A:\\NOLIB.RED", "@BeginLib NOLIB", {K_a}},
      {"missing_loose", project + disk1 + "  @File A.DAT\n  @File GONE.TXT\n@EndDisk\n" + finish,
       "Unable to open input file: A:\\GONE.TXT", "@File GONE", {K_a}},
      {"damaged_member",
       project + disk1 + "  @BeginLib LIB.RED\n    @File A.DAT\n    @File BAD.DAT\n  @EndLib\n@EndDisk\n" + finish,
       "File damage has been detected", "@File BAD", {K_n, K_ESC}},
      {"wrong_label",
       project + "@DefineDisk\n  @Label = \"Disk 9\"\n  @File A.DAT\n@EndDisk\n" + finish,
       "\"Disk 9\" in drive A:", "@DefineDisk", {K_ESC, K_ESC}},
      {"second_disk",
       project + disk1 + "  @File A.DAT\n@EndDisk\n// the next disk\n@DefineDisk\n  @Label = \"Disk 2\"\n  @File B.DAT\n@EndDisk\n" + finish,
       "\"Disk 2\" in drive A:", "@DefineDisk\n  @Label = \"Disk 2", {K_ESC, K_ESC}},
      {"output_in_the_way",
       project + disk1 + "  @File A.DAT\n  @File B.DAT\n@EndDisk\n" + finish,
       "Unable to open", "@File B.DAT", {K_a, K_ESC}},
      {"immediate_loose",
       project + "@IMMEDIATE = 1\n" + disk1 + "  @File A.DAT\n  @File GONE.TXT\n@EndDisk\n" + finish,
       "Unable to open input file: A:\\GONE.TXT", "@File GONE", {K_a}},
      {"immediate_member",
       project + "@IMMEDIATE = 1\n" + disk1 + lib + "    @File NOPE.DAT\n  @EndLib\n@EndDisk\n" + finish,
       "File expected but not found in library", "@File NOPE", {K_ESC}},
      {"chained",
       project + "@Chain(\"Disk 1\", \"A:\\\\NEXT.DAT\")\n",
       "File expected but not found in library", "@File NOPE", {K_ESC}, "NEXT.DAT"},
      // Nothing is noted once the pass is over.
      {"finish", project + disk1 + "  @File A.DAT\n@EndDisk\n@Finish\n@Pause\n@EndFinish\n",
       "Press any key to continue", "", {K_ENTER}},
  };
  const std::string next = disk1 + lib + "    @File NOPE.DAT\n  @EndLib\n@EndDisk\n" + finish;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    install_run media(std::string("source_") + c.name);
    write_file(media.a1 / "SETLOAD.DAT", c.script);
    write_file(media.a1 / "NEXT.DAT", next);
    write_bytes(media.a1 / "A.DAT", a);
    write_bytes(media.a2 / "B.DAT", b);
    write_bytes(media.a1 / "LIB.RED", library({stored_member("A.DAT", a), damaged}));
    if (std::string(c.name) == "output_in_the_way") {
      write_bytes(media.a1 / "B.DAT", b);
      fs::create_directories(media.c / "DEMO" / "B.DAT" / "X");
    }
    source_run s = run_install(media, c.keys);
    std::string want = c.marker.empty() ? "-" : where(c.file, c.file == "NEXT.DAT" ? next : c.script, c.marker);
    std::string all;
    for (const screen_shot& shot : s.r.screens) all += shot.text;
    EXPECT_EQ(s.note_at(c.shown), want) << s.r.out << all.substr(0, 6000);
  }
}

}  // namespace
