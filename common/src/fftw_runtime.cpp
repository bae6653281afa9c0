// FFTW's process-wide side, compiled into each library that links FFTW (each
// keeps its own copy): the planner made safe for concurrent callers when the
// library loads, the count of the library's live plans, and the release of
// FFTW's planner state when the library unloads.
//
// Planning. FFTW's planner keeps process-wide state (its plan cache and
// twiddle tables), shared by every caller of the shared libfftw3: both
// libraries of the suite and the host itself. libfftw3_threads installs a
// process-wide lock around planning and plan destruction for all of them;
// it is installed at load, before any export can plan, and installing it
// again (the other library, or a host that does so itself) changes nothing.
//
// Unloading. FFTW's state outlives every plan; when libfftw3 is unmapped
// with the library that brought it in, that state is lost memory, once per
// load. fftw_cleanup() releases it but invalidates every plan in the
// process, so it is called only when nobody else can hold a plan:
//   - no plan of this library is alive (plans live within one call, so this
//     only fails when the host unloads the library during a call), and
//   - libfftw3 goes away with this library: it was loaded after this
//     library (so this library brought it in, not the host or an object
//     loaded earlier), and no other loaded object lists libfftw3 or
//     libfftw3_threads among its needed libraries (the other library of the
//     suite, a host linked with FFTW, a Python extension that uses it).
// When libfftw3 stays but libfftw3_threads goes away with this library,
// the planner lock would point into unmapped code; the hooks are removed,
// which leaves the remaining users of FFTW as they were before this library
// came. Not seen by this rule: a host that opened libfftw3 itself with
// dlopen after loading this library (no object names it as needed) looks
// like FFTW going away with the library, and plans it still holds are
// invalid after the cleanup; the loader keeps no count that a library can
// read to tell the two apart. Conservative, not unsound: an object that
// needs libfftw3 and goes away in the same dlclose keeps the state from
// being released, and so does a library unloaded after the one that
// brought libfftw3 in (both libraries loaded, the first loaded unloaded
// first): the state is then lost once, with libfftw3.
//
// Without ELF's loader (a Windows DLL links FFTW statically, so its copy of
// FFTW is private and goes away with it) the rule is the first point alone.
#include <fftw3.h>

#include <cstring>

#if defined(__ELF__)
#include <dlfcn.h>
#include <link.h>
#endif

#include "suite/fftw_resources.hpp"

#if defined(__ELF__)
// Defined by libfftw3 (libfftw3_threads installs its lock through it) but
// not declared in fftw3.h.
extern "C" void fftw_set_planner_hooks(void (*before)(void), void (*after)(void));
#endif

namespace suite::fftw_runtime {

namespace {

#if defined(__ELF__)

// Where this library and FFTW's two libraries stand among the loaded
// objects, and whether any other object needs FFTW.
struct Census {
  int self = -1;     // position of this library in load order
  int fftw = -1;     // libfftw3
  int threads = -1;  // libfftw3_threads
  const char* fftw_name = nullptr;
  const char* threads_name = nullptr;
  bool fftw_needed_elsewhere = false;
  bool threads_needed_elsewhere = false;
};

void anchor() {}

bool contains(const dl_phdr_info& object, const void* address) {
  const auto a = reinterpret_cast<ElfW(Addr)>(address);
  for (ElfW(Half) i = 0; i < object.dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = object.dlpi_phdr[i];
    if (segment.p_type != PT_LOAD) continue;
    const ElfW(Addr) start = object.dlpi_addr + segment.p_vaddr;
    if (a >= start && a - start < segment.p_memsz) return true;
  }
  return false;
}

// The dynamic section of a loaded object, with its string table. The loader
// relocates the table's address in place for ordinary objects, not for the
// vDSO; an address below the load base is still relative.
struct DynamicSection {
  const ElfW(Dyn) * entries = nullptr;
  const char* strings = nullptr;
};

DynamicSection dynamic_section(const dl_phdr_info& object) {
  DynamicSection section;
  for (ElfW(Half) i = 0; i < object.dlpi_phnum; ++i) {
    if (object.dlpi_phdr[i].p_type == PT_DYNAMIC)
      section.entries = reinterpret_cast<const ElfW(Dyn)*>(object.dlpi_addr + object.dlpi_phdr[i].p_vaddr);
  }
  if (!section.entries) return section;
  for (const ElfW(Dyn)* d = section.entries; d->d_tag != DT_NULL; ++d) {
    if (d->d_tag != DT_STRTAB) continue;
    ElfW(Addr) strings = d->d_un.d_ptr;
    if (strings < object.dlpi_addr) strings += object.dlpi_addr;
    section.strings = reinterpret_cast<const char*>(strings);
  }
  if (!section.strings) section.entries = nullptr;
  return section;
}

// The name other objects list it under: its soname, else its file name.
const char* needed_name(const dl_phdr_info& object) {
  const DynamicSection section = dynamic_section(object);
  if (section.entries) {
    for (const ElfW(Dyn)* d = section.entries; d->d_tag != DT_NULL; ++d) {
      if (d->d_tag == DT_SONAME) return section.strings + d->d_un.d_val;
    }
  }
  const char* slash = std::strrchr(object.dlpi_name, '/');
  return slash ? slash + 1 : object.dlpi_name;
}

bool needs(const dl_phdr_info& object, const char* name) {
  if (!name || !*name) return false;
  const DynamicSection section = dynamic_section(object);
  if (!section.entries) return false;
  for (const ElfW(Dyn)* d = section.entries; d->d_tag != DT_NULL; ++d) {
    if (d->d_tag == DT_NEEDED && std::strcmp(section.strings + d->d_un.d_val, name) == 0) return true;
  }
  return false;
}

struct Walk {
  Census census;
  int position = 0;
  bool naming = true;  // first pass: find the three objects; second: who needs them
};

int visit(dl_phdr_info* object, std::size_t, void* data) {
  Walk& walk = *static_cast<Walk*>(data);
  Census& c = walk.census;
  const int position = walk.position++;
  if (walk.naming) {
    if (contains(*object, reinterpret_cast<const void*>(&anchor))) c.self = position;
    if (contains(*object, reinterpret_cast<const void*>(&fftw_cleanup))) {
      c.fftw = position;
      c.fftw_name = needed_name(*object);
    }
    if (contains(*object, reinterpret_cast<const void*>(&fftw_make_planner_thread_safe))) {
      c.threads = position;
      c.threads_name = needed_name(*object);
    }
    return 0;
  }
  if (position == c.self || position == c.fftw || position == c.threads) return 0;
  if (needs(*object, c.fftw_name) || needs(*object, c.threads_name)) c.fftw_needed_elsewhere = true;
  if (needs(*object, c.threads_name)) c.threads_needed_elsewhere = true;
  return 0;
}

Census take_census() {
  Walk walk;
  dl_iterate_phdr(visit, &walk);
  walk.naming = false;
  walk.position = 0;
  dl_iterate_phdr(visit, &walk);
  return walk.census;
}

bool found(const Census& c) { return c.self >= 0 && c.fftw >= 0 && c.threads >= 0; }

// libfftw3_threads needs libfftw3: libfftw3 goes only when both do.
bool fftw_goes_with_this_library(const Census& c) {
  return found(c) && c.fftw > c.self && c.threads > c.self && !c.fftw_needed_elsewhere;
}

bool threads_go_with_this_library(const Census& c) {
  return found(c) && c.threads > c.self && !c.threads_needed_elsewhere;
}

void release_at_unload() {
  if (live_plans.load() != 0) return;
  const Census census = take_census();
  if (fftw_goes_with_this_library(census)) {
    fftw_cleanup_threads();
  } else if (threads_go_with_this_library(census)) {
    fftw_set_planner_hooks(nullptr, nullptr);
  }
}

#else

void release_at_unload() {
  if (live_plans.load() == 0) fftw_cleanup_threads();
}

#endif

// FFTW sets its planner up (registers every algorithm it knows) on the first
// plan in the process: about a millisecond, paid here at load rather than
// by the host's first call. Nothing here may throw: without memory the
// first call pays instead.
void set_planner_up() noexcept {
  try {
    auto data = fftw_array<fftw_complex>(2);
    const FftwPlan plan(fftw_plan_dft_1d(2, data.get(), data.get(), FFTW_FORWARD, FFTW_ESTIMATE));
  } catch (...) {
  }
}

// Constructed when the library loads, destroyed when it unloads.
struct Lifetime {
  Lifetime() {
    fftw_make_planner_thread_safe();
    set_planner_up();
  }
  ~Lifetime() { release_at_unload(); }
  Lifetime(const Lifetime&) = delete;
  Lifetime& operator=(const Lifetime&) = delete;
};

const Lifetime g_lifetime;

}  // namespace

}  // namespace suite::fftw_runtime
