// Shared fixture of the machine-layer tests: a fresh temporary tree, the
// default profile, no drives, a clean run time.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/dos.h"
#include "support/files.h"
#include "platform/drives.h"
#include "platform/profile.h"
#include "platform/runtime.h"

namespace fs = std::filesystem;

class machine_test : public ::testing::Test {
 protected:
  fs::path tmp;

  void SetUp() override {
    char templ[] = "/tmp/setload_platform_XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    tmp = templ;
    machine_profile p;
    profile_default(&p);
    profile_install(p);
    drives_reset();
    rt_reset();
  }

  void TearDown() override {
    drives_reset();
    rt_reset();
    remove_tree(tmp);
  }

  fs::path dir(const std::string& rel) {
    fs::path p = tmp / rel;
    fs::create_directories(p);
    return p;
  }

  static std::string read_host(const fs::path& p) { return read_file(p); }

  void map(char letter, const fs::path& root, drive_kind kind = DRIVE_FIXED, bool ro = false) {
    std::string error;
    ASSERT_TRUE(drive_map(letter, kind, root.string(), ro, &error)) << error;
  }

  // Reads a whole DOS file; returns the DOS error code of the open.
  static uint16_t read_dos(const char* path, std::string* text) {
    uint16_t h = 0;
    uint16_t e = dos_open(path, DOS_O_READ, &h);
    if (e) return e;
    text->clear();
    char buf[256];
    uint16_t got = 0;
    while (dos_read(h, buf, sizeof buf, &got) == DOS_OK && got) text->append(buf, got);
    dos_close(h);
    return DOS_OK;
  }
};
