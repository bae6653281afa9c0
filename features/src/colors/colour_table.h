// The named colours that the fuzzy classifier answers with.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int colour_count = 19;                  // indices 1 ... 19; index 0 names no colour
constexpr std::size_t colour_name_capacity = 32;  // up to 31 characters and the terminator

struct ColourRecord {
  char name[colour_name_capacity];
  std::int32_t rgb;  // R + 256 G + 65536 B; -1 would mark an unused record
};

// colour_count + 1 records in classifier order; record 0 holds no colour.
const ColourRecord* colour_table();

// Index 1 ... 19 of the first record named exactly `name` (byte-wise), 0 when none is.
int colour_index(const char* name);
