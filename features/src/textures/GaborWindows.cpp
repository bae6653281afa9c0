#include "textures/GaborWindows.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

constexpr std::size_t pad = 37;           // zero columns before every plane row
constexpr std::size_t side = 38;          // columns of a window
constexpr std::size_t window_start = 19;  // padded column of position 0's first window column
constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();

// Bits of a value with -0 taken as +0: a term that reads either adds
// nothing to a sum that is never -0, so windows differing only there have
// the same sums.
std::uint64_t value_bits(double v) {
  const double w = v + 0.0;
  std::uint64_t b;
  std::memcpy(&b, &w, sizeof b);
  return b;
}

std::uint64_t mix(std::uint64_t h) {
  h ^= h >> 32;
  h *= 0xD6E8FEB86659FD93u;
  h ^= h >> 32;
  h *= 0xD6E8FEB86659FD93u;
  return h ^ (h >> 32);
}

// Arithmetic modulo the prime 2^61 - 1, for hashes of sequences.
constexpr std::uint64_t prime = (std::uint64_t{1} << 61) - 1;
constexpr std::uint64_t base = 0x1F2E3D4C5B6A798u % prime;

std::uint64_t modular_product(std::uint64_t a, std::uint64_t b) {
  const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
  const std::uint64_t r = static_cast<std::uint64_t>(p & prime) + static_cast<std::uint64_t>(p >> 61);
  return r >= prime ? r - prime : r;
}

std::uint64_t modular_sum(std::uint64_t a, std::uint64_t b) {  // a, b < prime
  const std::uint64_t r = a + b;
  return r >= prime ? r - prime : r;
}

std::uint64_t times_base(std::uint64_t h) { return modular_product(h, base); }

// The first index that had each key: open addressing over a power of two
// at least twice the number of keys.
class FirstOfKey {
 public:
  explicit FirstOfKey(std::size_t n) {
    std::size_t size = 16;
    while (size < 2 * n) size *= 2;
    keys_.resize(size);
    first_.assign(size, none);
    mask_ = size - 1;
  }
  std::uint32_t first(std::uint64_t key, std::uint32_t index) {
    for (std::size_t slot = mix(key) & mask_;; slot = (slot + 1) & mask_) {
      if (first_[slot] == none) {
        keys_[slot] = key;
        first_[slot] = index;
        return index;
      }
      if (keys_[slot] == key) return first_[slot];
    }
  }

 private:
  std::vector<std::uint64_t> keys_;
  std::vector<std::uint32_t> first_;
  std::size_t mask_;
};

// Whether enough columns may repeat for sharing to pay: hashes that meet
// an earlier one in a bitmap of 2^24 bits (2 MB), which counts every repeat
// and a few chance meetings. Noise, with every column its own, is told
// without a table of all columns (a cache miss for each).
bool many_repeated(const std::vector<std::uint64_t>& hash) {
  constexpr std::size_t bits = std::size_t{1} << 24, share = 16;
  std::vector<std::uint64_t> seen(bits / 64, 0);
  std::size_t met = 0;
  for (const std::uint64_t h : hash) {
    const std::uint64_t m = mix(h) & (bits - 1), bit = std::uint64_t{1} << (m % 64);
    std::uint64_t& word = seen[m / 64];
    met += (word & bit) != 0;
    word |= bit;
  }
  return met * share >= hash.size();
}

// For every padded column, the first padded column with the same values in
// every plane row: equal hashes, then a check of the values themselves
// (a column that fails it stands for itself).
std::vector<std::uint32_t> first_equal_columns(const double* rows, std::size_t stride, std::size_t columns,
                                               std::size_t slow, std::size_t& distinct) {
  // Blocks of columns down all rows, so that a block's hashes stay in cache.
  constexpr std::size_t block = 2048;
  std::vector<std::uint64_t> hash(columns, 0);
  for (std::size_t p0 = 0; p0 < columns; p0 += block) {
    const std::size_t end = std::min(columns, p0 + block);
    for (std::size_t r = 0; r < slow; ++r) {
      const double* row = rows + r * stride;
      for (std::size_t p = p0; p < end; ++p) hash[p] = mix(hash[p] + value_bits(row[p]));
    }
  }
  std::vector<std::uint32_t> first(columns);
  distinct = columns;
  if (!many_repeated(hash)) {
    for (std::size_t p = 0; p < columns; ++p) first[p] = static_cast<std::uint32_t>(p);
    return first;
  }
  FirstOfKey table(columns);
  distinct = 0;
  for (std::size_t p = 0; p < columns; ++p) {
    first[p] = table.first(hash[p], static_cast<std::uint32_t>(p));
    distinct += first[p] == p;
  }
  if (distinct == columns) return first;
  std::vector<unsigned char> equal(columns, 1);
  for (std::size_t r = 0; r < slow; ++r) {
    const double* row = rows + r * stride;
    for (std::size_t p = 0; p < columns; ++p) equal[p] &= row[p] == row[first[p]];
  }
  for (std::size_t p = 0; p < columns; ++p)
    if (!equal[p]) {
      first[p] = static_cast<std::uint32_t>(p);
      ++distinct;
    }
  return first;
}

}  // namespace

GaborWindows::GaborWindows(const double* rows, std::size_t stride, std::size_t fast, std::size_t slow)
    : fast_(fast), distinct_(fast) {
  if (fast == 0) return;
  const std::size_t columns = fast + 2 * pad;
  std::size_t distinct_columns = 0;
  const std::vector<std::uint32_t> column =
      first_equal_columns(rows, stride, columns, slow, distinct_columns);
  if (distinct_columns == columns) return;

  // A window is the sequence of its 38 columns' representatives: a rolling
  // polynomial hash over them modulo a prime, then a check of the sequences
  // themselves.
  std::uint64_t top = 1;  // base^(side - 1)
  for (std::size_t j = 1; j < side; ++j) top = times_base(top);
  std::uint64_t h = 0;
  for (std::size_t j = 0; j < side; ++j) h = modular_sum(times_base(h), column[window_start + j]);
  FirstOfKey table(fast);
  first_alike_.resize(fast);
  distinct_ = 0;
  for (std::size_t f = 0; f < fast; ++f) {
    const std::uint32_t* window = column.data() + window_start + f;
    std::uint32_t first = table.first(h, static_cast<std::uint32_t>(f));
    if (first != f && !std::equal(window, window + side, column.data() + window_start + first)) first = f;
    first_alike_[f] = first;
    distinct_ += first == f;
    if (f + 1 < fast) {
      const std::uint64_t leaving = modular_product(window[0], top);
      h = modular_sum(times_base(modular_sum(h, prime - leaving)), window[side]);
    }
  }
  if (distinct_ == fast) first_alike_.clear();
}
