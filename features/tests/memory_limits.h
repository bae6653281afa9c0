// Out-of-memory tests ask for planes of about 34 GB; on a machine with that
// much memory the request could succeed (and the host-level tests would then
// read past their tiny pixel buffers).
#pragma once

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/sysinfo.h>
#endif

inline bool plane_of_34_gb_cannot_be_had() {
#ifdef _WIN32
  // The commit limit: physical memory plus the page file.
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return false;
  return double(status.ullTotalPageFile) < 30e9;
#else
  struct sysinfo info {};
  if (sysinfo(&info) != 0) return false;
  return (double(info.totalram) + double(info.totalswap)) * info.mem_unit < 30e9;
#endif
}
