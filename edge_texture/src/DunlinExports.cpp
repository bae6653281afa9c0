#include "DunlinLib.h"

#include "suite/host_call.hpp"

namespace {
struct DunlinTag {};
}  // namespace

extern "C" const char* dunlinLastError(void) { return suite::last_error<DunlinTag>::get(); }
