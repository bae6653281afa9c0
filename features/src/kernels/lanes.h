// Two doubles side by side in one vector register (a compiler vector type,
// so nothing beyond the baseline instruction set is assumed). Every lane
// performs exactly the IEEE operation of the scalar code, so vectorised loops
// written with it give the same values as element-by-element ones.
#pragma once

typedef double lanes2 __attribute__((vector_size(16)));

// Four doubles, for code compiled for AVX2 (a function with
// __attribute__((target("avx2"))), chosen at run time); the same rule holds.
typedef double lanes4 __attribute__((vector_size(32)));

// Unaligned load and store of two adjacent doubles.
inline lanes2 load2(const double* p) {
  lanes2 v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}

inline void store2(double* p, lanes2 v) { __builtin_memcpy(p, &v, sizeof v); }
