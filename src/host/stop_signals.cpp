// The host's handler of the signals that stop a run.
#include "host/stop_signals.h"

#include <signal.h>

#include <cstring>
#include <string>

#include "host/terminal.h"
#include "platform/console.h"
#include "platform/runtime.h"

namespace {

const int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction old_actions[NSIG];
bool installed = false;

extern "C" void on_stop_signal(int sig) {
  if (rt_stop_signal() == 0) {
    rt_request_stop(sig);
    return;
  }
  // Asked twice: the orderly end did not come (or takes too long).
  terminal_emergency_restore();
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

void stop_signals_install() {
  if (installed) return;
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  // No SA_RESTART: a blocked terminal read returns, so the wait sees the request.
  for (int sig : stop_signals) sigaction(sig, &sa, &old_actions[sig]);
  installed = true;
}

void stop_signals_remove() {
  if (!installed) return;
  for (int sig : stop_signals) sigaction(sig, &old_actions[sig], nullptr);
  installed = false;
}

void stop_signals_finish() {
  int sig = rt_stop_signal();
  if (sig == 0) return;
  std::string text = std::string("stopped by signal ") + std::to_string(sig) + " (" + strsignal(sig) + ")";
  console_host_message(text.c_str());
  stop_signals_remove();
  signal(sig, SIG_DFL);
  raise(sig);
}
