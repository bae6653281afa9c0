#include "color/DominantColorRegistry.h"

#include <unordered_map>

#include "suite/host_call.hpp"

namespace Tarn {

namespace {

// Successive handles are serial numbers times an odd constant, so that they
// lie far apart and a handle off by a little is not another live one.
constexpr std::uint64_t kHandleSpread = 0x9E3779B97F4A7C15ull;

struct Registry {
  std::uint64_t lastSerial = 0;
  std::unordered_map<DominantColorRegistry::Handle, std::unique_ptr<DominantColorDescriptor>> live;
};

Registry g_registry;

Registry& registry() { return g_registry; }

}  // namespace

DominantColorRegistry::Handle DominantColorRegistry::Register(std::unique_ptr<DominantColorDescriptor> descriptor) {
  Registry& r = registry();
  const Handle handle = static_cast<Handle>((r.lastSerial + 1) * kHandleSpread);
  suite::with_documented_bad_alloc([&] { r.live.emplace(handle, std::move(descriptor)); });
  ++r.lastSerial;
  return handle;
}

DominantColorDescriptor* DominantColorRegistry::Find(Handle handle) {
  Registry& r = registry();
  const auto it = r.live.find(handle);
  return it == r.live.end() ? nullptr : it->second.get();
}

bool DominantColorRegistry::Release(Handle handle) { return registry().live.erase(handle) == 1; }

std::size_t DominantColorRegistry::Size() { return registry().live.size(); }

}  // namespace Tarn
