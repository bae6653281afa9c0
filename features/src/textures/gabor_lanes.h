// Vector lanes of the Gabor sums and brackets: compiler vector types of L
// doubles, in which every lane performs exactly the IEEE operation of the
// scalar code, and a choice at run time of the widest width the processor
// has, each width's code compiled for its own instruction set.
#pragma once

#include <vector>

// Every width gives the same values; the widest one the processor has is
// the default.
enum class GaborLanes { two = 2, four = 4, eight = 8 };
std::vector<GaborLanes> supported_gabor_lanes();
GaborLanes widest_gabor_lanes();

#define GABOR_INLINE inline __attribute__((always_inline))

// Comparisons belong in selects (c ? a : b with c a comparison): lane masks
// combined with & or | are lowered lane by lane in code inlined from the
// baseline instruction set, so conditions combine as 0 / 1 values instead.
template <int L>
struct GaborVector {
  typedef double type __attribute__((vector_size(8 * L)));
};

template <class V>
GABOR_INLINE void load(V& v, const double* p) {
  __builtin_memcpy(&v, p, sizeof v);
}

template <class V>
GABOR_INLINE void store(double* p, const V& v) {
  __builtin_memcpy(p, &v, sizeof v);
}

template <int Bytes>
struct GaborBits {
  typedef long long type __attribute__((vector_size(Bytes)));
};

// Whether any 64-bit lane of b has a bit set: the halves or-ed together
// in registers down to two lanes (a comparison through memory would wait
// for the vector's store to reach it).
template <int Bytes>
GABOR_INLINE bool any_bits(const typename GaborBits<Bytes>::type& b) {
  if constexpr (Bytes <= 16) {
    return (b[0] | b[1]) != 0;
  } else {
    typename GaborBits<Bytes / 2>::type lo, hi;
    __builtin_memcpy(&lo, &b, sizeof lo);
    __builtin_memcpy(&hi, reinterpret_cast<const char*>(&b) + sizeof lo, sizeof hi);
    return any_bits<Bytes / 2>(lo | hi);
  }
}

// Whether any lane of v differs from +0.
template <class V>
GABOR_INLINE bool any_lane(const V& v) {
  typename GaborBits<sizeof(V)>::type b;
  __builtin_memcpy(&b, &v, sizeof b);
  return any_bits<sizeof(V)>(b);
}

// task.template run<L>() for the lanes given; run must be GABOR_INLINE so
// that it is compiled into the function of its width.
template <class Task>
__attribute__((target("avx512f"))) void run_with_8_lanes(Task& task) {
  task.template run<8>();
}

template <class Task>
__attribute__((target("avx2"))) void run_with_4_lanes(Task& task) {
  task.template run<4>();
}

template <class Task>
void run_with_2_lanes(Task& task) {
  task.template run<2>();
}

template <class Task>
void run_with_lanes(GaborLanes lanes, Task& task) {
  switch (lanes) {
    case GaborLanes::eight:
      return run_with_8_lanes(task);
    case GaborLanes::four:
      return run_with_4_lanes(task);
    case GaborLanes::two:
      return run_with_2_lanes(task);
  }
}
