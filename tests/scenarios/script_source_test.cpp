// A run that ends while it works on a script entry names where the script
// defines that entry, on the headless standard-error line of the window
// that reports it and in the install log's end record; a run that ends
// normally names none.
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

TEST(ScriptSource, ErrorLineAndLogNameTheEntryInHand) {
  struct {
    const char* name;
    std::string files;
    const char* keys;
    std::string want_err;  // on standard error ("" for no script line at all)
    std::string want_end;  // how the end record's detail ends
  } cases[] = {
      // Line 11 is "    @File NOPE.DAT".
      {"missing_member", "    @File A.DAT\n    @File NOPE.DAT\n", "{ESC}",
       "setload: SETLOAD.DAT:11: File expected but not found in library File: NOPE.DAT",
       "(SETLOAD.DAT:11)"},
      {"installed", "    @File A.DAT\n", "", "", "the run ended normally"},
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
    if (c.want_err.empty())
      EXPECT_EQ(run.result.err.find("SETLOAD.DAT:"), std::string::npos) << run.result.err;
    else
      EXPECT_NE(run.result.err.find(c.want_err), std::string::npos) << run.result.err;
    std::string end = end_detail(log);
    ASSERT_GE(end.size(), c.want_end.size()) << end;
    EXPECT_EQ(end.substr(end.size() - c.want_end.size()), c.want_end) << end << "\n" << run.screens;
  }
}

}  // namespace
