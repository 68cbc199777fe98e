// Runs script text through the real reader in a forked child: the text is
// written to C:\TEST.DAT on a drive mapped to a fresh host directory, the
// screen is set up headless with Esc as the only key (so that an error report
// is acknowledged and the run ends), and the body reads from the open handle.
// The body reports what it found with emit(); a body that returns normally
// adds "<end>". Error reports are read from the screens taken at key waits.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "platform/dos.h"
#include "platform/drives.h"
#include "platform/runtime.h"
#include "script/reader.h"
#include "support/run_state.h"
#include "ui/child_run.h"
#include "ui/screen.h"

struct script_result {
  int status = -1;
  std::string out;     // what the body emitted, "<end>" when it returned
  std::string screen;  // every screen taken, one after another
  bool finished() const { return out.find("<end>") != std::string::npos; }
  // The report's lines each appear on a screen (windows frame each line).
  bool shows(const std::string& text) const {
    size_t start = 0;
    while (start <= text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      if (screen.find(text.substr(start, end - start)) == std::string::npos) return false;
      start = end + 1;
    }
    return true;
  }
};

inline void emit(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline void emit(const char* format, ...) {
  va_list args;
  va_start(args, format);
  child_vprintf(format, args);
  va_end(args);
}

using script_body = std::function<void(run_state* rs, int handle)>;

// A fresh host directory holding TEST.DAT with the given bytes.
inline std::string make_script_dir(const std::string& text) {
  char dir[] = "/tmp/setload_script_XXXXXX";
  if (!mkdtemp(dir)) return "";
  std::ofstream(std::string(dir) + "/TEST.DAT", std::ios::binary) << text;
  return dir;
}

inline script_result run_script(const std::string& text, const script_body& body,
                                std::vector<uint16_t> keys = {K_ESC}) {
  std::string dir = make_script_dir(text);
  child_result r = run_child(keys, [&] {
    drives_reset();
    std::string error;
    if (!drive_map('C', DRIVE_FIXED, dir, false, &error)) {
      emit("drive_map: %s", error.c_str());
      return;
    }
    screen_init(nullptr);
    uint16_t handle = 0;
    if (dos_open("C:\\TEST.DAT", DOS_O_READ, &handle) != DOS_OK) {
      emit("cannot open the script");
      return;
    }
    reader_start();
    run_state rs{};
    body(&rs, handle);
    emit("<end>");
  });
  std::system(("rm -rf '" + dir + "'").c_str());
  script_result s;
  s.status = r.status;
  s.out = r.out;
  for (const screen_shot& shot : r.screens) s.screen += shot.text;
  return s;
}

// Expects the run to have ended through an error report showing text.
#define EXPECT_REPORTED(result, text)                                              \
  do {                                                                             \
    const script_result& r_ = (result);                                            \
    EXPECT_FALSE(r_.finished()) << "no error for: " << (text) << "\nout: " << r_.out; \
    EXPECT_EQ(r_.status, 0);                                                       \
    EXPECT_TRUE(r_.shows(text)) << "want: " << (text) << "\nscreen:\n" << r_.screen; \
  } while (0)
