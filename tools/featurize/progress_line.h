// The progress line featurize shows on a terminal: images done of all,
// their rate and the time left, rewritten in place on standard error and
// erased at the end.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>

enum class ProgressMode {
  automatic,  // when standard error is a terminal
  always,
  never,
};

// "featurize: 12 of 40 images, 3.1 images/s, 0:09 left"; before the first
// image is done, the time so far.
std::string progress_text(std::size_t done, std::size_t total, std::chrono::duration<double> elapsed);

// Whether the stream writes to a terminal, where output and the progress
// line would share a screen.
bool is_terminal(std::FILE* stream);

class ProgressLine {
 public:
  // Takes a descriptor of its own for standard error as it is now, so that
  // the line stays on the terminal when standard error is later moved away
  // (from the libraries' listings, say).
  ProgressLine(std::size_t total, ProgressMode mode);
  // Erases the line.
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  bool shown() const { return fd_ >= 0; }
  // Redraws when the count changes or the clock has moved on, a few times a
  // second at most.
  void update(std::size_t done);
  // Erases the line, for a message on standard error; the next update
  // draws it again.
  void clear();

 private:
  void draw(const std::string& text);
  void put(const std::string& bytes);

  int fd_ = -1;
  std::size_t total_;
  std::size_t done_ = 0;
  std::size_t width_ = 0;  // of the text on the terminal now; 0 when none
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point drawn_at_;
};
