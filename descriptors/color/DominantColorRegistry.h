// The dominant colour descriptors handed to the host, by handle. A handle
// is a number the registry makes up, never an address: one that was never
// given out, or was released, is recognised as such instead of being read.
#pragma once

#include <cstdint>
#include <memory>

#include "color/DominantColorDescriptor.h"

namespace Tarn {

class DominantColorRegistry {
 public:
  using Handle = std::uintptr_t;

  // Keeps the descriptor and returns its new handle (never 0, never one given
  // out before in this load of the library, and by a random start all but
  // surely none of an earlier load's). Raises suite::bad_allocation when it cannot be kept; the
  // descriptor is then released.
  static Handle Register(std::unique_ptr<DominantColorDescriptor> descriptor);

  // The live descriptor of a handle, null for any other value. The caller
  // shares it: a release on another thread meanwhile kills the handle but
  // leaves the descriptor to the caller until it lets go.
  static std::shared_ptr<DominantColorDescriptor> Find(Handle handle);

  // Releases the descriptor of a live handle; false for any other value.
  static bool Release(Handle handle);

  // Number of live handles.
  static std::size_t Size();
};

}  // namespace Tarn
