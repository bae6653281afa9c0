// The job runner behind featurize --jobs, and the text of its progress line.
#include "job_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "progress_line.h"

namespace {

using std::chrono::milliseconds;

// Items finish out of order: later ones are quicker.
void scrambled_delay(std::size_t i) {
  // Item 0 sleeps 2100 microseconds, item 6 only 300, and item 7 starts over at 2100.
  std::this_thread::sleep_for(std::chrono::microseconds(300 * (7 - i % 7)));
}

TEST(OrderedRunner, WritesEveryItemInOrderOnTheCallingThreadWithinItsWindow) {
  // Covers no items, a single thread, and more threads than items.
  const struct {
    std::size_t count, threads;
  } cases[] = {{0, 4}, {1, 1}, {1, 8}, {7, 3}, {60, 1}, {60, 8}, {5, 200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " items, " + std::to_string(c.threads) + " threads");
    std::vector<std::size_t> slots, written;
    // open counts items whose compute has begun but which are not yet written; most_open keeps its
    // peak.
    std::atomic<std::size_t> open{0}, most_open{0};
    const std::thread::id caller = std::this_thread::get_id();
    OrderedJobs jobs;
    jobs.compute = [&](std::size_t i, std::size_t slot) {
      const std::size_t now = ++open;
      std::size_t seen = most_open.load();
      // An atomic maximum: a failed exchange reloads seen, and the loop ends once the peak is at
      // least now.
      while (now > seen && !most_open.compare_exchange_weak(seen, now)) {
      }
      EXPECT_NE(std::this_thread::get_id(), caller);
      scrambled_delay(i);
      slots[slot] = i * i;
    };
    jobs.write = [&](std::size_t i, std::size_t slot) {
      EXPECT_EQ(std::this_thread::get_id(), caller);
      // A slot reused before its item was written would hold another item's square.
      EXPECT_EQ(slots[slot], i * i);
      written.push_back(i);
      --open;
      // The pause lets computing run ahead of writing, which puts the window limit to the test.
      if (i % 5 == 0) std::this_thread::sleep_for(milliseconds(2));  // a slow reader of the output
    };
    OrderedRunner runner(c.count, c.threads, jobs);
    // 5 items with 200 threads give 5 threads, and 0 items still give 1.
    EXPECT_EQ(runner.threads(), std::clamp<std::size_t>(c.threads, 1, std::max<std::size_t>(c.count, 1)));
    // compute indexes slots without a bounds check, so the buffer gets its size here, ahead of
    // run().
    slots.resize(runner.window());
    EXPECT_EQ(runner.run(), RunEnd::finished);
    std::vector<std::size_t> expected(c.count);
    for (std::size_t i = 0; i < c.count; ++i) expected[i] = i;
    EXPECT_EQ(written, expected);
    EXPECT_LE(most_open.load(), runner.window());
  }
}

TEST(OrderedRunner, ReportsProgressUpToTheCount) {
  std::vector<std::size_t> reports;
  OrderedJobs jobs;
  jobs.compute = [](std::size_t i, std::size_t) { scrambled_delay(i); };
  jobs.write = [](std::size_t, std::size_t) {};
  // reports has no lock, so the test relies on progress calls not overlapping.
  jobs.progress = [&](std::size_t computed) { reports.push_back(computed); };
  OrderedRunner runner(20, 3, jobs);
  runner.run();
  ASSERT_FALSE(reports.empty());
  // Sorted order allows repeated and skipped counts; only the last report must be exact.
  EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
  EXPECT_EQ(reports.back(), 20u);
}

// A stop leaves the items being computed to finish on their own: run()
// returns while they are still busy.
TEST(OrderedRunner, StopsAfterTheItemBeingWrittenWithoutWaitingForBusyWorkers) {
  std::mutex mutex;
  std::condition_variable released_cv;
  bool released = false;
  std::atomic<std::size_t> started{0};
  std::vector<std::size_t> written;
  OrderedJobs jobs;
  jobs.compute = [&](std::size_t i, std::size_t) {
    ++started;
    // Items 0 to 2 finish at once so that three can be written; later ones block until released.
    if (i < 3) return;
    std::unique_lock<std::mutex> lock(mutex);
    released_cv.wait(lock, [&] { return released; });
  };
  jobs.write = [&](std::size_t i, std::size_t) { written.push_back(i); };
  jobs.stop_requested = [&] { return written.size() == 3; };
  {
    // The inner scope destroys the runner while the mutex, the flag and the counters its workers
    // use still exist.
    OrderedRunner runner(100, 4, jobs);
    // released is still false here, so a run() that waited for blocked workers would hang.
    EXPECT_EQ(runner.run(), RunEnd::stopped);
    EXPECT_EQ(written, (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_LE(started.load(), runner.window() + 3);
    {
      // Setting the flag under the mutex keeps a worker from missing the wakeup between its check
      // and its wait.
      const std::lock_guard<std::mutex> lock(mutex);
      released = true;
    }
    released_cv.notify_all();
  }  // the destructor waits for the released workers, which start nothing more
  // Counted again after the destructor, to catch items started after the release.
  EXPECT_LE(started.load(), 3 + 8u);
}

TEST(OrderedRunner, ThrowsAComputeFailureOnTheCallingThreadInItsTurn) {
  std::vector<std::size_t> written;
  OrderedJobs jobs;
  jobs.compute = [](std::size_t i, std::size_t) {
    // Thrown on a worker, where an uncaught exception would end the program; the runner has to
    // carry it to run().
    if (i == 4) throw std::runtime_error("item 4");
  };
  jobs.write = [&](std::size_t i, std::size_t) { written.push_back(i); };
  OrderedRunner runner(10, 3, jobs);
  try {
    runner.run();
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "item 4");
  }
  // Items before the failing one are still written, and none after it, even if already computed.
  EXPECT_EQ(written, (std::vector<std::size_t>{0, 1, 2, 3}));
}

TEST(ProgressLine, SaysHowManyAreDoneHowFastAndHowLongIsLeft) {
  using seconds = std::chrono::duration<double>;
  // With nothing done there is no rate, so elapsed time is shown. 12 images in 4 s make 3.0 per
  // second, and the other 28 need about 9 s. Below one per second the rate turns into seconds per
  // image: 135 / 3 = 45, and 7 more take 315 s, or 5:15. Hours appear when needed: 199 * 20 = 3980
  // s is 1:06:20.
  const struct {
    std::size_t done, total;
    double elapsed;
    const char* text;
  } cases[] = {
      {0, 40, 12.4, "featurize: 0 of 40 images, 0:12 so far"},
      {12, 40, 4.0, "featurize: 12 of 40 images, 3.0 images/s, 0:09 left"},
      {3, 10, 135.0, "featurize: 3 of 10 images, 45.0 s per image, 5:15 left"},
      {1, 200, 20.0, "featurize: 1 of 200 images, 20.0 s per image, 1:06:20 left"},
      {5, 5, 2.0, "featurize: 5 of 5 images, 2.5 images/s, 0:00 left"},
  };
  for (const auto& c : cases) EXPECT_EQ(progress_text(c.done, c.total, seconds(c.elapsed)), c.text);
}

}  // namespace
