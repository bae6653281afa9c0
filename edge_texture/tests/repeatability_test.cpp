// extractHTD gives the same bits in every process, whatever else the
// machine is doing: the test runs it in two fresh processes of this
// program, the second while other processes keep every processor busy, and
// compares their outputs bit for bit.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "DunlinLib.h"
#include "suite_test/host_images.h"

extern char** environ;

namespace {

constexpr const char* kPrintArgument = "--print-htd";

// A power of two and sizes whose axes are transformed longer and folded.
constexpr int kSizes[][2] = {{256, 256}, {301, 217}, {97, 640}};

int printValues() {
  for (const auto& size : kSizes) {
    const suite_test::GreyImage image = suite_test::textured_image(size[0], size[1], 0, 255, 42);
    double out[DUNLIN_HTD_SIZE];
    extractHTD(image.pixels.data(), image.rows, image.cols, out);
    for (double v : out) {
      std::uint64_t bits;
      std::memcpy(&bits, &v, sizeof bits);
      std::printf("%016llx\n", static_cast<unsigned long long>(bits));
    }
  }
  return 0;
}

// The standard output of this program run with kPrintArgument.
std::string outputOfFreshProcess() {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return "pipe failed";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
  char program[] = "/proc/self/exe";
  char argument[sizeof("--print-htd")];
  std::strcpy(argument, kPrintArgument);
  char* argv[] = {program, argument, nullptr};
  pid_t child = 0;
  const int spawned = posix_spawn(&child, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_ends[1]);
  std::string output;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = read(pipe_ends[0], buffer, sizeof buffer)) > 0)
    output.append(buffer, static_cast<std::size_t>(n));
  close(pipe_ends[0]);
  if (spawned != 0) return "spawn failed";
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
  return output;
}

// Processes that spin on arithmetic until the object goes.
class Load {
 public:
  explicit Load(unsigned processes) {
    for (unsigned i = 0; i < processes; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        volatile double x = 1.0;
        for (;;) x = x * 1.0000001 + 1e-9;
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~Load() {
    for (pid_t pid : pids_) kill(pid, SIGKILL);
    for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
  }
  Load(const Load&) = delete;
  Load& operator=(const Load&) = delete;

 private:
  std::vector<pid_t> pids_;
};

TEST(Repeatability, SameBitsInAQuietAndInABusyProcess) {
  const std::string quiet = outputOfFreshProcess();
  ASSERT_EQ(quiet.size(), sizeof kSizes / sizeof kSizes[0] * DUNLIN_HTD_SIZE * 17) << quiet;
  std::string busy;
  {
    // Two to four processes: enough to disturb timings, few enough to share the machine.
    const Load load(std::min(4u, std::max(2u, std::thread::hardware_concurrency())));
    busy = outputOfFreshProcess();
  }
  EXPECT_EQ(busy, quiet);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], kPrintArgument) == 0) return printValues();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
