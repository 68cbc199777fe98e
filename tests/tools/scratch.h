// A fresh folder for one test, named for the process (other builds may run
// the same tests at the same time) and removed at the end of the test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/files.h"

struct scratch {
  std::filesystem::path path;
  explicit scratch(const std::string& name)
      : path(std::filesystem::path(testing::TempDir()) / (name + "_" + std::to_string(::getpid()))) {
    remove_tree(path);
    std::filesystem::create_directories(path);
  }
  ~scratch() { remove_tree(path); }
};
