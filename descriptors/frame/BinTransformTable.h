// Maps from the bins of one HMMD level onto the bins of another, each source
// bin going to the target bin that covers most of its colours.
#pragma once

#include <cstdint>

// Builds the table of (from, to), levels 0 ... 3, prints it on standard
// output (with a line for every source bin whose colours fall into several
// target bins) and stores it in the process-wide cache unless the same
// table is there already.
void BuildTransformTable(int from, int to);

// The cached table of (from, to), one target bin per source bin; built (and
// printed) on first use, once also when several threads ask at once.
const std::uint8_t* TransformTable(int from, int to);
