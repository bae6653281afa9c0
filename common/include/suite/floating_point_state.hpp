// The floating-point control state every export computes with, whatever the
// calling thread's. A host's threads do not all start alike: on Windows a
// mingw-w64 program's main thread runs the x87 unit at 64-bit precision,
// while threads from CreateThread and the main thread of a program built by
// another compiler run it at 53-bit; any host may set another rounding mode
// or flush denormals to zero. The C runtimes' exp, log, pow, sin or cos
// (x87 code in mingw-w64's), FFTW's twiddle factors and every SSE or AVX
// operation follow that state, so the values would follow the thread.
//
// Each export holds a floating_point_state_for_call for its whole body: it
// reads the caller's control state, sets the suite's own when they differ,
// and on leaving (by return or by exception) puts the caller's control bits
// back. The SSE exception flags raised during the call stay raised, as
// after any arithmetic the caller did itself; so do the x87 ones, unless the
// caller unmasks an x87 exception, whose trap a flag left pending by the
// library would raise at the caller's next x87 instruction. The suite's state is the one a
// Linux process and a mingw-w64 program start with: round to nearest, no
// flush to zero, no denormals-are-zero, every exception masked (a caller's
// unmasked trap cannot end the process inside a library), and 64-bit x87
// precision.
#pragma once

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <xmmintrin.h>
#define SUITE_X86_FLOATING_POINT_STATE 1
#endif

namespace suite {

#if defined(SUITE_X86_FLOATING_POINT_STATE)

namespace floating_point {
// MXCSR: bits 0-5 are the sticky exception flags, the rest control.
constexpr unsigned int sse_flags = 0x003F;
constexpr unsigned int sse_control = 0x1F80;  // nearest, masked, no FTZ or DAZ
// x87 control word: exception masks (bits 0-5), precision (8-9), rounding
// (10-11); the other bits are reserved or ignored.
constexpr unsigned short x87_control_bits = 0x0F3F;
constexpr unsigned short x87_exception_masks = 0x003F;
constexpr unsigned short x87_control = 0x033F;  // nearest, 64-bit precision, masked

inline unsigned short x87_control_word() noexcept {
  unsigned short word;
  __asm__ volatile("fnstcw %0" : "=m"(word));
  return word;
}

inline void set_x87_control_word(unsigned short word) noexcept { __asm__ volatile("fldcw %0" : : "m"(word)); }
}  // namespace floating_point

class floating_point_state_for_call {
 public:
  floating_point_state_for_call() noexcept
      : caller_sse_(_mm_getcsr()), caller_x87_(floating_point::x87_control_word()) {
    using namespace floating_point;
    sse_changed_ = (caller_sse_ & ~sse_flags) != sse_control;
    if (sse_changed_) _mm_setcsr(sse_control | (caller_sse_ & sse_flags));
    x87_changed_ = (caller_x87_ & x87_control_bits) != x87_control;
    if (x87_changed_)
      set_x87_control_word(static_cast<unsigned short>((caller_x87_ & ~x87_control_bits) | x87_control));
  }

  ~floating_point_state_for_call() {
    using namespace floating_point;
    if (sse_changed_) _mm_setcsr((caller_sse_ & ~sse_flags) | (_mm_getcsr() & sse_flags));
    if (x87_changed_) {
      if ((caller_x87_ & x87_exception_masks) != x87_exception_masks) __asm__ volatile("fnclex");
      set_x87_control_word(caller_x87_);
    }
  }

  floating_point_state_for_call(const floating_point_state_for_call&) = delete;
  floating_point_state_for_call& operator=(const floating_point_state_for_call&) = delete;

 private:
  unsigned int caller_sse_;
  unsigned short caller_x87_;
  bool sse_changed_;
  bool x87_changed_;
};

#else

// Other processors: the libraries are only built and tested on x86 so far;
// their state is taken as the caller leaves it.
class floating_point_state_for_call {
 public:
  floating_point_state_for_call() noexcept = default;
  floating_point_state_for_call(const floating_point_state_for_call&) = delete;
  floating_point_state_for_call& operator=(const floating_point_state_for_call&) = delete;
};

#endif

}  // namespace suite
