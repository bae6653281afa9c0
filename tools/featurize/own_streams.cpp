/*
 * Duplicates descriptors 1 and 2, points the originals at a sink, then wraps the duplicates as
 * streams, with thin wrappers hiding the platform calls.
 */
#include "own_streams.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
int duplicate(int fd) { return _dup(fd); }
// _dup2 returns 0 on success, where dup2 below returns the new descriptor.
bool point(int from, int to) { return _dup2(from, to) == 0; }
int open_null() { return _open("NUL", _O_WRONLY); }
void close_descriptor(int fd) { _close(fd); }
std::FILE* stream_of(int fd) {
  _setmode(fd, _O_BINARY);  // lines end in \n, as on every other platform
  return _fdopen(fd, "wb");
}
#else
int duplicate(int fd) { return fcntl(fd, F_DUPFD_CLOEXEC, 0); }
bool point(int from, int to) { return dup2(from, to) >= 0; }
int open_null() { return open("/dev/null", O_WRONLY | O_CLOEXEC); }
void close_descriptor(int fd) { close(fd); }
std::FILE* stream_of(int fd) { return fdopen(fd, "w"); }
#endif

}  // namespace

OwnStreams take_own_streams(bool verbose) {
  // Text already buffered must leave before 1 and 2 are pointed elsewhere.
  std::fflush(stdout);
  std::fflush(stderr);
  OwnStreams own;
  const int out = duplicate(1), err = duplicate(2);
  if (out < 0 || err < 0) return own;
  const int sink = verbose ? err : open_null();
  if (sink < 0 || !point(sink, 1) || !point(sink, 2)) return own;
  // When verbose, sink is err itself, which own.err still needs.
  if (!verbose) close_descriptor(sink);
  own.out = stream_of(out);
  own.err = stream_of(err);
  // Messages appear as they are written, as on the unbuffered stderr.
  if (own.err) std::setvbuf(own.err, nullptr, _IONBF, 0);
  return own;
}
