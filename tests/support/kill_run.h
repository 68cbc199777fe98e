// Runs the setload binary and cuts it short with a signal, for the tests of
// what a run cut short leaves behind.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

// Starts setload, waits `delay`, sends `sig` (if it still runs) and reaps it.
inline void run_and_kill(const std::vector<std::string>& args, std::chrono::microseconds delay, int sig) {
  std::vector<std::string> argv_s{SETLOAD_BIN};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_s) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int null_fd = ::open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    execv(SETLOAD_BIN, argv.data());
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  std::this_thread::sleep_for(delay);
  kill(pid, sig);
  int status = 0;
  // A signal that ends the run in order still lets it finish its exit list;
  // it cannot take long, but it must end.
  for (int waited = 0; waitpid(pid, &status, WNOHANG) == 0; ++waited) {
    if (waited == 30000) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      FAIL() << "setload did not end after signal " << sig;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}
