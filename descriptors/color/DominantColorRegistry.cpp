#include "color/DominantColorRegistry.h"

#include <mutex>
#include <random>
#include <unordered_map>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <chrono>
#endif

#include "suite/host_call.hpp"

namespace Tarn {

namespace {

// Successive handles are serial numbers times an odd constant, so that they
// lie far apart and a handle off by a little is not another live one.
constexpr std::uint64_t kHandleSpread = 0x9E3779B97F4A7C15ull;

// A clock reading to mix into the draw. On Windows the performance counter
// itself: libstdc++'s steady_clock goes through winpthreads' clock_gettime,
// whose object file also holds clock_settime, which made the DLL import
// SetSystemTime (and the process and thread time calls beside it).
std::uint64_t clockTicks() {
#if defined(_WIN32)
  LARGE_INTEGER ticks;
  QueryPerformanceCounter(&ticks);
  return static_cast<std::uint64_t>(ticks.QuadPart);
#else
  return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

// Each load of the library starts its serials at a random point of the
// 2^64 cycle, so that a handle kept from an earlier load of the library in
// the same process is, all but surely, not one of this load's.
std::uint64_t randomSerialStart() {
  std::random_device device;
  const std::uint64_t drawn = (std::uint64_t{device()} << 32) ^ device();
  return drawn ^ (clockTicks() * kHandleSpread);
}

struct Registry {
  std::mutex lock;  // hosts may call the exports from several threads
  std::uint64_t lastSerial = randomSerialStart();
  std::unordered_map<DominantColorRegistry::Handle, std::shared_ptr<DominantColorDescriptor>> live;
};

Registry g_registry;

Registry& registry() { return g_registry; }

}  // namespace

DominantColorRegistry::Handle DominantColorRegistry::Register(
    std::unique_ptr<DominantColorDescriptor> descriptor) {
  Registry& r = registry();
  const std::lock_guard<std::mutex> guard(r.lock);
  std::uint64_t serial = r.lastSerial + 1;
  if (serial == 0) ++serial;  // 0 is never a handle
  const Handle handle = static_cast<Handle>(serial * kHandleSpread);
  suite::with_documented_bad_alloc([&] { r.live.emplace(handle, std::move(descriptor)); });
  r.lastSerial = serial;
  return handle;
}

std::shared_ptr<DominantColorDescriptor> DominantColorRegistry::Find(Handle handle) {
  Registry& r = registry();
  const std::lock_guard<std::mutex> guard(r.lock);
  const auto it = r.live.find(handle);
  return it == r.live.end() ? nullptr : it->second;
}

bool DominantColorRegistry::Release(Handle handle) {
  Registry& r = registry();
  const std::lock_guard<std::mutex> guard(r.lock);
  return r.live.erase(handle) == 1;
}

std::size_t DominantColorRegistry::Size() {
  Registry& r = registry();
  const std::lock_guard<std::mutex> guard(r.lock);
  return r.live.size();
}

}  // namespace Tarn
