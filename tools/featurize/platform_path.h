// Paths as featurize holds them: UTF-8 strings on every platform. On
// Windows they reach the system through its wide (UTF-16) interfaces, so
// that any file or folder name works, not only those of the ANSI code page;
// elsewhere they are the bytes the system gives and takes.
#pragma once

#include <sys/stat.h>
#include <tiffio.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace platform {

// The program's arguments in UTF-8, argv[0] first: on Windows read from the
// UTF-16 command line, elsewhere argv as it is.
std::vector<std::string> utf8_arguments(int argc, char** argv);

// The running program's own path.
std::string executable_path();

// fopen, stat and TIFFOpenExt for a UTF-8 path. stat fills st_mode, st_size
// and st_mtime; both set errno on failure as their POSIX namesakes do.
std::FILE* open_file(const std::string& path, const char* mode);
int stat_file(const std::string& path, struct stat* info);
TIFF* open_tiff(const std::string& path, const char* mode, TIFFOpenOptions* options);

// std::remove and std::rename for UTF-8 paths.
int remove_file(const std::string& path);
int rename_file(const std::string& from, const std::string& to);

// The path as std::filesystem reads it (for streams and path arithmetic),
// and back.
std::filesystem::path filesystem_path(const std::string& path);
std::string utf8(const std::filesystem::path& path);

}  // namespace platform
