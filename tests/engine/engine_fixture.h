// Shared fixture of the engine tests: the machine-layer fixture with a fresh
// temporary tree mapped as drive C:, the current drive.
#pragma once

#include <string>

#include "platform/platform_fixture.h"

class engine_test : public machine_test {
 protected:
  void SetUp() override {
    machine_test::SetUp();
    map('C', DRIVE_FIXED, "c");
    drive_set_current(2);
  }

  // Maps drive `letter` to the directory `rel` of the tree (created) and
  // returns its host path.
  fs::path map(char letter, drive_kind kind, const std::string& rel) {
    fs::path p = dir(rel);
    machine_test::map(letter, p, kind);
    return p;
  }
};
