// The web build's entry: the host's main (main_entry.cc, compiled as
// setload_host_main), then the page is told how the run ended. The page
// calls it once per load with the command line it built, after making the
// hard disk image the person asked for, if any.
#include <emscripten.h>

#include <string>
#include <vector>

#include "hdimage.h"

int setload_host_main(int argc, char** argv);

// A new empty hard disk image of `size` ("64M") at `path`, as
// `setload-lib hdimage --size SIZE PATH` writes it; its exit status.
extern "C" EMSCRIPTEN_KEEPALIVE int setload_hdimage(const char* size, const char* path) {
  return cmd_hdimage({"--size", size, path});
}

EM_JS(void, js_run_done, (int status), { Module.setloadDone(status); });

int main(int argc, char** argv) {
  int status = setload_host_main(argc, argv);
  js_run_done(status);
  return status;
}
