// FIPS 180-4, section 6.2.
#include "sha256.h"

#include <array>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "platform_path.h"

namespace {

constexpr std::array<std::uint32_t, 64> kRound = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must lie in 1 to 31, since a shift by 32 is undefined; the calls here use 2 to 25. rotr(1, 2)
// is 0x40000000.
std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Takes a message in pieces of any size and holds back at most one unfinished block. hex() pads
// and so alters the state: call it once, after the last add().
class Sha256 {
 public:
  void add(const unsigned char* data, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      block_[fill_++] = data[i];
      if (fill_ == 64) {
        compress();
        fill_ = 0;
      }
    }
    bytes_ += n;
  }

  std::string hex() {
    // Taken before the padding, because add() counts the padding bytes too.
    const std::uint64_t bits = bytes_ * 8;
    const unsigned char one = 0x80, zero = 0;
    // Padding leaves exactly 8 bytes of a block for the length. After 3 message bytes come 0x80
    // and 52 zeros; after 60 bytes, 0x80 and 3 zeros finish the block and 56 zeros begin another.
    add(&one, 1);
    while (fill_ != 56) add(&zero, 1);
    unsigned char length[8];
    // Most significant byte first: a 3-byte message is 24 bits, so seven zeros and 0x18.
    for (int i = 0; i < 8; ++i) length[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    add(length, 8);
    static const char* digits = "0123456789abcdef";
    std::string out;
    // Going digit by digit from the top keeps leading zeros, so each word gives 8 digits and the
    // whole 64.
    for (std::uint32_t word : state_)
      for (int shift = 28; shift >= 0; shift -= 4) out += digits[(word >> shift) & 0xf];
    return out;
  }

 private:
  void compress() {
    std::uint32_t w[64];
    // Bytes are widened to unsigned before the shift; a byte of 0x80 or more promoted to int would
    // overflow when shifted by 24.
    for (int t = 0; t < 16; ++t)
      w[t] = std::uint32_t(block_[4 * t]) << 24 | std::uint32_t(block_[4 * t + 1]) << 16 |
             std::uint32_t(block_[4 * t + 2]) << 8 | std::uint32_t(block_[4 * t + 3]);
    for (int t = 16; t < 64; ++t) {
      const std::uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
      const std::uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
      w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3], e = state_[4], f = state_[5],
                  g = state_[6], h = state_[7];
    for (int t = 0; t < 64; ++t) {
      // The sums rely on unsigned arithmetic wrapping modulo 2^32. t1 and t2 are both computed
      // from the old a to h, before the shifting below overwrites them.
      const std::uint32_t t1 =
          h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[t] + w[t];
      const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    const std::uint32_t next[8] = {a, b, c, d, e, f, g, h};
    for (int i = 0; i < 8; ++i) state_[i] += next[i];
  }

  std::array<std::uint32_t, 8> state_ = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                         0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  unsigned char block_[64] = {};
  // Bytes waiting in block_, 0 to 63 between calls.
  std::size_t fill_ = 0;
  std::uint64_t bytes_ = 0;
};

}  // namespace

std::string bytes_digest(const std::string& bytes) {
  Sha256 sha;
  sha.add(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return "sha256:" + sha.hex();
}

std::string file_digest(const std::string& path) {
  std::ifstream in(platform::filesystem_path(path), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  Sha256 sha;
  std::vector<char> buffer(1 << 16);
  // The last read usually comes up short and sets the fail bit, yet gcount() still tells how much
  // arrived: 70,000 bytes are added as 65,536 and then 4,464. An empty file adds nothing and gets
  // the digest of an empty message.
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    sha.add(reinterpret_cast<const unsigned char*>(buffer.data()), static_cast<std::size_t>(in.gcount()));
  }
  // Reaching the end sets only the end and fail bits; the bad bit marks a real read error, whose
  // partial digest must not be returned.
  if (in.bad()) throw std::runtime_error("cannot read " + path);
  return "sha256:" + sha.hex();
}
