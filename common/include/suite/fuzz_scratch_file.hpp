// A file of the fuzzing process's own, for targets whose code under test
// reads a path: in $TMPDIR (/tmp when it is unset or empty), named after the
// target and the process, so that parallel runs do not share it, and
// removed when the process exits normally.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace suite::fuzz {

class ScratchFile {
 public:
  // `name` is the file's stem, `extension` its suffix (".tif").
  ScratchFile(const char* name, const char* extension)
      : path_(directory() + "/" + name + "_" + std::to_string(::getpid()) + extension) {}
  ~ScratchFile() { std::remove(path_.c_str()); }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  // Replaces the file's contents with these bytes; false when it cannot.
  bool write(const std::uint8_t* data, std::size_t size) const {
    std::FILE* file = std::fopen(path_.c_str(), "wb");
    if (!file) return false;
    const bool written = std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
  }

  const std::string& path() const { return path_; }

 private:
  static std::string directory() {
    const char* tmpdir = std::getenv("TMPDIR");
    return tmpdir && *tmpdir ? tmpdir : "/tmp";
  }

  std::string path_;
};

}  // namespace suite::fuzz
