// setload-lib pack on folders: every file below the folder becomes a member
// with the DOS name layout gives it, and the renamed ones are listed.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>

#include "codec/tool_support.h"

namespace {

std::string q(const std::string& s) { return "'" + s + "'"; }

TEST(PackFolder, NamesEveryFileBelowTheFolder) {
  tool::temp_dir t;
  ::mkdir((t / "prod").c_str(), 0755);
  ::mkdir((t / "prod/docs").c_str(), 0755);
  ::mkdir((t / "prod/.git").c_str(), 0755);
  tool::write_bytes(t / "prod/README.TXT", {'a'});
  tool::write_bytes(t / "prod/docs/README.TXT", {'b'});
  tool::write_bytes(t / "prod/docs/Read me first.txt", {'c'});
  tool::write_bytes(t / "prod/setup.config", {'d'});
  tool::write_bytes(t / "prod/.git/HEAD", {'e'});
  tool::run_result r = tool::run(tool::lib_tool() + " pack " + q(t / "P.RED") + " " + q(t / "prod"));
  ASSERT_EQ(r.status, 0) << r.err;
  tool::run_result l = tool::run(tool::lib_tool() + " list " + q(t / "P.RED"));
  std::set<std::string> names;
  for (const char* n : {"README.TXT", "README~1.TXT", "README~2.TXT", "SETUP~1.CON"})
    EXPECT_NE(l.out.find(std::string("  ") + n + " "), std::string::npos) << n << "\n" << l.out;
  EXPECT_EQ(l.out.find("HEAD"), std::string::npos) << "hidden folders are left out";
  // The renamed members are listed with the files they hold.
  EXPECT_NE(r.out.find("README~1.TXT"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("docs/Read me first.txt"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("prod/README.TXT\n"), std::string::npos) << "kept names are not listed";
}

}  // namespace
