/*
 * Exports the calling thread's last error message, read from the KestrelTag slot.
 */
#include "KestrelLib.h"

#include "suite/host_call.hpp"

namespace {
struct KestrelTag {};
}  // namespace

extern "C" const char* kestrelLastError(void) { return suite::last_error<KestrelTag>::get(); }
