// Computes a list of items on several threads and hands the results back in
// the order of the list, on the calling thread, with only a small window of
// items in the works or waiting to be written at any time.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

// How often the calling thread asks whether to stop and reports progress
// while it waits for the next item.
constexpr std::chrono::milliseconds kPollInterval{100};

// Item i's result lives in slot i % window() of the caller's storage: the
// slot is the worker's from compute(i, slot) until the caller's from
// write(i, slot), and nothing else touches it in between.
struct OrderedJobs {
  // On a worker thread. An exception is passed to the calling thread and
  // thrown there by run(), in i's turn.
  std::function<void(std::size_t i, std::size_t slot)> compute;
  // On the calling thread, for item 0, 1, 2, ... in turn.
  std::function<void(std::size_t i, std::size_t slot)> write;
  // On the calling thread, before each item is written and while it waits;
  // true ends the run. May be empty.
  std::function<bool()> stop_requested;
  // On the calling thread with the number of items computed so far, when it
  // changes and while the run waits. May be empty.
  std::function<void(std::size_t computed)> progress;
};

enum class RunEnd { finished, stopped };

class OrderedRunner {
 public:
  // Up to `threads` workers: at least 1, and no more than there are items.
  OrderedRunner(std::size_t count, std::size_t threads, OrderedJobs jobs);
  // Waits for workers still inside compute() to return.
  ~OrderedRunner();
  OrderedRunner(const OrderedRunner&) = delete;
  OrderedRunner& operator=(const OrderedRunner&) = delete;

  std::size_t threads() const;
  // Items being computed plus those computed and not yet written never
  // exceed this: one in the works for each thread and one more waiting.
  std::size_t window() const;

  // Starts the workers and writes every item in order (finished), or ends as
  // soon as stop_requested says so (stopped): no item starts after that, the
  // last item written is whole, and run() returns without waiting for the
  // workers busy with an item. The destructor waits for them; a caller that
  // ends the process instead (std::_Exit, its output flushed) does not.
  RunEnd run();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The cores this process may run on (its affinity mask where the system
// has one), at least 1.
std::size_t available_cores();
