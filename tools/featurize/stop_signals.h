// Ctrl-C (SIGINT) and SIGTERM ask featurize to stop: the handler only notes
// the signal, and featurize ends at the next whole document or row.
#pragma once

// From here on SIGINT and SIGTERM are noted instead of ending the process.
void catch_stop_signals();

// 0 until SIGINT or SIGTERM arrives, then the first of them to arrive.
int stop_signal();

// The status a shell gives a command ended by the signal: 128 + its number
// (130 for SIGINT, 143 for SIGTERM).
int exit_status_after(int signal_number);
