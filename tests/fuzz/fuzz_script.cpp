// Fuzz target: the whole installer on an arbitrary SETLOAD.DAT. The input is
// the script, optionally followed by a NUL and a key script in the host's
// SendKeys notation (the text after the last NUL; no NUL: no keys). Each
// input runs the real program entry headless on a fresh machine: A: is a
// read-only floppy whose first medium holds the script beside the demo's
// first disk and whose second medium is the demo's second disk, C: an empty
// fixed disk. Every run must end through the exit path; a crash, a
// sanitizer report or an exception other than the exit request fails.
//
// The installer keeps program-wide state in many modules, so each input runs
// in a forked child: it starts from the state the program has at start-up.
// The children come from a small process forked at the first input (forking
// the fuzzer itself, whose heap grows with the corpus, costs several times
// more). A child's coverage counters are copied back to the fuzzer through a
// shared mapping, so the search stays coverage-guided.
//
// Scripts may loop for ever (L: @Goto L). Every such loop goes back through
// a seek on the script or by opening it again, so the target counts DOS
// seeks and opens (the link wraps dos_seek and dos_open) and ends the run
// quietly past a budget. A loop in the installer itself that makes neither
// call still runs into libFuzzer's -timeout and is reported.
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/console_host.h"
#include "main/entry.h"
#include "platform/console.h"
#include "platform/drives.h"
#include "platform/machine.h"
#include "platform/profile.h"
#include "platform/runtime.h"

extern "C" void __sanitizer_set_death_callback(void (*callback)());

#ifndef SETLOAD_SOURCE_DIR
#error "SETLOAD_SOURCE_DIR must name the source tree (for the demo disks)"
#endif

namespace fs = std::filesystem;

// The inline 8-bit coverage counters of the whole program (one section;
// fuzz_script_counters.cpp).
uint8_t* coverage_counters_start();
uint8_t* coverage_counters_end();

extern "C" uint16_t __real__Z8dos_seektihPj(uint16_t, int32_t, uint8_t, uint32_t*);
extern "C" uint16_t __real__Z8dos_openPKchPt(const char*, uint8_t, uint16_t*);

namespace {

// Seeks and opens a run may make before it counts as a script loop.
constexpr unsigned STEP_BUDGET = 20000;

// The child's end without the installer's exit: key script used up, or the
// step budget spent.
struct run_over {};

unsigned steps;
std::vector<key_event> keys;
size_t next_key;

fs::path work;       // per-process directory
fs::path medium1;    // A: medium 1 (the script and the demo's first disk)
fs::path drive_c;    // C:
fs::path key_file;   // the input's key script
int request_fd = -1;  // fuzzer to forking process: one byte per run
int status_fd = -1;   // forking process to fuzzer: the run's wait status
uint8_t* counters;         // the program's coverage counters
uint8_t* shared_counters;  // the child's counters after the run
size_t counter_bytes;

void take_step() {
  if (++steps > STEP_BUDGET) throw run_over{};
}

void fetch_keys(bool wait) {
  while (next_key < keys.size()) {
    const key_event& ev = keys[next_key];
    if (!wait && (ev.kind == key_event::MEDIA || !ev.ahead)) return;
    ++next_key;
    switch (ev.kind) {
      case key_event::KEY:
        console_queue_key(ev.key);
        return;
      case key_event::BREAK:
        rt_raise_break();
        return;
      case key_event::MEDIA:
        // A medium the machine does not have: the host ends such a run too.
        if (!machine_insert_medium(ev.drive, ev.medium)) throw run_over{};
        break;
    }
  }
  if (wait) throw run_over{};
}

void discard_message(const char*) {}

void remove_tree(const fs::path& dir) {
  std::error_code ec;
  for (auto& e : fs::recursive_directory_iterator(dir, ec))
    fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(dir, ec);
}

void remove_work() { remove_tree(work); }

void copy_dir(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  std::error_code ec;
  for (auto& e : fs::directory_iterator(from, ec))
    if (e.is_regular_file()) fs::copy_file(e.path(), to / e.path().filename(), ec);
}

bool start_forker();

bool set_up_once() {
  work = fs::temp_directory_path() / ("fuzz_script_" + std::to_string(getpid()));
  remove_tree(work);
  fs::path demo = fs::path(SETLOAD_SOURCE_DIR) / "examples" / "demo";
  medium1 = work / "a1";
  drive_c = work / "c";
  key_file = work / "keys";
  copy_dir(demo / "disk1", medium1);
  copy_dir(demo / "disk2", work / "a2");
  fs::create_directories(drive_c);
  std::atexit(remove_work);
  counters = coverage_counters_start();
  counter_bytes = static_cast<size_t>(coverage_counters_end() - counters);
  void* m = mmap(nullptr, std::max<size_t>(counter_bytes, 1), PROT_READ | PROT_WRITE,
                 MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) return false;
  shared_counters = static_cast<uint8_t*>(m);
  return start_forker();
}

// The host's machine set-up for: --drive A:=a1,floppy,ro --media A:=a2
// --drive C:=c --exe A:\SETLOAD.EXE --headless.
void set_up_machine() {
  machine_profile profile;
  profile_default(&profile);
  profile_install(profile);
  drives_reset();
  std::string error;
  if (!drive_map('A', DRIVE_FLOPPY, medium1.string(), true, &error) ||
      !drive_add_medium('A', (work / "a2").string(), true, &error) ||
      !drive_map('C', DRIVE_FIXED, drive_c.string(), false, &error)) {
    std::fprintf(stderr, "fuzz_script: %s\n", error.c_str());
    std::abort();
  }
  drive_set_current(0);
  rt_reset();
  if (!rt_env_init({}, &error)) std::abort();
  rt_set_exec_allowed(false);
  console_reset();
  static console_backend backend{};
  backend.fetch_keys = fetch_keys;
  backend.message = discard_message;
  console_set_backend(&backend);
}

void read_keys() {
  std::ifstream in(key_file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string error;
  if (!keyscript_parse(text, &keys, &error)) keys.clear();
}

[[noreturn]] void child_run() {
  // The fuzzer's crash handlers here would save the input it held when the
  // forking process started; the fuzzer saves the right one when told.
  __sanitizer_set_death_callback(nullptr);
  for (int sig : {SIGABRT, SIGILL, SIGTRAP, SIGINT, SIGTERM}) std::signal(sig, SIG_DFL);
  read_keys();
  set_up_machine();
  char exe[] = "A:\\SETLOAD.EXE";
  char* argv[] = {exe, nullptr};
  int code = 0;
  try {
    setload_main(1, argv);
  } catch (const rt_exit_request&) {
  } catch (const run_over&) {
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fuzz_script: internal error: %s\n", e.what());
    code = 70;
  } catch (...) {
    std::fprintf(stderr, "fuzz_script: internal error: unknown exception\n");
    code = 70;
  }
  std::memcpy(shared_counters, counters, counter_bytes);
  _exit(code);
}

// The forking process: one child per request byte, its wait status back.
[[noreturn]] void forker(pid_t fuzzer) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != fuzzer) _exit(0);
  char request;
  while (read(request_fd, &request, 1) == 1) {
    pid_t me = getpid();
    pid_t pid = fork();
    if (pid < 0) _exit(1);
    if (pid == 0) {
      // A child must not outlive a fuzzer that gives up on it (-timeout).
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != me) _exit(0);
      close(request_fd);
      close(status_fd);
      child_run();
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
      if (errno != EINTR) _exit(1);
    if (write(status_fd, &status, sizeof status) != sizeof status) _exit(1);
  }
  _exit(0);
}

bool start_forker() {
  int to_forker[2], from_forker[2];
  if (pipe(to_forker) != 0 || pipe(from_forker) != 0) return false;
  pid_t fuzzer = getpid();
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    close(to_forker[1]);
    close(from_forker[0]);
    request_fd = to_forker[0];
    status_fd = from_forker[1];
    forker(fuzzer);
  }
  close(to_forker[0]);
  close(from_forker[1]);
  request_fd = to_forker[1];
  status_fd = from_forker[0];
  return true;
}

}  // namespace

// The link routes the installer's dos_seek and dos_open through these.
extern "C" uint16_t __wrap__Z8dos_seektihPj(uint16_t handle, int32_t offset, uint8_t origin,
                                            uint32_t* new_pos) {
  take_step();
  return __real__Z8dos_seektihPj(handle, offset, origin, new_pos);
}
extern "C" uint16_t __wrap__Z8dos_openPKchPt(const char* path, uint8_t mode, uint16_t* handle) {
  take_step();
  return __real__Z8dos_openPKchPt(path, mode, handle);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = set_up_once();
  if (!ready) std::abort();

  const uint8_t* nul = nullptr;
  for (size_t i = size; i-- > 0;)
    if (data[i] == 0) {
      nul = data + i;
      break;
    }
  size_t script_size = nul ? static_cast<size_t>(nul - data) : size;

  // A fresh C:, the script on A: and the key script.
  remove_tree(drive_c);
  fs::create_directories(drive_c);
  {
    std::ofstream out(medium1 / "SETLOAD.DAT", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(script_size));
    std::ofstream key_out(key_file, std::ios::binary | std::ios::trunc);
    if (nul) key_out.write(reinterpret_cast<const char*>(nul + 1), data + size - (nul + 1));
    if (!out || !key_out) std::abort();
  }

  char request = 1;
  int status = 0;
  if (write(request_fd, &request, 1) != 1) std::abort();
  for (size_t got = 0; got < sizeof status;) {
    ssize_t n = read(status_fd, reinterpret_cast<char*>(&status) + got, sizeof status - got);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      std::fprintf(stderr, "fuzz_script: the forking process is gone\n");
      std::abort();
    }
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    for (size_t i = 0; i < counter_bytes; ++i)
      counters[i] = std::max(counters[i], shared_counters[i]);
    return 0;
  }
  if (WIFSIGNALED(status))
    std::fprintf(stderr, "fuzz_script: the run ended by signal %d\n", WTERMSIG(status));
  else
    std::fprintf(stderr, "fuzz_script: the run failed with status %d\n", WEXITSTATUS(status));
  std::abort();
}
