// The install log of a run that ends while it works on a script entry names
// where the script defines that entry; a run that ends normally names none.
#include <gtest/gtest.h>

#include <string>

#include "install_fixture.h"

using namespace install_fixture;

namespace {

// The detail of the log's last record (the end record).
std::string end_detail(const fs::path& log) {
  std::string text = read_file(log);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text.substr(text.rfind('\t') + 1);
}

TEST(ScriptSourceLog, EndRecordNamesTheEntryInHand) {
  struct {
    const char* name;
    std::string files;
    const char* keys;
    std::string want_end;  // how the end record's detail ends
  } cases[] = {
      // Line 11 is "    @File NOPE.DAT".
      {"missing_member", "    @File A.DAT\n    @File NOPE.DAT\n", "{ESC}", "(SETLOAD.DAT:11)"},
      {"installed", "    @File A.DAT\n", "", "the run ended normally"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    install_run run(std::string("source_log_") + c.name);
    bytes a = sample(1000, 3);
    write_bytes(run.a1 / "LIB.RED", library({stored_member("A.DAT", a)}));
    fs::path log = run.root / "install.log";
    run.run(project + "@DefineDisk\n  @Label = \"Disk 1\"\n  @BeginLib LIB.RED\n" + c.files +
                "  @EndLib\n@EndDisk\n",
            c.keys, {"--log", log.string()});
    std::string end = end_detail(log);
    ASSERT_GE(end.size(), c.want_end.size()) << end;
    EXPECT_EQ(end.substr(end.size() - c.want_end.size()), c.want_end) << end << "\n" << run.screens;
  }
}

}  // namespace
