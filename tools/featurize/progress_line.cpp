#include "progress_line.h"

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>

namespace {

// A redraw at most this often when only the clock moved, and at most this
// often for a count that changes faster, so that a folder of small images
// is not slowed down by its own progress.
constexpr std::chrono::milliseconds kClockRedraw{1000};
constexpr std::chrono::milliseconds kCountRedraw{100};

// "0:09", "12:34", "1:02:03".
std::string clock_text(double seconds) {
  const long s = std::lround(std::max(seconds, 0.0));
  char text[32];
  if (s >= 3600)
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  return text;
}

std::string rate_text(std::size_t done, double seconds) {
  char text[48];
  const double per_second = static_cast<double>(done) / seconds;
  if (per_second >= 1)
    std::snprintf(text, sizeof text, "%.1f images/s", per_second);
  else
    std::snprintf(text, sizeof text, "%.1f s per image", seconds / static_cast<double>(done));
  return text;
}

int own_descriptor_for_stderr() {
#ifdef _WIN32
  return _dup(2);
#else
  return fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
#endif
}

bool is_terminal(int fd) {
#ifdef _WIN32
  return _isatty(fd) != 0;
#else
  return isatty(fd) != 0;
#endif
}

void close_descriptor(int fd) {
#ifdef _WIN32
  _close(fd);
#else
  close(fd);
#endif
}

}  // namespace

bool is_terminal(std::FILE* stream) {
#ifdef _WIN32
  return is_terminal(_fileno(stream));
#else
  return is_terminal(fileno(stream));
#endif
}

std::string progress_text(std::size_t done, std::size_t total, std::chrono::duration<double> elapsed) {
  const std::string count = "featurize: " + std::to_string(done) + " of " + std::to_string(total) + " images";
  const double seconds = elapsed.count();
  if (done == 0 || seconds <= 0) return count + ", " + clock_text(seconds) + " so far";
  const double left =
      seconds / static_cast<double>(done) * static_cast<double>(total - std::min(done, total));
  return count + ", " + rate_text(done, seconds) + ", " + clock_text(left) + " left";
}

ProgressLine::ProgressLine(std::size_t total, ProgressMode mode)
    : total_(total), start_(std::chrono::steady_clock::now()) {
  if (mode == ProgressMode::never) return;
  fd_ = own_descriptor_for_stderr();
  if (fd_ >= 0 && mode == ProgressMode::automatic && !is_terminal(fd_)) {
    close_descriptor(fd_);
    fd_ = -1;
  }
}

ProgressLine::~ProgressLine() {
  if (!shown()) return;
  clear();
  close_descriptor(fd_);
}

void ProgressLine::update(std::size_t done) {
  if (!shown()) return;
  const auto now = std::chrono::steady_clock::now();
  const auto since = now - drawn_at_;
  const bool due = width_ == 0 || (done != done_ ? since >= kCountRedraw : since >= kClockRedraw);
  if (!due) return;
  done_ = done;
  drawn_at_ = now;
  draw(progress_text(done, total_, now - start_));
}

void ProgressLine::clear() {
  if (!shown() || width_ == 0) return;
  put("\r" + std::string(width_, ' ') + "\r");
  width_ = 0;
}

// Spaces over what is left of a longer line before; no terminal escapes, so
// that any terminal (and a Windows console) shows it.
void ProgressLine::draw(const std::string& text) {
  const std::size_t pad = width_ > text.size() ? width_ - text.size() : 0;
  put("\r" + text + std::string(pad, ' '));
  width_ = text.size();
}

void ProgressLine::put(const std::string& bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
#ifdef _WIN32
    const int n = _write(fd_, bytes.data() + at, static_cast<unsigned>(bytes.size() - at));
#else
    const ssize_t n = write(fd_, bytes.data() + at, bytes.size() - at);
#endif
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a terminal that went away: the line is only a courtesy
    at += static_cast<std::size_t>(n);
  }
}
