// Minimal streaming JSON writer: objects, arrays, strings and doubles.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

// Writes straight to the stream, so calls must come in document order: inside an object a key
// before each value, and an end for each begin. separate() runs before every item and settles
// comma and line break from after_key_ and the innermost flag of first_.
class JsonWriter {
 public:
  JsonWriter(std::FILE* out, bool pretty) : out_(out), pretty_(pretty) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

  void key(const std::string& name) {
    separate();
    write_string(name);
    std::fputs(pretty_ ? ": " : ":", out_);
    after_key_ = true;
  }

  void value(const std::string& text) {
    separate();
    write_string(text);
  }

  // JSON has no NaN or infinity; they are written as null.
  void value(double v) {
    separate();
    if (std::isfinite(v)) {
      // 17 significant digits are enough to read back the same double.
      std::fprintf(out_, "%.17g", v);
    } else {
      std::fputs("null", out_);
    }
  }

  void values(const double* v, std::size_t n) {
    begin_array();
    bool was_pretty = pretty_;
    // Switched off after the opening bracket, so the array still starts in its pretty place, and
    // restored after the closing one.
    pretty_ = false;  // numbers stay on one line
    for (std::size_t i = 0; i < n; ++i) value(v[i]);
    end_array();
    pretty_ = was_pretty;
  }

  void finish() { std::fputc('\n', out_); }

 private:
  void open(char c) {
    // Runs before the push, so the comma belongs to the enclosing container.
    separate();
    std::fputc(c, out_);
    first_.push_back(true);
  }
  void close(char c) {
    bool empty = first_.back();
    // Popped before newline(), which indents by depth, so the bracket lines up with its
    // container's start. An empty container closes on the same line.
    first_.pop_back();
    if (!empty) newline();
    std::fputc(c, out_);
  }
  void separate() {
    // A value right after its key needs neither comma nor line break.
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (first_.empty()) return;
    if (!first_.back()) std::fputc(',', out_);
    first_.back() = false;
    newline();
  }
  void newline() {
    if (!pretty_) return;
    std::fputc('\n', out_);
    for (std::size_t i = 0; i < first_.size(); ++i) std::fputs("  ", out_);
  }
  void write_string(const std::string& s) {
    std::fputc('"', out_);
    // Unsigned, because bytes from 0x80 up could be negative as plain char and be taken for
    // control characters.
    for (unsigned char c : s) {
      if (c == '"' || c == '\\') {
        std::fputc('\\', out_);
        std::fputc(c, out_);
      } else if (c < 0x20) {
        std::fprintf(out_, "\\u%04x", c);
      } else {
        std::fputc(c, out_);
      }
    }
    std::fputc('"', out_);
  }

  std::FILE* out_;
  bool pretty_;
  bool after_key_ = false;
  // One flag per open container, true until its first item is written.
  std::vector<bool> first_;
};
