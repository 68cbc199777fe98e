// Placeholder entry until the run sequence lands: prints the DOS command line
// it was given. Weak, so the real entry replaces it.
#include "main/entry.h"
#include "platform/runtime.h"

__attribute__((weak)) int setload_main(int argc, char** argv) {
  rt_printf("setload: installer entry not built yet; DOS arguments:\n");
  for (int i = 0; i < argc; ++i) rt_printf("  argv[%d] = %s\n", i, argv[i]);
  return 0;
}
