/*
 * Lets callers use UTF-8 strings for paths, arguments and file calls on either platform. On
 * Windows, wide() converts each path to UTF-16 just before the wide-character call, and narrow()
 * converts arguments and the executable's path back. Elsewhere the bytes pass through unchanged.
 * The two path conversions at the end are shared by both builds.
 */
#include "platform_path.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// The C runtime's own UTF-16 argument parser (msvcrt.dll exports it; its
// header is internal to mingw-w64): the same rules as the narrow argv, and
// no shell32.dll to load, which CommandLineToArgvW would bring.
struct suite_startup_info {
  int new_mode;
};
extern "C" __declspec(dllimport) int __cdecl __wgetmainargs(int* argc, wchar_t*** argv,
                                                            wchar_t*** environment, int expand_wildcards,
                                                            suite_startup_info* info);
#else
#include <unistd.h>
#endif

#include <cerrno>

namespace platform {

#ifdef _WIN32

namespace {

// UTF-8 to UTF-16; bytes that are not UTF-8 are read in the ANSI code page,
// as the narrow Windows functions would read them.
std::wstring wide(const std::string& text) {
  // MultiByteToWideChar treats a zero length as an error, so empty text returns early.
  if (text.empty()) return std::wstring();
  UINT code_page = CP_UTF8;
  // With no output buffer the call only measures. The strict flag makes it return 0 on invalid
  // UTF-8, such as a lone byte E9, which selects the fallback.
  int n = MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                              nullptr, 0);
  if (n == 0) {
    code_page = CP_ACP;
    n = MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  }
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  // Uses the same code page and flags as the measuring call, so that n still fits.
  MultiByteToWideChar(code_page, code_page == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0, text.data(),
                      static_cast<int>(text.size()), out.data(), n);
  return out;
}

// length counts UTF-16 units, not bytes, and excludes any terminator.
std::string narrow(const wchar_t* text, int length) {
  if (length == 0) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide_argv = nullptr;
  wchar_t** environment = nullptr;
  suite_startup_info info{0};
  // The 0 leaves wildcards such as *.tif unexpanded. On failure the narrow arguments are returned
  // as they came.
  if (__wgetmainargs(&count, &wide_argv, &environment, 0, &info) != 0 || !wide_argv)
    return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i)
    arguments.push_back(narrow(wide_argv[i], static_cast<int>(wcslen(wide_argv[i]))));
  return arguments;
}

std::string executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::string();
    // A truncated path returns the full buffer size, so only a smaller n means it fitted.
    // Otherwise the buffer doubles, 260 to 520 to 1040, and the call is repeated.
    if (n < buffer.size()) return narrow(buffer.data(), static_cast<int>(n));
    buffer.resize(buffer.size() * 2);
  }
}

std::FILE* open_file(const std::string& path, const char* mode) {
  return _wfopen(wide(path).c_str(), wide(mode).c_str());
}

int stat_file(const std::string& path, struct stat* info) {
  // The C runtime's _wstat64 finds no directory named with a trailing
  // separator ("C:\\images\\"); mingw-w64's narrow stat drops it, as here.
  std::wstring name = wide(path);
  // "C:\images\" loses its last separator, but "C:\" keeps it because a colon comes before it, and
  // a lone "\" is kept by the size test.
  while (name.size() > 1 && (name.back() == L'\\' || name.back() == L'/') && name[name.size() - 2] != L':')
    name.pop_back();
  struct _stat64 wide_info {};
  if (_wstat64(name.c_str(), &wide_info) != 0) return -1;
  *info = {};
  // Only mode, size and modification time are filled in; the other fields stay zero.
  info->st_mode = wide_info.st_mode;
  info->st_size = static_cast<decltype(info->st_size)>(wide_info.st_size);
  info->st_mtime = static_cast<decltype(info->st_mtime)>(wide_info.st_mtime);
  return 0;
}

TIFF* open_tiff(const std::string& path, const char* mode, TIFFOpenOptions* options) {
  return TIFFOpenWExt(wide(path).c_str(), mode, options);
}

int remove_file(const std::string& path) { return _wremove(wide(path).c_str()); }

// _wrename fails if the target exists, whereas the POSIX rename below replaces an existing file.
int rename_file(const std::string& from, const std::string& to) {
  return _wrename(wide(from).c_str(), wide(to).c_str());
}

#else

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

std::string executable_path() {
  char exe[4096];
  // readlink writes no terminator, so n gives the string its length. Failure returns -1 and so
  // yields an empty string.
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  return n <= 0 ? std::string() : std::string(exe, static_cast<std::size_t>(n));
}

std::FILE* open_file(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

int stat_file(const std::string& path, struct stat* info) { return stat(path.c_str(), info); }

TIFF* open_tiff(const std::string& path, const char* mode, TIFFOpenOptions* options) {
  return TIFFOpenExt(path.c_str(), mode, options);
}

int remove_file(const std::string& path) { return std::remove(path.c_str()); }

int rename_file(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str());
}

#endif

std::filesystem::path filesystem_path(const std::string& path) { return std::filesystem::u8path(path); }

// u8string returns std::string in C++17, but std::u8string from C++20 on, which would not convert
// to this return type.
std::string utf8(const std::filesystem::path& path) { return path.u8string(); }

}  // namespace platform
