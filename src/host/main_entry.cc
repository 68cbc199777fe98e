// The host executable: parses the host options, sets the machine up, starts
// the console, runs the installer and returns its exit status.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "host/console_host.h"
#include "host/machine_setup.h"
#include "host/options.h"
#include "main/entry.h"
#include "platform/drives.h"
#include "platform/runtime.h"

namespace {

int usage_error(const std::string& message) {
  std::fprintf(stderr, "setload: %s\n%s", message.c_str(), options_usage().c_str());
  return 2;
}

// The console cannot start (no terminal, say): one line, no usage text.
int console_error(const std::string& message) {
  std::fprintf(stderr, "setload: %s\n", message.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  host_options options;
  std::string error;
  if (!options_parse(argc, argv, &options, &error)) return usage_error(error);
  if (options.help) {
    std::fputs(options_help().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::fputs(options_version().c_str(), stdout);
    return 0;
  }
  if (!machine_setup(options, &error)) return usage_error(error);

  console_options console;
  console.headless = options.headless;
  console.have_keys = options.have_keys;
  console.screen_log = options.screen_log;
  if (options.have_keys && !keyscript_parse(options.keys, &console.keys, &error))
    return usage_error("key script: " + error);
  if (options.console_test) {
    if (!console_host_start(console, &error)) return console_error(error);
    int status = 0;
    try {
      status = console_demo();
    } catch (const rt_exit_request& request) {
      status = request.status;
    }
    console_host_finish(status);
    return status & 0xFF;
  }

  // The installer's command line: argument 0 is the DOS path it runs as.
  std::vector<std::string> dos_args{options.exe};
  dos_args.insert(dos_args.end(), options.dos_args.begin(), options.dos_args.end());
  std::vector<char*> dos_argv;
  for (auto& a : dos_args) dos_argv.push_back(a.data());
  dos_argv.push_back(nullptr);

  if (!console_host_start(console, &error)) return console_error(error);
  int status = 0;
  std::string crash;
  try {
    status = setload_main(static_cast<int>(dos_args.size()), dos_argv.data());
  } catch (const rt_exit_request& request) {
    status = request.status;
  } catch (const std::exception& e) {
    crash = e.what();
    status = 70;
  } catch (...) {
    crash = "unknown exception";
    status = 70;
  }
  // Files the run left open are incomplete and are dropped; the media keep
  // what the run finished.
  drives_end_run(true);
  console_host_finish(status);
  if (!crash.empty()) std::fprintf(stderr, "setload: internal error: %s\n", crash.c_str());
  return status & 0xFF;
}
