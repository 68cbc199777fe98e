// setload-faults: the installer with the fault layer of the tests
// (support/host_faults.h), for the fault scenarios. The fault comes from the
// environment variable SETLOAD_FAULT (CALLS:ERROR[:after=N][:path=TEXT]).
// Only this test build reads it; the setload program has no fault layer at
// all, so no setting of a user's can make its calls fail. At the end the
// number of calls made to fail goes to standard error, so that a scenario
// knows its fault was met.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/host_faults.h"

namespace {

void say_fired() { std::fprintf(stderr, "setload-faults: %ld host calls failed\n", faults_fired()); }

struct fault_from_environment {
  fault_from_environment() {
    const char* text = std::getenv("SETLOAD_FAULT");
    if (!text || !*text) return;
    fault_plan plan;
    std::string error;
    if (!fault_parse(text, &plan, &error)) {
      std::fprintf(stderr, "setload-faults: %s\n", error.c_str());
      _exit(2);
    }
    faults_install(plan);
    std::atexit(say_fired);
  }
} installed;

}  // namespace
