// Bounds of the program's inline 8-bit coverage counters (the linker's
// section symbols). This file is built without coverage instrumentation:
// an instrumented file that named these symbols would clash with the ones
// the instrumentation declares for its own registration.
#include <cstdint>

extern "C" uint8_t __start___sancov_cntrs[];
extern "C" uint8_t __stop___sancov_cntrs[];

uint8_t* coverage_counters_start() { return __start___sancov_cntrs; }
uint8_t* coverage_counters_end() { return __stop___sancov_cntrs; }
