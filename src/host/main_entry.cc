// The host executable: parses the host options, sets the machine up, starts
// the console, runs the installer and returns its exit status.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <string>
#include <vector>

#include "host/answer_file.h"
#include "host/auto_media.h"
#include "host/console_host.h"
#include "host/host_files.h"
#include "host/journal_run.h"
#include "host/machine_setup.h"
#include "host/options.h"
#include "host/repair.h"
#include "host/run_report.h"
#include "host/set_media.h"
#include "host/stop_signals.h"
#include "host/uninstall.h"
#include "main/entry.h"
#include "platform/answers.h"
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

// The answers of --answers and the disk changes of --auto-media.
bool set_up_answers(const host_options& options, std::string* error) {
  answers_reset();
  auto_media_reset();
  answers_set_disk_handler(set_media_disk_handler(options));
  answers_set_defaults(options.defaults);
  if (options.answers.empty()) return true;
  std::string text;
  if (!host_read_text(options.answers, &text)) {
    *error = "--answers " + options.answers + ": cannot read the file";
    return false;
  }
  std::vector<answer_entry> entries;
  if (!answer_file_parse(text, options.answers, &entries, error)) return false;
  answers_install(entries);
  return true;
}

// --record: the answers of the run, written whole or not at all.
void write_record(const std::string& path) {
  if (!host_write_whole(path, answer_file_text(answers_recorded())))
    std::fprintf(stderr, "setload: --record %s: cannot write the file\n", path.c_str());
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
  // The local time zone is read once: without TZ the C library looks at
  // /etc/localtime again for every time it converts (twice a file).
  // ":/etc/localtime" names the zone the library uses when TZ is not set.
  if (!std::getenv("TZ")) ::setenv("TZ", ":/etc/localtime", 0);
  ::tzset();
  // --record, like --log, never writes over a file: the answers of an
  // earlier run stay as they were.
  struct stat st;
  if (!options.record.empty() && ::lstat(options.record.c_str(), &st) == 0)
    return console_error("--record " + options.record +
                         ": the file exists (the answers of an earlier run?); give a new name");
  if (!options.uninstall.empty() && options.drives.empty() &&
      !uninstall_drives_from_log(&options, &error))
    return console_error(error);
  if (!machine_setup(options, &error)) return usage_error(error);
  if (!options.uninstall.empty()) return uninstall_run(options);
  if (!options.verify.empty()) return verify_run(options);
  if (!set_up_answers(options, &error)) return console_error(error);
  if (!options.repair.empty()) {
    if (!repair_prepare(options, &error)) return console_error(error);
    repair_add_answers();
  }

  console_options console;
  console.headless = options.headless;
  console.have_keys = options.have_keys;
  console.screen_log = options.screen_log;
  console.auto_media = options.auto_media || !options.sets.empty();
  console.quiet = options.quiet || options.console_test;
  console.dry_run = options.dry_run;
  if (options.have_keys && !keyscript_parse(options.keys, &console.keys, &error))
    return usage_error(error);
  // Without a drive there is nothing to install from; the installer's own
  // banner (-v) is the one run that needs none.
  bool banner = !options.dos_args.empty() && (options.dos_args[0] == "-v" || options.dos_args[0] == "-V");
  if (options.drives.empty() && options.sets.empty() && !options.console_test && !banner) {
    std::fprintf(stderr, "setload: no drive given (--drive X:=DIR)\n%s", options_short_usage().c_str());
    return 2;
  }
  stop_signals_install();
  if (options.console_test) {
    if (!console_host_start(console, &error)) return console_error(error);
    int status = 0;
    try {
      status = console_demo();
    } catch (const rt_exit_request& request) {
      status = rt_exit_status(request.status);
    }
    console_host_finish(status);
    stop_signals_finish();
    return status & 0xFF;
  }

  // The installer's command line: argument 0 is the DOS path it runs as.
  std::vector<std::string> dos_args{options.exe};
  dos_args.insert(dos_args.end(), options.dos_args.begin(), options.dos_args.end());
  std::vector<char*> dos_argv;
  for (auto& a : dos_args) dos_argv.push_back(a.data());
  dos_argv.push_back(nullptr);

  auto_media_script_first(options.exe);
  if (run_report_wanted(options) && !run_report_start(options, argc, argv, &error)) return console_error(error);
  if (!journal_run_start(options, &error)) {
    run_report_finish(2, error);
    return console_error(error);
  }
  if (!console_host_start(console, &error)) {
    journal_run_finish(2, error);
    return console_error(error);
  }
  int status = 0;
  std::string crash;
  try {
    status = rt_exit_status(setload_main(static_cast<int>(dos_args.size()), dos_argv.data()));
  } catch (const rt_exit_request& request) {
    status = rt_exit_status(request.status);
  } catch (const std::exception& e) {
    crash = e.what();
    status = 70;
  } catch (...) {
    crash = "unknown exception";
    status = 70;
  }
  // Files the run left open are incomplete and are dropped; the media keep
  // what the run finished. A medium that could not keep it all (a file that
  // could not take its name, an image that could not be written back) has
  // said so, and the run does not end as a success.
  if (!drives_end_run(true) && status == 0) status = 1;
  status = journal_run_apply(status & 0xFF);
  console_host_finish(status);
  journal_run_finish(status & 0xFF, crash.empty() ? "" : "internal error: " + crash);
  if (!crash.empty()) std::fprintf(stderr, "setload: internal error: %s\n", crash.c_str());
  if (!options.record.empty()) write_record(options.record);
  stop_signals_finish();
  return status & 0xFF;
}
