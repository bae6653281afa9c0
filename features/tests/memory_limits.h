// Out-of-memory tests ask for planes of about 34 GB; on a machine with that
// much memory the request could succeed (and the host-level tests would then
// read past their tiny pixel buffers).
#pragma once

#include <sys/sysinfo.h>

inline bool plane_of_34_gb_cannot_be_had() {
  struct sysinfo info {};
  if (sysinfo(&info) != 0) return false;
  return (double(info.totalram) + double(info.totalswap)) * info.mem_unit < 30e9;
}
