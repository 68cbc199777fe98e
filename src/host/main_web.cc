// The web build's entry: the host's main (main_entry.cc, compiled as
// setload_host_main), then the page is told how the run ended. The page
// calls it once per load with the command line it built.
#include <emscripten.h>

int setload_host_main(int argc, char** argv);

EM_JS(void, js_run_done, (int status), { Module.setloadDone(status); });

int main(int argc, char** argv) {
  int status = setload_host_main(argc, argv);
  js_run_done(status);
  return status;
}
