// Boundary helpers shared by the three host libraries: the documented
// exception messages, and the non-throwing twins' status codes and
// per-thread last error. Each library compiles its own copy with hidden
// visibility; nothing here is exported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "suite/floating_point_state.hpp"

namespace suite {

// Hosts match on the message text, which is not the C++ runtime's own
// ("std::bad_alloc" here), so every allocation failure leaves a library as
// this type.
class bad_allocation : public std::bad_alloc {
 public:
  const char* what() const noexcept override { return "bad allocation"; }
};

[[noreturn]] inline void throw_bad_allocation() { throw bad_allocation(); }

// Raised by the twins' argument checks; maps to status_invalid_argument.
class invalid_input : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Raised when the arguments are valid but the computation refuses the image
// (for example too small for its filter bank); maps to status_unsupported_input.
class unsupported_input : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Status values shared by every twin of every library (the public headers
// repeat them under the library's prefix).
enum status : int {
  status_ok = 0,
  status_unknown_name = 1,
  status_out_of_memory = 2,
  status_invalid_argument = 3,
  status_unsupported_input = 4,
  status_internal_error = 5,
};

// Always-on consistency check: a state the library itself should never
// produce. It throws rather than aborting so that the host survives it.
class internal_error : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

#define SUITE_ASSERT(condition, message)                      \
  do {                                                        \
    if (!(condition)) throw ::suite::internal_error(message); \
  } while (0)

// Runs f and turns any std::bad_alloc into bad_allocation, so that the
// throwing exports raise the documented message. Other exceptions pass.
template <class F>
decltype(auto) with_documented_bad_alloc(F&& f) {
  try {
    return std::forward<F>(f)();
  } catch (const bad_allocation&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw bad_allocation();
  }
}

// Body of every throwing export: the suite's floating-point state for the
// call (suite/floating_point_state.hpp) and the documented bad_alloc.
template <class F>
decltype(auto) throwing_export(F&& f) {
  const floating_point_state_for_call state;
  return with_documented_bad_alloc(std::forward<F>(f));
}

// Per-thread message of the last failed twin call. A fixed buffer, so that
// recording an out-of-memory failure cannot itself allocate.
template <class LibraryTag>
class last_error {
 public:
  static const char* get() noexcept { return buffer(); }
  static void clear() noexcept { buffer()[0] = '\0'; }
  static void set(const char* message) noexcept {
    char* out = buffer();
    std::size_t n = message ? std::strlen(message) : 0;
    if (n >= capacity) n = capacity - 1;
    if (n) std::memcpy(out, message, n);
    out[n] = '\0';
  }

 private:
  static constexpr std::size_t capacity = 512;
  static char* buffer() noexcept {
    thread_local char text[capacity] = {};
    return text;
  }
};

// Runs f and gives the status it ends with; a failure's message goes to
// record (a callable taking const char*, which must not throw) before f's
// exception is released. Nothing escapes.
template <class F, class Record>
int status_of(F&& f, Record&& record) noexcept {
  try {
    std::forward<F>(f)();
    return status_ok;
  } catch (const std::bad_alloc&) {
    record("bad allocation");
    return status_out_of_memory;
  } catch (const std::out_of_range& e) {
    record(e.what());
    return status_unknown_name;
  } catch (const std::invalid_argument& e) {
    record(e.what());
    return status_invalid_argument;
  } catch (const unsupported_input& e) {
    record(e.what());
    return status_unsupported_input;
  } catch (const std::exception& e) {
    record(e.what());
    return status_internal_error;
  } catch (...) {
    record("unknown failure");
    return status_internal_error;
  }
}

// Body of every twin and length query: the suite's floating-point state for
// the call, nothing escapes, each failure kind has its status and leaves its
// message for the library's last-error export.
template <class LibraryTag, class F>
int guarded_call(F&& f) noexcept {
  const floating_point_state_for_call state;
  using error = last_error<LibraryTag>;
  error::clear();
  return status_of(std::forward<F>(f), [](const char* message) noexcept { error::set(message); });
}

// The twins' argument checks, in one form for the three libraries: every
// refusal names the export the host called, "<export>: <what>"
// ("extractEHDChecked: out is null"), and comes before any work.
class arguments_of {
 public:
  explicit constexpr arguments_of(const char* export_name) noexcept : export_name_(export_name) {}

  // "<export>: <what>" as Exception (invalid_input: status_invalid_argument).
  template <class Exception = invalid_input>
  [[noreturn]] void fail(const std::string& what) const {
    throw Exception(std::string(export_name_) + ": " + what);
  }

  void require(bool condition, const char* what) const {
    if (!condition) fail(what);
  }

  // A pointer the call reads or writes through: "<export>: <argument> is null".
  void require_pointer(const void* pointer, const char* argument) const {
    if (pointer == nullptr) fail(std::string(argument) + " is null");
  }

  // An image of rows x cols pixels in `pixels`. Both sizes come from 32-bit
  // ints, so their product fits in 64 bits; 2^32 pixels or more overflow the
  // 32-bit size arithmetic of the image models. The buffer may be null when
  // the image has no pixels, since nothing is read from it then (and an empty
  // std::vector's data() is null).
  void require_image(const void* pixels, const char* argument, std::int64_t rows, std::int64_t cols,
                     const char* sizes = "rows and cols") const {
    if (rows < 0 || cols < 0) fail(std::string(sizes) + " must not be negative");
    if (rows * cols >= (std::int64_t{1} << 32)) fail("the image must have fewer than 2^32 pixels");
    if (rows * cols != 0) require_pointer(pixels, argument);
  }

  // Valid arguments, but the computation refuses the image: status_unsupported_input.
  [[noreturn]] void refuse_image(const char* why) const { fail<unsupported_input>(why); }

 private:
  const char* export_name_;
};

}  // namespace suite
