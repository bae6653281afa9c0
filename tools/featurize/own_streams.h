// featurize's output and messages apart from what the libraries print.
//
// _KestrelLib lists its bin transform tables on standard output and writes
// messages such as "Image size should be bigger than 128 x 128." on standard
// error, through the process's descriptors 1 and 2. featurize takes private
// duplicates of both for its own output and messages, once, before any
// library is called and before any thread starts, and points 1 and 2 at the
// null device; with --verbose, at its standard error instead, so that the
// libraries' text shows there. A redirection per call could not be made safe
// for the worker threads of --jobs.
#pragma once

#include <cstdio>

struct OwnStreams {
  std::FILE* out = nullptr;  // the documents or the table
  std::FILE* err = nullptr;  // featurize's messages
};

// Null members when a descriptor could not be duplicated or reopened.
OwnStreams take_own_streams(bool verbose);
