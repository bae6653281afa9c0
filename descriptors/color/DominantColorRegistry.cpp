#include "color/DominantColorRegistry.h"

#include <chrono>
#include <mutex>
#include <random>
#include <unordered_map>

#include "suite/host_call.hpp"

namespace Tarn {

namespace {

// Successive handles are serial numbers times an odd constant, so that they
// lie far apart and a handle off by a little is not another live one.
constexpr std::uint64_t kHandleSpread = 0x9E3779B97F4A7C15ull;

// Each load of the library starts its serials at a random point of the
// 2^64 cycle, so that a handle kept from an earlier load of the library in
// the same process is, all but surely, not one of this load's.
std::uint64_t randomSerialStart() {
  std::random_device device;
  const std::uint64_t drawn = (std::uint64_t{device()} << 32) ^ device();
  const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  return drawn ^ (now * kHandleSpread);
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
