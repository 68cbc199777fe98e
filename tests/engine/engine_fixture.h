// Shared fixture of the engine tests: a fresh temporary tree mapped as drive
// C: (the current drive), the default profile and a clean run time.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/drives.h"
#include "platform/profile.h"
#include "platform/runtime.h"

namespace fs = std::filesystem;

class engine_test : public ::testing::Test {
 protected:
  fs::path tmp;

  void SetUp() override {
    char templ[] = "/tmp/setload_engine_XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    tmp = templ;
    machine_profile p;
    profile_default(&p);
    profile_install(p);
    drives_reset();
    rt_reset();
    map('C', DRIVE_FIXED, "c");
    drive_set_current(2);
  }

  void TearDown() override {
    drives_reset();
    rt_reset();
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(tmp, ec))
      fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(tmp, ec);
  }

  fs::path map(char letter, drive_kind kind, const std::string& rel) {
    fs::path p = tmp / rel;
    fs::create_directories(p);
    std::string error;
    EXPECT_TRUE(drive_map(letter, kind, p.string(), false, &error)) << error;
    return p;
  }

  static void write_file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
};
