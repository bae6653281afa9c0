/*
 * Worker threads take item numbers in rising order under one mutex, compute without holding it,
 * and mark the item's slot ready; the thread inside run() empties the slots in list order. An item
 * starts only while its number is below written + window, so two unfinished items never share a
 * slot. One condition variable tells workers that a slot is free, the other tells the writer that
 * something was computed. The destructor sets closing, wakes the workers and joins them.
 */
#include "job_runner.h"

#ifdef __linux__
#include <sched.h>
#endif

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

struct OrderedRunner::State {
  OrderedJobs jobs;
  std::size_t count = 0;
  std::size_t threads = 1;
  std::size_t window = 2;

  std::mutex mutex;
  std::condition_variable slot_freed;  // a worker may start the next item
  std::condition_variable item_done;   // the writer may find its item ready
  std::size_t next_to_start = 0;
  std::size_t written = 0;
  std::size_t computed = 0;
  bool closing = false;
  std::vector<char> ready;                  // by slot
  std::vector<std::exception_ptr> failure;  // by slot
  std::vector<std::thread> workers;

  // With 3 threads the window is 6: after 2 writes items up to 7 may start, while item 8 waits,
  // because it shares slot 2 with item 2.
  bool may_start() const { return next_to_start < count && next_to_start < written + window; }

  void work() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      slot_freed.wait(lock, [&] { return closing || next_to_start >= count || may_start(); });
      if (closing || next_to_start >= count) return;
      const std::size_t i = next_to_start++;
      lock.unlock();
      std::exception_ptr error;
      try {
        jobs.compute(i, i % window);
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      failure[i % window] = error;
      ready[i % window] = 1;
      ++computed;
      item_done.notify_one();
    }
  }
};

OrderedRunner::OrderedRunner(std::size_t count, std::size_t threads, OrderedJobs jobs)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.jobs = std::move(jobs);
  s.count = count;
  // 8 threads for 3 items become 3 workers and a window of 6. The inner max keeps the upper bound
  // at 1 for an empty list, as std::clamp needs low <= high.
  s.threads = std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(count, 1));
  s.window = 2 * s.threads;
  s.ready.assign(s.window, 0);
  s.failure.assign(s.window, nullptr);
}

OrderedRunner::~OrderedRunner() {
  {
    const std::lock_guard<std::mutex> lock(state_->mutex);
    state_->closing = true;
  }
  state_->slot_freed.notify_all();
  for (std::thread& t : state_->workers) t.join();
}

std::size_t OrderedRunner::threads() const { return state_->threads; }
std::size_t OrderedRunner::window() const { return state_->window; }

RunEnd OrderedRunner::run() {
  State& s = *state_;
  // After a thread that could not be started the size lags behind t, which ends the loop.
  for (std::size_t t = 0; t < s.threads && s.workers.size() == t; ++t) {
    try {
      s.workers.emplace_back([&s] { s.work(); });
    } catch (const std::system_error&) {
      if (s.workers.empty()) throw;  // the system grants fewer threads: go on with those
    }
  }
  const auto stop = [&] { return s.jobs.stop_requested && s.jobs.stop_requested(); };
  std::size_t reported = static_cast<std::size_t>(-1);
  const auto report = [&](std::size_t computed) {
    if (s.jobs.progress) s.jobs.progress(computed);
    reported = computed;
  };
  for (std::size_t i = 0; i < s.count; ++i) {
    const std::size_t slot = i % s.window;
    std::unique_lock<std::mutex> lock(s.mutex);
    for (;;) {
      // Copied under the lock, because the callbacks below run without it while workers go on
      // changing the state.
      const std::size_t computed = s.computed;
      const bool ready = s.ready[slot] != 0;
      lock.unlock();
      if (computed != reported || !ready) report(computed);
      if (stop()) return RunEnd::stopped;
      lock.lock();
      if (ready) break;
      // An item finished during the callbacks satisfies the predicate at once; otherwise the
      // timeout brings the loop back to ask about stopping.
      s.item_done.wait_for(lock, kPollInterval, [&] { return s.ready[slot] != 0 || s.computed != computed; });
    }
    s.ready[slot] = 0;
    const std::exception_ptr error = std::exchange(s.failure[slot], nullptr);
    lock.unlock();
    if (error) std::rethrow_exception(error);
    s.jobs.write(i, slot);
    lock.lock();
    // This releases the slot to a later item, so it must follow write().
    s.written = i + 1;
    lock.unlock();
    s.slot_freed.notify_all();
  }
  report(s.count);
  return RunEnd::finished;
}

std::size_t available_cores() {
#ifdef __linux__
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0)
    return static_cast<std::size_t>(std::max(CPU_COUNT(&set), 1));
#endif
  return std::max(std::thread::hardware_concurrency(), 1u);
}
