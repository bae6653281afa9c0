// SHA-256 of a file, for the provenance a table's sidecar records (the
// Python package records the same digests with hashlib).
#pragma once

#include <string>

// "sha256:" and 64 lower-case hexadecimal digits; throws std::runtime_error
// when the file cannot be read.
std::string file_digest(const std::string& path);
// The same of bytes in memory.
std::string bytes_digest(const std::string& bytes);
