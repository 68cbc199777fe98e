// Paths too long for the installer's buffers, run by the real binary
// headless: the run ends with a message that names the whole path, and no
// file is written under a name cut to fit.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "scenarios/install_fixture.h"

using namespace install_fixture;

namespace {

// "ABCDEFGH\ABCDEFGH\..." of `count` directories, as a script writes it
// (backslashes doubled) and as DOS shows it.
struct long_dirs {
  std::string script, dos;
  explicit long_dirs(int count) {
    // Built piecewise: GCC 12's -Wrestrict misfires on literal + string.
    for (int i = 0; i < count; ++i) {
      std::string part = std::to_string(10 + i);
      part.insert(0, 1, 'D');
      part += "ABCDE";
      if (i) {
        script += "\\\\";
        dos += '\\';
      }
      script += part;
      dos += part;
    }
  }
};

// The screen of the "Path too long" window holds the whole path, in
// pieces of one window line each.
void expect_named(const install_run& r, const std::string& path) {
  std::string s = r.screen_with("Path too long");
  ASSERT_FALSE(s.empty()) << r.screens;
  for (size_t at = 0; at < path.size(); at += 70)
    EXPECT_NE(s.find(path.substr(at, 70)), std::string::npos) << path.substr(at, 70) << "\n" << s;
}

// Every file below dir.
std::vector<std::string> files_below(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out.push_back(fs::relative(e.path(), dir).generic_string());
  return out;
}

}  // namespace

TEST(hostile_paths, a_path_too_long_ends_the_run_naming_it) {
  long_dirs dirs(17);  // 17 directories of 8 characters: past the 149 a path may hold
  struct row {
    const char* name;
    std::string body;  // the disk block's entries, or statements after the project
    std::string path;  // the path the message names
  };
  const row rows[] = {
      {"output_path", "@DefineDisk\n  @Label = \"Disk 1\"\n  @File X.TXT @Out " + dirs.script + "\\\\X.TXT\n@EndDisk\n",
       "C:\\DEMO\\" + dirs.dos + "\\X.TXT"},
      {"absolute_output_path",
       "@DefineDisk\n  @Label = \"Disk 1\"\n  @File X.TXT @OutAbs C:\\\\" + dirs.script + "\\\\X.TXT\n@EndDisk\n",
       "C:\\" + dirs.dos + "\\X.TXT"},
      {"library_path",
       // A file name is written as it stands: single backslashes.
       "@DefineDisk\n  @Label = \"Disk 1\"\n  @BeginLib \\" + dirs.dos + "\\DATA\n  @File M.TXT\n  @EndLib\n@EndDisk\n",
       "A:\\" + dirs.dos + "\\DATA.RED"},
      {"copy_target", "@Copy(\"A:\\\\X.TXT\", \"C:\\\\" + dirs.script + "\\\\X.TXT\")\n",
       "C:\\" + dirs.dos + "\\X.TXT"},
  };
  for (const row& k : rows) {
    SCOPED_TRACE(k.name);
    install_run r(std::string("long_") + k.name);
    write_file(r.a1 / "X.TXT", "x\r\n");
    r.run(project + k.body, "{ESC}");
    EXPECT_EQ(r.result.status, 1) << r.result.err << r.screens;
    expect_named(r, k.path);
    EXPECT_EQ(files_below(r.c), std::vector<std::string>{});
  }
}

TEST(hostile_paths, a_compressed_stream_shorter_than_its_header_says_is_damaged) {
  install_run r("short_stream");
  bytes data = sample(6000, 41);
  record rec = packed_member("SHORT.DAT", data);
  rec.orig_size = 2000000;  // the header claims far more than the stream holds
  write_bytes(r.a1 / "DATA.RED", library({rec}));
  write_file(r.c / "DEMO" / "SHORT.DAT", "the old file\r\n");
  r.run(project + "@DefineDisk\n  @Label = \"Disk 1\"\n  @BeginLib DATA\n    @File SHORT.DAT\n"
                  "  @EndLib\n@EndDisk\n",
        "{MEDIA A:1}{ESC}");
  EXPECT_EQ(r.result.status, 1) << r.result.err << r.screens;
  EXPECT_FALSE(r.screen_with("Compressed data is damaged").empty()) << r.screens;
  EXPECT_EQ(read_file(r.c / "DEMO" / "SHORT.DAT"), "the old file\r\n");
  EXPECT_EQ(files_below(r.c), std::vector<std::string>{"DEMO/SHORT.DAT"});
}
