/* A C host for Microsoft's ABI, as Visual Studio builds one: compiled with
 * clang-cl for x86_64-pc-windows-msvc and linked with lld-link through the
 * import libraries _VarrowLib.lib, _DunlinLib.lib and _KestrelLib.lib that
 * ship beside the DLLs. It calls every Checked twin and length query, checks
 * the READMEs' values and the documented statuses, and runs all of it on
 * threads in several floating-point control states (on Windows, threads of
 * CreateThread and the main thread of a program like this one run the x87
 * unit at 53-bit precision, unlike a mingw-w64 program's): every state must
 * give the same bits and get its own state back. LoadLibraryW must hand back the
 * modules the import libraries bound.
 *
 * Neither the Windows SDK nor Microsoft's C runtime is at hand where this is
 * built, so the program declares the few kernel32 functions it calls and
 * does without a C library (its kernel32.lib comes from kernel32.def).
 * Usage: msvc_host (from the directory of the DLLs). */
#include <stddef.h>
#include <stdint.h>

#include "DunlinLib.h"
#include "KestrelLib.h"
#include "VarrowLib.h"

/* Makes one fixed sequence of library calls several times over, on threads whose floating-point
   control states differ, and compares the logged bytes of each run with a reference run.
   host_start builds the shared input images first, then gives each run its own log and output
   buffer, so the runs need no locks. run_calls fills a log on its thread, and compare_runs reads
   the logs only after every thread has been waited for. Checks add to one failure counter, touched
   by the main thread alone, which decides the exit code. A failed allocation or a full log ends
   the whole process with code 2 instead. */
typedef void* HANDLE;
typedef unsigned long DWORD;
typedef int BOOL;
typedef DWORD(__stdcall* ThreadStart)(void*);

__declspec(dllimport) HANDLE __stdcall LoadLibraryW(const wchar_t* name);
__declspec(dllimport) void* __stdcall GetProcAddress(HANDLE module, const char* name);
__declspec(dllimport) BOOL __stdcall FreeLibrary(HANDLE module);
__declspec(dllimport) HANDLE __stdcall GetStdHandle(DWORD which);
__declspec(dllimport) BOOL
    __stdcall WriteFile(HANDLE file, const void* data, DWORD size, DWORD* written, void* overlapped);
__declspec(dllimport) HANDLE __stdcall CreateThread(void* security, size_t stack, ThreadStart start,
                                                    void* argument, DWORD flags, DWORD* id);
__declspec(dllimport) DWORD __stdcall WaitForSingleObject(HANDLE handle, DWORD milliseconds);
__declspec(dllimport) BOOL __stdcall CloseHandle(HANDLE handle);
__declspec(dllimport) HANDLE __stdcall GetProcessHeap(void);
__declspec(dllimport) void* __stdcall HeapAlloc(HANDLE heap, DWORD flags, size_t size);
__declspec(dllimport) BOOL __stdcall HeapFree(HANDLE heap, DWORD flags, void* memory);
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned code);

#define STD_OUTPUT_HANDLE ((DWORD)-11)
#define HEAP_ZERO_MEMORY 0x8u
#define INFINITE 0xFFFFFFFFu

/* What the compiler may call without a C runtime. */
int _fltused = 1;

void* memset(void* target, int value, size_t n) {
  /* The volatile pointer keeps the compiler from recognising the loop as a memset and replacing it
     with a call to this very function, which would recurse without end. */
  volatile unsigned char* p = (volatile unsigned char*)target;
  while (n--) *p++ = (unsigned char)value;
  return target;
}

void* memcpy(void* target, const void* source, size_t n) {
  /* Volatile for the same reason as in memset. Bytes are copied upwards from the first, so the two
     regions must not overlap. */
  volatile unsigned char* p = (volatile unsigned char*)target;
  const unsigned char* s = (const unsigned char*)source;
  while (n--) *p++ = *s++;
  return target;
}

/* Output. */

static void write_text(const char* text) {
  DWORD n = 0, written = 0;
  while (text[n]) ++n;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, n, &written, NULL);
}

/* Digits are written backwards from the end of the buffer: for -42 the '2' goes to index 22, the
   '4' to 21 and the '-' to 20, where printing starts. The 24 bytes are enough for 19 digits, a
   sign and the terminator. */
static void write_number(long long value) {
  char digits[24];
  int i = 23;
  int negative = value < 0;
  /* Negating in unsigned arithmetic keeps the most negative long long defined, where a signed
     negation would overflow. */
  unsigned long long v = negative ? 0ull - (unsigned long long)value : (unsigned long long)value;
  digits[i] = '\0';
  /* The body runs once before the test, so zero prints as "0" and not as an empty string. */
  do {
    digits[--i] = (char)('0' + v % 10);
    v /= 10;
  } while (v);
  if (negative) digits[--i] = '-';
  write_text(digits + i);
}

static void write_hex(unsigned value) {
  char digits[11] = "0x00000000";
  /* Fills the eight places from index 9 down to 2, four bits at a time, keeping leading zeros:
     0x27F prints as 0x0000027f. */
  for (int i = 9; i >= 2; --i, value >>= 4) digits[i] = "0123456789abcdef"[value & 0xF];
  write_text(digits);
}

static int failures = 0;

static void check(int ok, const char* what) {
  write_text(ok ? "ok   " : "FAIL ");
  write_text(what);
  write_text("\n");
  if (!ok) ++failures;
}

/* The loop stops at the first difference or at the end of a, and the characters reached there
   decide: "ab" against "abc" compares the terminator with 'c' and gives 0. */
static int same_text(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

/* Returns zeroed memory and never null. The zeroing matters to callers: a Run's log starts with no
   bytes, no calls and no state changes only because of it. */
static void* allocate(size_t size) {
  void* p = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size);
  if (!p) {
    write_text("FAIL out of memory\n");
    ExitProcess(2);
  }
  return p;
}

/* Floating-point control state of the calling thread: the x87 control word
 * and MXCSR (its exception flags aside). */

typedef struct {
  const char* name;
  unsigned short x87;
  unsigned int sse;
} ControlState;

static ControlState this_thread_state(void) {
  ControlState s;
  unsigned short x87;
  __asm__ volatile("fnstcw %0" : "=m"(x87));
  s.name = "";
  /* Keeps the exception masks (bits 0 to 5), the precision (8 and 9) and the rounding mode (10 and
     11), and drops the rest, so 0x037F is read as 0x033F. */
  s.x87 = (unsigned short)(x87 & 0x0F3F);
  /* The low six bits are sticky flags that ordinary arithmetic raises. Left in, an inexact result
     would turn 0x1F80 into 0x1FA0 and look like a changed state. */
  s.sse = __builtin_ia32_stmxcsr() & ~0x3Fu;
  return s;
}

/* Both registers belong to the calling thread, so a run can take on a state without disturbing the
   others. */
static void set_this_thread_state(const ControlState* s) {
  __asm__ volatile("fldcw %0" : : "m"(s->x87));
  __builtin_ia32_ldmxcsr(s->sse);
}

static int same_state(ControlState a, ControlState b) {
  /* Both sides are masked again, so that a state written as a constant, such as 0x037F, equals the
     0x033F that this_thread_state reads back. */
  return (a.x87 & 0x0F3F) == (b.x87 & 0x0F3F) && (a.sse & ~0x3Fu) == (b.sse & ~0x3Fu);
}

/* Everything a run of the calls leaves, as bytes, with the start of each
 * call's record, so that a difference can be named. */

#define LOG_CAPACITY (4u << 20)
/* One run opens 130 records: 114 in varrow_calls (16 families by 7 transforms, and two more), 5 in
   dunlin_calls and 11 in kestrel_calls. New calls must keep the sum within this limit, or
   begin_call ends the process. */
#define MAX_CALLS 256

/* An append-only record of one run. Record i spans from call_start[i] to call_start[i + 1], or to
   size for the last one. call_name keeps the pointers it is given, so the names must outlive the
   run, as string literals do. */
typedef struct {
  unsigned char* bytes;
  size_t size;
  int calls;
  size_t call_start[MAX_CALLS];
  const char* call_name[MAX_CALLS];
  int state_changed; /* calls after which the thread's state was not its own */
  ControlState own;
  double* out; /* the calls' output buffer, one per thread */
} Log;

static void log_bytes(Log* log, const void* data, size_t n) {
  /* Tested before the copy, so the buffer is never overrun; a log filled exactly to capacity is
     still accepted. */
  if (log->size + n > LOG_CAPACITY) {
    write_text("FAIL the log is full\n");
    ExitProcess(2);
  }
  memcpy(log->bytes + log->size, data, n);
  log->size += n;
}

/* Widening to long long gives each number eight bytes whatever its type, so a status and a 64-bit
   length are laid out alike. */
static void log_number(Log* log, long long n) { log_bytes(log, &n, sizeof n); }

static void log_values(Log* log, const double* values, int n) {
  /* A length query can answer with a negative number for an unknown name; nothing is logged then.
     The doubles go in as raw bytes, so the later comparison is bit for bit and tells -0.0 from
     0.0. */
  if (n > 0) log_bytes(log, values, (size_t)n * sizeof(double));
}

static void log_text(Log* log, const char* text) {
  size_t n = 0;
  while (text[n]) ++n;
  /* The length goes first, so that neighbouring texts cannot run into each other: "Nope" takes 8 +
     4 bytes. */
  log_number(log, (long long)n);
  log_bytes(log, text, n);
}

/* Must come before anything of the call is logged, because the current size becomes the start of
   its record. */
static void begin_call(Log* log, const char* name) {
  if (log->calls == MAX_CALLS) {
    write_text("FAIL too many calls\n");
    ExitProcess(2);
  }
  log->call_start[log->calls] = log->size;
  log->call_name[log->calls] = name;
  ++log->calls;
}

static void end_call(Log* log) {
  /* Compares with the state noted at the start of the run and restores nothing, so a state that
     stays altered is counted again after later records. A record holding several library calls is
     tested once, at its end. */
  if (!same_state(this_thread_state(), log->own)) ++log->state_changed;
}

/* Images: deterministic and irregular. */

enum { kRows = 21, kCols = 26, kBigSide = 131, kOutputCapacity = 1024 };

static int32_t* colour_image(int rows, int cols) {
  int32_t* p = (int32_t*)allocate((size_t)rows * cols * 3 * sizeof(int32_t));
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      /* Pixels are interleaved, three values each. At row 2, column 5 they are 29, 50 and 22; the
         third channel is a checkerboard of 8 by 8 squares plus a row pattern, at most 244. */
      int32_t* px = p + ((size_t)r * cols + c) * 3;
      px[0] = (r * 7 + c * 3) % 256;
      px[1] = (r * c + 40) % 256;
      px[2] = ((r / 8 + c / 8) % 2) * 200 + (r % 5) * 11;
    }
  }
  return p;
}

static int32_t* grey_image(int rows, int cols, int32_t range) {
  int32_t* p = (int32_t*)allocate((size_t)rows * cols * sizeof(int32_t));
  uint32_t s = 12345u;
  for (size_t i = 0; i < (size_t)rows * cols; ++i) {
    /* A linear congruential generator with a fixed seed, relying on unsigned wrap-around, so each
       build of the image is identical. The shift below skips the low bits, which repeat with short
       periods in such a generator. */
    s = s * 1103515245u + 12345u;
    /* Subtracting an eighth of the range makes some pixels negative: a range of 256 gives -32 to
       223, and 4096 gives -512 to 3583. */
    p[i] = (int32_t)((s >> 8) % (uint32_t)range) - range / 8;
  }
  return p;
}

typedef struct {
  int32_t* colour;
  int32_t* grey;
  int32_t* big_colour;
  int32_t* big_grey;
  int32_t* mask;
  double* out; /* for the main thread's checks */
} Images;

/* Filled by host_start before the first thread starts, and shared by all runs from then on.
   Nothing in this program writes to the input pixels afterwards. */
static Images images;

static const char* const kFeatures[] = {"Chebyshev Coefficients",  "Chebichev Fourier Transform",
                                        "Comb Four Moments",       "Gabor Textures",
                                        "Haralick Texture",        "Multi Scale Histogram",
                                        "Radon Transform",         "Tamura Texture",
                                        "Zernike Coefficients",    "Pixel Intensity Statistics",
                                        "Color Histogram",         "Fractal Features",
                                        "Edge Features",           "Object Features",
                                        "Inverse Object Features", "Gini Coefficient"};
static const char* const kTransforms[] = {"Fourier Transform", "Chebyshev Transform", "Wavelet Transform",
                                          "Edge Transform",    "Color Transform",     "Hue Transform",
                                          "Empty Transform"};

static void varrow_calls(Log* log) {
  for (size_t f = 0; f < sizeof kFeatures / sizeof kFeatures[0]; ++f) {
    for (size_t t = 0; t < sizeof kTransforms / sizeof kTransforms[0]; ++t) {
      /* The record carries the family's name only, so a reported difference does not say which of
         the seven transforms it followed. */
      begin_call(log, kFeatures[f]);
      const int n = varrowFeatureLength(kFeatures[f]);
      log_number(log, n);
      log_number(log, VarrowFeaturesChecked(images.colour, kRows, kCols, kFeatures[f], kTransforms[t],
                                            "Empty Transform", log->out, 1));
      /* Logged whatever the status was. The buffer belongs to this run alone, so what it holds
         never depends on the timing of other threads. */
      log_values(log, log->out, n);
      log_text(log, varrowLastError());
      end_call(log);
    }
  }
  /* Every family after one chain, in one set call. */
  VarrowFeatureRequest requests[sizeof kFeatures / sizeof kFeatures[0]];
  const int32_t request_count = (int32_t)(sizeof kFeatures / sizeof kFeatures[0]);
  int statuses[sizeof kFeatures / sizeof kFeatures[0]];
  for (int32_t i = 0; i < request_count; ++i) {
    requests[i].feature_name = kFeatures[i];
    requests[i].transform1_name = "Chebyshev Transform";
    requests[i].transform2_name = "Fourier Transform";
  }
  begin_call(log, "VarrowFeatureSetChecked and varrowFeatureSetLength");
  /* Asked before the call, because sixteen families together need far more room than one. The
     limit of 1024 doubles also makes the cast to int below harmless. */
  const int64_t set_length = varrowFeatureSetLength(requests, request_count);
  if (set_length > kOutputCapacity) {
    write_text("FAIL the set's values do not fit the output buffer\n");
    ExitProcess(2);
  }
  log_number(log, set_length);
  log_number(log, VarrowFeatureSetChecked(images.colour, kRows, kCols, requests, request_count, log->out, 1,
                                          statuses));
  log_values(log, log->out, (int)set_length);
  for (int32_t i = 0; i < request_count; ++i) log_number(log, statuses[i]);
  /* Spoils the fourth request only, leaving a list with one unknown name among fifteen known ones.
     The two return values and the message are logged, not the statuses or values. */
  requests[3].feature_name = "Nope";
  log_number(log, varrowFeatureSetLength(requests, request_count));
  log_number(log, VarrowFeatureSetChecked(images.colour, kRows, kCols, requests, request_count, log->out, 1,
                                          statuses));
  log_text(log, varrowLastError());
  end_call(log);

  begin_call(log, "VarrowFeaturesChecked and varrowFeatureLength, errors");
  log_number(log, VarrowFeaturesChecked(images.grey, kRows, kCols, "Nope", "Empty Transform",
                                        "Empty Transform", log->out, 0));
  log_text(log, varrowLastError());
  /* The family name is a known one here, so the missing pixels are what the call has to object to. */
  log_number(log, VarrowFeaturesChecked(NULL, kRows, kCols, "Gini Coefficient", "Empty Transform",
                                        "Empty Transform", log->out, 0));
  log_text(log, varrowLastError());
  log_number(log, varrowFeatureLength(NULL));
  log_number(log, varrowFeatureLength("Nope"));
  end_call(log);
}

static void dunlin_calls(Log* log) {
  /* Each size reads a prefix of the same 131 x 131 buffer with its own row width. The largest, 64
     x 64, needs 4096 of the 17161 values. The small shapes are logged with whatever status they
     get. */
  static const int sizes[][2] = {{37, 44}, {64, 64}, {3, 90}, {1, 1}};
  for (size_t i = 0; i < sizeof sizes / sizeof sizes[0]; ++i) {
    begin_call(log, "extractEHDChecked and extractHTDChecked");
    log_number(log, extractEHDChecked(images.big_grey, sizes[i][0], sizes[i][1], log->out));
    log_values(log, log->out, DUNLIN_EHD_SIZE);
    log_number(log, extractHTDChecked(images.big_grey, sizes[i][0], sizes[i][1], log->out));
    log_values(log, log->out, DUNLIN_HTD_SIZE);
    log_text(log, dunlinLastError());
    end_call(log);
  }
  begin_call(log, "Dunlin errors and lengths");
  log_number(log, extractHTDChecked(NULL, 1, 1, log->out));
  log_text(log, dunlinLastError());
  log_number(log, extractEHDChecked(images.big_grey, -3, 3, log->out));
  log_number(log, dunlinDescriptorLength("extractEHD"));
  log_number(log, dunlinDescriptorLength("extractHTD"));
  log_number(log, dunlinDescriptorLength("computeHTD"));
  log_text(log, dunlinLastError());
  end_call(log);
}

static void kestrel_calls(Log* log) {
  /* Two columns fewer than the images were built with: the 131 x 129 pixels are the first 16899 of
     the buffer, read with a shorter row. Both sides stay at or above 128, below which
     computeHTDChecked refuses an image. */
  const int rows = kBigSide, cols = kBigSide - 2;
  int32_t* rgb = images.big_colour;
  double* out = log->out;
  static const int sizes[] = {32, 64, 128, 256};
  for (size_t i = 0; i < 4; ++i) {
    begin_call(log, "computeCSDChecked");
    log_number(log, computeCSDChecked(rgb, sizes[i], rows, cols, out));
    /* The length is asked with the same size argument as the call, so the logged span follows the
       descriptor just computed. */
    log_values(log, out, kestrelDescriptorLength("computeCSD", sizes[i], 0));
    end_call(log);
  }
  begin_call(log, "computeSCDChecked");
  log_number(log, computeSCDChecked(rgb, 64, rows, cols, out));
  log_values(log, out, kestrelDescriptorLength("computeSCD", 64, 0));
  end_call(log);
  begin_call(log, "computeCLDChecked");
  log_number(log, computeCLDChecked(rgb, 21, 6, rows, cols, out));
  log_values(log, out, kestrelDescriptorLength("computeCLD", 21, 6));
  end_call(log);
  for (unsigned char full = 0; full < 2; ++full) {
    begin_call(log, "computeHTDChecked");
    log_number(log, computeHTDChecked(images.big_grey, full, rows, cols, out));
    log_values(log, out, kestrelDescriptorLength("computeHTD", full, 0));
    end_call(log);
  }
  begin_call(log, "computeEHDChecked and computeRSDChecked");
  log_number(log, computeEHDChecked(rgb, rows, cols, out));
  log_values(log, out, kestrelDescriptorLength("computeEHD", 0, 0));
  log_number(log, computeRSDChecked(rgb, images.mask, rows, cols, out));
  log_values(log, out, kestrelDescriptorLength("computeRSD", 0, 0));
  end_call(log);

  begin_call(log, "computeDCDChecked, returnDCDChecked, releaseDCDChecked");
  /* Fixed starting values, so that a failing call which leaves them alone still logs the same
     bytes in every run and not stack contents. */
  int32_t count = -1, coherency = -1;
  KestrelDCDHandle handle = NULL;
  log_number(log, computeDCDChecked(rgb, 1, 1, 1, 32, 32, 32, rows, cols, &count, &handle));
  /* The count is logged but the handle is not, since its value may differ from one run to the next
     and would show up as a false difference. */
  log_number(log, count);
  log_number(log, returnDCDChecked(handle, 1, 1, out, &coherency));
  log_values(log, out, kestrelDescriptorLength("returnDCD", count, 1));
  log_number(log, coherency);
  log_number(log, releaseDCDChecked(handle));
  /* A second release of the same handle, on purpose: its status and the message that follows are
     part of the compared record. */
  log_number(log, releaseDCDChecked(handle));
  log_text(log, kestrelLastError());
  end_call(log);

  begin_call(log, "Kestrel errors and lengths");
  /* 100 rows are too few for this descriptor, while 100 x 140 still lies inside the buffer, so the
     call is refused for its size and not for its memory. */
  log_number(log, computeHTDChecked(images.big_grey, 0, 100, 140, out));
  log_text(log, kestrelLastError());
  /* 100 is not among the four sizes used above. */
  log_number(log, computeCSDChecked(rgb, 100, rows, cols, out));
  log_text(log, kestrelLastError());
  log_number(log, kestrelDescriptorLength("computeXYZ", 0, 0));
  log_number(log, kestrelDescriptorLength(NULL, 0, 0));
  log_text(log, kestrelLastError());
  end_call(log);
}

/* One run of every call on a thread in the given state. */

typedef struct {
  const ControlState* state; /* null: the thread's state as it starts */
  /* Must start zeroed, because start_run sets only the two buffers and run_calls sets the control
     state. */
  Log log;
} Run;

static DWORD __stdcall run_calls(void* argument) {
  Run* run = (Run*)argument;
  if (run->state) set_this_thread_state(run->state);
  /* Read back after the state is set, so this is the right baseline for end_call both for a given
     state and for a thread left as it started. */
  run->log.own = this_thread_state();
  varrow_calls(&run->log);
  dunlin_calls(&run->log);
  kestrel_calls(&run->log);
  return 0;
}

/* Only prepares a run; the caller starts it, on a new thread or by a direct call. The Run must
   come from allocate. Each log takes 4 MiB, kept until the process exits. */
static void start_run(Run* run, const ControlState* state) {
  run->state = state;
  run->log.bytes = (unsigned char*)allocate(LOG_CAPACITY);
  run->log.out = (double*)allocate(kOutputCapacity * sizeof(double));
}

/* Finds the first record that differs and names its call. It indexes the reference by this run's
   call numbers, which works because every run makes the same calls in the same order. Both runs
   must have finished. */
static void compare_runs(const Run* reference, const Run* run, const char* what) {
  int first = -1;
  for (int i = 0; i < run->log.calls && first < 0; ++i) {
    const size_t begin = run->log.call_start[i];
    const size_t end = i + 1 < run->log.calls ? run->log.call_start[i + 1] : run->log.size;
    const size_t ref_begin = reference->log.call_start[i];
    const size_t ref_end =
        i + 1 < reference->log.calls ? reference->log.call_start[i + 1] : reference->log.size;
    /* Lengths are compared first, so the byte loop never reads past the end of the reference
       record. */
    int same = end - begin == ref_end - ref_begin;
    for (size_t k = 0; same && k < end - begin; ++k)
      same = run->log.bytes[begin + k] == reference->log.bytes[ref_begin + k];
    if (!same) first = i;
  }
  write_text(first < 0 ? "ok   " : "FAIL ");
  write_text(what);
  if (first >= 0) {
    write_text(": first difference in a call of ");
    write_text(run->log.call_name[first]);
  }
  write_text("\n");
  if (first >= 0 || run->log.calls != reference->log.calls) ++failures;
  check(run->log.state_changed == 0, "  and every call left the thread's own control state");
}

/* The READMEs' examples and the documented failures, on the main thread. */

static void documented_values(void) {
  const int32_t pixels[] = {1, 2, 3, 4};
  double v[5] = {0, 0, 0, 0, 0};
  /* The comparisons are exact, with no tolerance. The third value is the square root of 5/3: the
     squared distances of 1, 2, 3 and 4 from 2.5 add up to 5, divided by n - 1 = 3. */
  check(VarrowFeaturesChecked(pixels, 2, 2, "Pixel Intensity Statistics", "Empty Transform",
                              "Empty Transform", v, 0) == VARROW_OK &&
            v[0] == 2.5 && v[1] == 2.5 && v[2] == 1.2909944487358056 && v[3] == 1 && v[4] == 4,
        "VarrowFeaturesChecked: the README's pixel statistics of 1 2 / 3 4");
  check(VarrowFeaturesChecked(pixels, 2, 2, "Nope", "Empty Transform", "Empty Transform", v, 0) ==
                VARROW_UNKNOWN_NAME &&
            same_text(varrowLastError(), "VarrowFeaturesChecked: unknown feature key \"Nope\""),
        "VarrowFeaturesChecked with an unknown key: VARROW_UNKNOWN_NAME, naming the key");
  check(varrowFeatureLength("Haralick Texture") == 28, "varrowFeatureLength(\"Haralick Texture\") is 28");

  /* Columns 0 to 50 are black and 51 to 99 bright, so the only edge is a vertical one between
     columns 50 and 51. Each sub-image has five values, and index 5 * 2 + 0 is the first of
     sub-image 2. */
  int32_t* edge = (int32_t*)allocate(100 * 100 * sizeof(int32_t));
  for (int r = 0; r < 100; ++r)
    for (int c = 0; c < 100; ++c) edge[r * 100 + c] = c <= 50 ? 0 : 200;
  check(extractEHDChecked(edge, 100, 100, images.out) == DUNLIN_OK && images.out[5 * 2 + 0] == 13.0 / 169.0,
        "extractEHDChecked: the README's vertical share of sub-image 2 is 13 of 169 blocks");
  check(extractEHDChecked(NULL, 100, 100, images.out) == DUNLIN_INVALID_ARGUMENT &&
            dunlinLastError()[0] != '\0',
        "extractEHDChecked with no pixels: DUNLIN_INVALID_ARGUMENT");

  int32_t* one_colour = (int32_t*)allocate(16 * 16 * 3 * sizeof(int32_t));
  for (int i = 0; i < 16 * 16; ++i)
    one_colour[3 * i] = 200, one_colour[3 * i + 1] = 100, one_colour[3 * i + 2] = 50;
  int non_zero = 0;
  const int status = computeCSDChecked(one_colour, 256, 16, 16, images.out);
  /* The buffer still holds the edge descriptor from above, including a non-zero value at index 10,
     so the count comes to one only if the call overwrote all of that. */
  for (int i = 0; i < 256; ++i) non_zero += images.out[i] != 0;
  check(status == KESTREL_OK && images.out[1] == 255 && non_zero == 1,
        "computeCSDChecked: one colour fills one bin of 256");
  /* Used here as grey pixels: the buffer has 768 values and a 16 x 16 image needs 256. */
  check(computeHTDChecked(one_colour, 0, 16, 16, images.out) == KESTREL_UNSUPPORTED_INPUT,
        "computeHTDChecked below 128 x 128: KESTREL_UNSUPPORTED_INPUT");
  HeapFree(GetProcessHeap(), 0, edge);
  HeapFree(GetProcessHeap(), 0, one_colour);
}

/* LoadLibraryW finds the modules the import libraries bound at start-up. */
static void loaded_modules(void) {
  static const struct {
    const wchar_t* file;
    const char* name;
    const char* function;
    void* imported;
  } modules[] = {
      {L"_VarrowLib.dll", "LoadLibraryW _VarrowLib.dll: VarrowFeaturesChecked is the imported one",
       "VarrowFeaturesChecked", (void*)&VarrowFeaturesChecked},
      {L"_DunlinLib.dll", "LoadLibraryW _DunlinLib.dll: extractHTDChecked is the imported one",
       "extractHTDChecked", (void*)&extractHTDChecked},
      {L"_KestrelLib.dll", "LoadLibraryW _KestrelLib.dll: computeDCDChecked is the imported one",
       "computeDCDChecked", (void*)&computeDCDChecked},
  };
  for (size_t i = 0; i < sizeof modules / sizeof modules[0]; ++i) {
    /* For a module that is already loaded this returns the same handle and raises its reference
       count. */
    HANDLE module = LoadLibraryW(modules[i].file);
    check(module != NULL && GetProcAddress(module, modules[i].function) == modules[i].imported,
          modules[i].name);
    /* Gives back only the reference taken above; the one held by the program's imports keeps the
       DLL loaded for the calls that follow. */
    if (module) FreeLibrary(module);
  }
}

static const ControlState kSuiteState = {"the libraries' own state (64-bit x87, nearest)", 0x037F, 0x1F80};
/* The names are printed as the labels of the comparisons. In the x87 word, 0x0300 selects 64-bit
   and 0x0200 53-bit precision, and 0x0400 rounds down. In MXCSR, 0x6000 rounds toward zero and
   0x4000 up, 0x8000 and 0x0040 flush results and inputs, and a cleared 0x0080 unmasks the
   invalid-operation trap. */
static const ControlState kHostStates[] = {
    {"x87 rounding down", 0x077F, 0x1F80},
    {"SSE rounding toward zero, flush to zero, denormals are zero", 0x027F, 0xFFC0},
    {"53-bit x87, SSE rounding up, invalid-operation trap unmasked", 0x027F, 0x5F00},
};

/* The program's entry point. It never returns: ExitProcess ends it with the result. */
void host_start(void) {
  images.colour = colour_image(kRows, kCols);
  images.grey = grey_image(kRows, kCols, 4096);
  images.big_colour = colour_image(kBigSide, kBigSide);
  images.big_grey = grey_image(kBigSide, kBigSide, 256);
  /* Marks rows 21 to 99, those less than 40 rows from row 60. It is laid out for 131 columns but
     kestrel_calls reads it with 129, so there the region begins at row 21, column 42 and ends at
     row 101, column 70. */
  images.mask = (int32_t*)allocate((size_t)kBigSide * kBigSide * sizeof(int32_t));
  for (int i = 0; i < kBigSide * kBigSide; ++i)
    images.mask[i] = (i / kBigSide - 60) * (i / kBigSide - 60) < 1600;
  images.out = (double*)allocate(kOutputCapacity * sizeof(double));

  loaded_modules();
  documented_values();
  write_text("x87 control word of the main thread: ");
  /* Shown after masking, so a control word of 0x027F prints as 0x0000023f. */
  write_hex(this_thread_state().x87);
  write_text("\n");

  /* The reference in the libraries' own state; then this main thread as it
   * is, a thread as CreateThread starts it, and threads in other states. */
  enum { kOthers = sizeof kHostStates / sizeof kHostStates[0] };
  Run* reference = (Run*)allocate(sizeof(Run));
  Run* main_thread = (Run*)allocate(sizeof(Run));
  Run* runs = (Run*)allocate((kOthers + 1) * sizeof(Run));
  /* Five threads: the reference, one left as it starts, and one for each of the three host states.
     The sixth run takes place on the main thread. */
  HANDLE threads[kOthers + 2];
  start_run(reference, &kSuiteState);
  start_run(main_thread, NULL);
  start_run(&runs[0], NULL);
  for (int i = 0; i < kOthers; ++i) start_run(&runs[i + 1], &kHostStates[i]);
  threads[0] = CreateThread(NULL, 0, run_calls, reference, 0, NULL);
  for (int i = 0; i <= kOthers; ++i) threads[i + 1] = CreateThread(NULL, 0, run_calls, &runs[i], 0, NULL);
  /* Runs while the other threads are still working, so the libraries are also called concurrently
     from different control states. */
  run_calls(main_thread);
  for (int i = 0; i < kOthers + 2; ++i) {
    /* The logs may be read only after this wait; comparing earlier would race with threads still
       writing them. */
    WaitForSingleObject(threads[i], INFINITE);
    CloseHandle(threads[i]);
  }
  write_text("every twin and length query: ");
  write_number(reference->log.calls);
  write_text(" calls, ");
  write_number((long long)reference->log.size);
  write_text(" bytes of results\n");
  compare_runs(reference, main_thread, "the main thread, as it runs");
  compare_runs(reference, &runs[0], "a thread as CreateThread starts it");
  for (int i = 0; i < kOthers; ++i) compare_runs(reference, &runs[i + 1], kHostStates[i].name);

  write_number(failures);
  write_text(" failed\n");
  ExitProcess(failures == 0 ? 0 : 1);
}
