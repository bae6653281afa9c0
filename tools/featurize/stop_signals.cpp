#include "stop_signals.h"

#include <atomic>
#include <csignal>

#ifndef _WIN32
#include <signal.h>
#endif

namespace {

// Lock-free, so that the handler may store to it.
std::atomic<int> g_stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void note_stop_signal(int signal_number) {
  int none = 0;
  g_stop_signal.compare_exchange_strong(none, signal_number);
}

// A signal the parent ignores (a shell's background job and SIGINT) stays
// ignored.
void catch_signal(int signal_number) {
#ifdef _WIN32
  // The C runtime calls the handler on a thread of its own and restores the
  // default action first: a second Ctrl-C ends the process at once.
  if (std::signal(signal_number, note_stop_signal) == SIG_IGN) std::signal(signal_number, SIG_IGN);
#else
  struct sigaction previous {};
  if (sigaction(signal_number, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) return;
  // SA_RESTART: a read or write the signal interrupts goes on, so that no
  // output is cut short by it.
  struct sigaction action {};
  action.sa_handler = note_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(signal_number, &action, nullptr);
#endif
}

}  // namespace

void catch_stop_signals() {
  catch_signal(SIGINT);
  catch_signal(SIGTERM);
}

int stop_signal() { return g_stop_signal.load(); }

int exit_status_after(int signal_number) { return 128 + signal_number; }
