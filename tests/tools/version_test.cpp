// One version number for the whole project, from the build: both programs
// and both man pages give the same one.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/run_setload.h"

namespace {

TEST(Version, BothProgramsAndBothManPagesGiveTheBuildsVersion) {
  run_result r = run_program(SETLOAD_BIN, {"--version"}, 30);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "setload " SETLOAD_VERSION "\n");
  r = run_program(SETLOAD_LIB_BIN, {"--version"}, 30);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "setload-lib " SETLOAD_VERSION "\n");
  // The installer's own banner (-v) names it too.
  r = run_program(SETLOAD_BIN, {"--headless", "--drive", "C:=/", "--screen-log", "-", "-v"}, 30);
  EXPECT_NE(r.out.find("SETLOAD  Ver " SETLOAD_VERSION "\n"), std::string::npos) << r.out << r.err;
  for (const char* page : {"setload.1", "setload-lib.1"}) {
    SCOPED_TRACE(page);
    std::ifstream in(std::string(SETLOAD_SOURCE_DIR) + "/docs/man/" + page);
    std::string first;
    std::getline(in, first);
    EXPECT_NE(first.find("\"setload " SETLOAD_VERSION "\""), std::string::npos) << first;
  }
}

}  // namespace
