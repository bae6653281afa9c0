// Every export of the three libraries called from several threads at once,
// in a freshly loaded process, so that lazily filled tables and FFTW's
// planner are first used concurrently. Each call's outputs, statuses and
// messages must equal, bit for bit, those of the same call made afterwards
// on one thread. Then from threads whose floating-point control state a
// host changed: the same bits, and the thread's state as it was.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "DunlinLib.h"
#include "KestrelLib.h"
#include "VarrowLib.h"
#include "suite_test/loaded_library.h"
#include "suite_test/varrow_keys.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <xmmintrin.h>
#define SUITE_TEST_X86_CONTROL_STATE 1
#endif

namespace {

using suite_test::LoadedLibrary;

// An even count, so that t % 2 splits the threads into two groups of four in the first round.
constexpr int kThreads = 8;
// The sanitizers see the faults of the first round; the second adds more
// interleavings where they are cheap.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define SUITE_UNDER_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__) || defined(SUITE_UNDER_SANITIZER)
// With one round the loop that starts at round 1 has no pass, which leaves just the barrier-driven
// round.
constexpr int kRounds = 1;
#else
constexpr int kRounds = 2;
#endif

// Everything a call leaves behind, as bytes: doubles compare by their bits
// (NaN included), and an exception by its type and message.
class Trace {
 public:
  // Writes no length of its own, so a caller whose buffer size can vary records that size
  // separately.
  void values(const std::vector<double>& v) { bytes(v.data(), v.size() * sizeof(double)); }
  // Widening to long long gives lengths, statuses and counts the same width in the trace.
  void number(long long n) { bytes(&n, sizeof n); }
  // The length goes first so that neighbouring texts cannot run together: "ab" then "c" would
  // otherwise leave the same bytes as "a" then "bc".
  void text(const std::string& s) {
    number(static_cast<long long>(s.size()));
    bytes(s.data(), s.size());
  }
  template <class F>
  void caught(F&& call) {
    // A normal return is recorded too, so a call that throws on one thread and returns on another
    // gives different traces. The specific types must stay ahead of std::exception, their base, or
    // their names would be lost.
    try {
      call();
      text("returned");
    } catch (const std::out_of_range& e) {
      text(std::string("out_of_range: ") + e.what());
    } catch (const std::invalid_argument& e) {
      text(std::string("invalid_argument: ") + e.what());
    } catch (const std::bad_alloc& e) {
      text(std::string("bad_alloc: ") + e.what());
    } catch (const std::exception& e) {
      text(std::string("exception: ") + e.what());
    }
  }
  const std::string& str() const { return bytes_; }

 private:
  void bytes(const void* p, std::size_t n) { bytes_.append(static_cast<const char*>(p), n); }
  std::string bytes_;
};

// One item of work, run by several threads at the same time and again afterwards. Its lambda must
// therefore only read what it captured and keep its results in locals or in the Trace.
struct Call {
  std::string name;
  std::function<void(Trace&)> run;
};

// Deterministic, irregular pixels: an odd-sized grey image with negative
// and large values, and a colour image with full-range channels.
std::vector<std::int32_t> grey(int rows, int cols, std::int32_t range) {
  std::vector<std::int32_t> p(static_cast<std::size_t>(rows) * cols);
  // The fixed seed makes equal arguments give equal pixels, on which the comparison between runs
  // depends.
  std::uint32_t s = 12345;
  for (auto& v : p) {
    s = s * 1103515245u + 12345u;
    // The low eight bits are dropped because they repeat quickly in a generator modulo 2^32.
    // Subtracting range / 8 moves the interval below zero: a range of 4096 gives -512 to 3583, and
    // 256 gives -32 to 223.
    v = static_cast<std::int32_t>((s >> 8) % static_cast<std::uint32_t>(range)) - range / 8;
  }
  return p;
}

std::vector<std::int32_t> colour(int rows, int cols) {
  std::vector<std::int32_t> p(static_cast<std::size_t>(rows) * cols * 3);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      // Interleaved triples in row order: with 26 columns, row 1, column 2 starts at (26 + 2) * 3
      // = 84.
      std::int32_t* px = &p[(static_cast<std::size_t>(r) * cols + c) * 3];
      px[0] = (r * 7 + c * 3) % 256;
      px[1] = (r * c + 40) % 256;
      // A checkerboard of 8 x 8 blocks plus a small step per row; the largest value is 200 + 4 *
      // 11 = 244, so it stays within a channel without a modulo.
      px[2] = ((r / 8 + c / 8) % 2) * 200 + (r % 5) * 11;
    }
  }
  return p;
}

// References keep the array type, which the range-based loops below need; a plain pointer would
// lose the length.
constexpr auto& kFeatureKeys = kVarrowFeatureKeys;
constexpr auto& kTransformKeys = kVarrowTransformKeys;

// Members load in the order declared and unload in reverse. The calls hold raw function pointers
// into these libraries, so a Libraries object must outlive the list built from it.
struct Libraries {
  LoadedLibrary varrow{VARROW_LIBRARY_PATH};
  LoadedLibrary dunlin{DUNLIN_LIBRARY_PATH};
  LoadedLibrary kestrel{KESTREL_LIBRARY_PATH};
};

void addVarrowCalls(const Libraries& libs, std::vector<Call>& calls) {
  // Exports are looked up once, while the list is built. A missing one throws here, on the
  // building thread, before any worker exists.
  const auto features = SUITE_EXPORT(libs.varrow, VarrowFeatures);
  const auto checked = SUITE_EXPORT(libs.varrow, VarrowFeaturesChecked);
  const auto length = SUITE_EXPORT(libs.varrow, varrowFeatureLength);
  const auto lastError = SUITE_EXPORT(libs.varrow, varrowLastError);
  constexpr int rows = 21, cols = 26;
  // The images are shared pointers because the stored lambdas outlive this function; copies of a
  // lambda then share one buffer, which is only read.
  auto greyImage = std::make_shared<std::vector<std::int32_t>>(grey(rows, cols, 4096));
  auto colourImage = std::make_shared<std::vector<std::int32_t>>(colour(rows, cols));

  // This helper captures by reference and is used only inside this function, but the lambda it
  // stores captures by value. The keys are kept as bare pointers, so they must point to strings
  // that outlive the list, as literals do.
  auto add = [&](const char* feature, const char* t1, const char* t2, bool isColour) {
    const auto& image = isColour ? colourImage : greyImage;
    calls.push_back(
        {std::string("VarrowFeatures ") + feature + " / " + t1 + " / " + t2 + (isColour ? " colour" : ""),
         [=](Trace& trace) {
           const int n = length(feature);
           trace.number(n);
           // A length of zero or less still gets one element, so the exports receive a real output
           // pointer even for a key such as "Nope".
           std::vector<double> out(static_cast<std::size_t>(n > 0 ? n : 1));
           trace.caught([&] { features(image->data(), rows, cols, feature, t1, t2, out.data(), isColour); });
           trace.values(out);
           // The twin gets its own zeroed buffer, so values left by the throwing export cannot
           // pass for its output.
           std::vector<double> twin(out.size());
           trace.number(checked(image->data(), rows, cols, feature, t1, t2, twin.data(), isColour));
           // Read directly after the checked call, on the same thread, so that the text belongs to
           // that call. A message overwritten from another thread would show up as a differing
           // trace.
           trace.text(lastError());
           trace.values(twin);
         }});
  };
  for (const char* feature : kFeatureKeys) {
    add(feature, "Empty Transform", "Empty Transform", false);
    add(feature, "Empty Transform", "Empty Transform", true);
  }
  // Seven transforms in both positions make 49 chains, each run once on the grey image and once on
  // the colour one: 98 calls.
  for (const char* t1 : kTransformKeys) {
    for (const char* t2 : kTransformKeys) {
      add("Comb Four Moments", t1, t2, false);
      add("Multi Scale Histogram", t1, t2, true);
    }
  }
  // The transforms under the families that keep process-wide tables.
  add("Zernike Coefficients", "Fourier Transform", "Empty Transform", false);
  add("Color Histogram", "Color Transform", "Empty Transform", true);
  add("Inverse Object Features", "Wavelet Transform", "Edge Transform", false);
  add("Haralick Texture", "Fourier Transform", "Chebyshev Transform", false);
  // A feature key outside the list, then a transform key that differs from a listed one in its
  // letter case. The trace records whatever the library answers, and that answer must be the same
  // on all threads.
  add("Nope", "Empty Transform", "Empty Transform", false);
  add("Gini Coefficient", "Empty Transform", "empty transform", false);
  // The set export: every family after a few chains in one call, with the
  // per-request statuses, and a list with an unknown key.
  const auto set = SUITE_EXPORT(libs.varrow, VarrowFeatureSetChecked);
  const auto setLength = SUITE_EXPORT(libs.varrow, varrowFeatureSetLength);
  // The requests hold bare string pointers, valid for as long as the calls need them because they
  // point to literals. The vector is complete before any call runs and is not changed afterwards.
  auto requests = std::make_shared<std::vector<VarrowFeatureRequest>>();
  // Three first transforms, two second ones and sixteen families give 96 requests. The family
  // varies fastest, so sixteen neighbouring requests share one transform chain.
  for (const char* t1 : {"Fourier Transform", "Wavelet Transform", "Empty Transform"})
    for (const char* t2 : {"Empty Transform", "Edge Transform"})
      for (const char* feature : kFeatureKeys) requests->push_back({feature, t1, t2});
  for (const bool isColour : {false, true}) {
    calls.push_back({std::string("VarrowFeatureSetChecked") + (isColour ? " colour" : ""), [=](Trace& trace) {
                       const auto& image = isColour ? colourImage : greyImage;
                       const auto n =
                           setLength(requests->data(), static_cast<std::int32_t>(requests->size()));
                       trace.number(n);
                       std::vector<double> out(static_cast<std::size_t>(n > 0 ? n : 1));
                       // One status per request; the unknown-key call below passes null in this
                       // place instead.
                       std::vector<int> statuses(requests->size());
                       trace.number(set(image->data(), rows, cols, requests->data(),
                                        static_cast<std::int32_t>(requests->size()), out.data(), isColour,
                                        statuses.data()));
                       trace.text(lastError());
                       trace.values(out);
                       for (int status : statuses) trace.number(status);
                     }});
  }
  calls.push_back({"VarrowFeatureSetChecked unknown key", [=](Trace& trace) {
                     // The valid request comes first, so the unknown key is in request 1, counted
                     // from zero.
                     const VarrowFeatureRequest unknown[] = {
                         {"Gini Coefficient", "Empty Transform", "Empty Transform"},
                         {"Gini Coefficient", "Fourier Transform", "Nope"}};
                     double out[2] = {-7, -7};
                     trace.number(set(greyImage->data(), rows, cols, unknown, 2, out, 0, nullptr));
                     trace.text(lastError());
                     trace.number(setLength(unknown, 2));
                     trace.text(lastError());
                   }});
  calls.push_back({"VarrowFeatures negative size", [=](Trace& trace) {
                     double out[1] = {-7};
                     trace.caught([&] {
                       // Both sides are negative, so their product is +1: a check of the pixel
                       // count alone would let this through.
                       features(greyImage->data(), -1, -1, "Gini Coefficient", "Empty Transform",
                                "Empty Transform", out, 0);
                     });
                     // A null buffer with a real size of 21 x 26, as opposed to an image without
                     // pixels.
                     trace.number(checked(nullptr, rows, cols, "Gini Coefficient", "Empty Transform",
                                          "Empty Transform", out, 0));
                     trace.text(lastError());
                     trace.number(length(nullptr));
                     trace.text(lastError());
                   }});
}

void addDunlinCalls(const Libraries& libs, std::vector<Call>& calls) {
  const auto ehd = SUITE_EXPORT(libs.dunlin, extractEHD);
  const auto htd = SUITE_EXPORT(libs.dunlin, extractHTD);
  const auto ehdChecked = SUITE_EXPORT(libs.dunlin, extractEHDChecked);
  const auto htdChecked = SUITE_EXPORT(libs.dunlin, extractHTDChecked);
  const auto length = SUITE_EXPORT(libs.dunlin, dunlinDescriptorLength);
  const auto lastError = SUITE_EXPORT(libs.dunlin, dunlinLastError);
  struct Size {
    int rows, cols;
  };
  // An uneven size, a square, a strip of three rows and a single pixel, so that very small images
  // are traced as well, whether they are computed or refused.
  for (const Size size : {Size{37, 44}, Size{64, 64}, Size{3, 90}, Size{1, 1}}) {
    // A range of 2^20 gives values from -131072 to 917503, far outside 8-bit grey levels.
    auto image = std::make_shared<std::vector<std::int32_t>>(grey(size.rows, size.cols, 1 << 20));
    calls.push_back(
        {"Dunlin " + std::to_string(size.rows) + " x " + std::to_string(size.cols), [=](Trace& trace) {
           std::vector<double> e(DUNLIN_EHD_SIZE), h(DUNLIN_HTD_SIZE);
           trace.caught([&] { ehd(image->data(), size.rows, size.cols, e.data()); });
           trace.caught([&] { htd(image->data(), size.rows, size.cols, h.data()); });
           trace.values(e);
           trace.values(h);
           // The twins write into the same two vectors, which is why the throwing exports' values
           // were traced before this point.
           trace.number(ehdChecked(image->data(), size.rows, size.cols, e.data()));
           trace.number(htdChecked(image->data(), size.rows, size.cols, h.data()));
           trace.text(lastError());
           trace.values(e);
           trace.values(h);
         }});
  }
  calls.push_back({"Dunlin errors", [=](Trace& trace) {
                     double out[DUNLIN_HTD_SIZE] = {};
                     const std::int32_t pixel = 5;
                     trace.caught([&] { htd(&pixel, -1, 3, out); });
                     trace.caught([&] { ehd(&pixel, 3, -1, out); });
                     trace.number(htdChecked(nullptr, 1, 1, out));
                     trace.text(lastError());
                     // Two negative sides again, with a positive product of 9.
                     trace.number(ehdChecked(&pixel, -3, -3, out));
                     trace.text(lastError());
                     trace.number(length("extractHTD"));
                     trace.number(length("extractEHD"));
                     // The name of a Kestrel export, put to Dunlin's length function; the message
                     // that follows belongs to this query.
                     trace.number(length("computeHTD"));
                     trace.text(lastError());
                   }});
}

void addKestrelCalls(const Libraries& libs, std::vector<Call>& calls) {
  const auto csd = SUITE_EXPORT(libs.kestrel, computeCSD);
  const auto scd = SUITE_EXPORT(libs.kestrel, computeSCD);
  const auto cld = SUITE_EXPORT(libs.kestrel, computeCLD);
  const auto dcd = SUITE_EXPORT(libs.kestrel, computeDCD);
  const auto readDcd = SUITE_EXPORT(libs.kestrel, returnDCD);
  const auto release = SUITE_EXPORT(libs.kestrel, releaseDCD);
  const auto htd = SUITE_EXPORT(libs.kestrel, computeHTD);
  const auto ehd = SUITE_EXPORT(libs.kestrel, computeEHD);
  const auto rsd = SUITE_EXPORT(libs.kestrel, computeRSD);
  const auto csdChecked = SUITE_EXPORT(libs.kestrel, computeCSDChecked);
  const auto scdChecked = SUITE_EXPORT(libs.kestrel, computeSCDChecked);
  const auto cldChecked = SUITE_EXPORT(libs.kestrel, computeCLDChecked);
  const auto dcdChecked = SUITE_EXPORT(libs.kestrel, computeDCDChecked);
  const auto readDcdChecked = SUITE_EXPORT(libs.kestrel, returnDCDChecked);
  const auto releaseChecked = SUITE_EXPORT(libs.kestrel, releaseDCDChecked);
  const auto htdChecked = SUITE_EXPORT(libs.kestrel, computeHTDChecked);
  const auto ehdChecked = SUITE_EXPORT(libs.kestrel, computeEHDChecked);
  const auto rsdChecked = SUITE_EXPORT(libs.kestrel, computeRSDChecked);
  const auto length = SUITE_EXPORT(libs.kestrel, kestrelDescriptorLength);
  const auto lastError = SUITE_EXPORT(libs.kestrel, kestrelLastError);
  // Both sides exceed 128, because the homogeneous texture refuses smaller images; shrinking
  // either would turn the computeHTD calls into refusals.
  constexpr int rows = 131, cols = 129;
  auto image = std::make_shared<std::vector<std::int32_t>>(colour(rows, cols));
  auto greyImage = std::make_shared<std::vector<std::int32_t>>(grey(rows, cols, 256));
  auto mask = std::make_shared<std::vector<std::int32_t>>(static_cast<std::size_t>(rows) * cols);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      // Two separate regions: an ellipse centred on row 60, column 70, reaching just under 50 rows
      // and 35 columns each way, and a block in rows 101 to 130, columns 0 to 19. The ellipse
      // starts at column 36, so they do not touch. The condition is stored as 0 or 1.
      const double y = (r - 60) / 50.0, x = (c - 70) / 35.0;
      (*mask)[static_cast<std::size_t>(r) * cols + c] = x * x + y * y < 1.0 || (r > 100 && c < 20);
    }
  }
  // Runs a throwing export and its twin into buffers of n doubles.
  auto both = [lastError](Trace& trace, int n, const std::function<void(double*)>& throwing,
                          const std::function<int(double*)>& twin) {
    trace.number(n);
    // Two zeroed buffers of equal size, at least one element long, so the two exports are traced
    // independently even where the length is not positive.
    std::vector<double> out(static_cast<std::size_t>(n > 0 ? n : 1)), twinOut(out.size());
    trace.caught([&] { throwing(out.data()); });
    trace.values(out);
    trace.number(twin(twinOut.data()));
    trace.text(lastError());
    trace.values(twinOut);
  };

  // 100 is not an accepted descriptor size, so the last pass traces the refusal by both forms.
  for (int size : {32, 64, 128, 256, 100}) {
    calls.push_back({"computeCSD " + std::to_string(size), [=](Trace& trace) {
                       // Capturing by reference is fine for these inner lambdas, since both runs
                       // them before it returns. The outer lambda is stored and must capture by
                       // value.
                       both(
                           trace, length("computeCSD", size, 0),
                           [&](double* out) { csd(image->data(), size, rows, cols, out); },
                           [&](double* out) { return csdChecked(image->data(), size, rows, cols, out); });
                     }});
  }
  for (int coefficients : {16, 64, 256}) {
    calls.push_back(
        {"computeSCD " + std::to_string(coefficients), [=](Trace& trace) {
           both(
               trace, length("computeSCD", coefficients, 0),
               [&](double* out) { scd(image->data(), coefficients, rows, cols, out); },
               [&](double* out) { return scdChecked(image->data(), coefficients, rows, cols, out); });
         }});
  }
  calls.push_back({"computeCLD", [=](Trace& trace) {
                     both(
                         trace, length("computeCLD", 21, 6),
                         [&](double* out) { cld(image->data(), 21, 6, rows, cols, out); },
                         [&](double* out) { return cldChecked(image->data(), 21, 6, rows, cols, out); });
                   }});
  // std::to_string has no overload for unsigned char, so the value is promoted to int and the name
  // ends in 0 or 1.
  for (unsigned char full : {0, 1}) {
    calls.push_back({"computeHTD " + std::to_string(full), [=](Trace& trace) {
                       both(
                           trace, length("computeHTD", full, 0),
                           [&](double* out) { htd(greyImage->data(), full, rows, cols, out); },
                           [&](double* out) { return htdChecked(greyImage->data(), full, rows, cols, out); });
                     }});
  }
  calls.push_back(
      {"computeEHD and computeRSD", [=](Trace& trace) {
         both(
             trace, length("computeEHD", 0, 0), [&](double* out) { ehd(image->data(), rows, cols, out); },
             [&](double* out) { return ehdChecked(image->data(), rows, cols, out); });
         both(
             trace, length("computeRSD", 0, 0),
             [&](double* out) { rsd(image->data(), mask->data(), rows, cols, out); },
             [&](double* out) { return rsdChecked(image->data(), mask->data(), rows, cols, out); });
       }});

  // The handle's whole life: made, read with every option, released, dead.
  struct Options {
    unsigned char normalize, variance, spatial;
    int bins;
  };
  // The three sets differ in their flags and bin counts, zero bins included, and their flags keep
  // the call names distinct: 111, 000 and 101.
  for (const Options o : {Options{1, 1, 1, 32}, Options{0, 0, 0, 0}, Options{1, 0, 1, 7}}) {
    calls.push_back(
        {"computeDCD " + std::to_string(o.normalize) + std::to_string(o.variance) + std::to_string(o.spatial),
         [=](Trace& trace) {
           std::int32_t count = -1;
           KestrelDCDHandle handle = nullptr;
           // The handle's own value is not traced, as two runs need not receive the same one; only
           // what can be done with it is compared.
           trace.caught([&] {
             handle = dcd(image->data(), o.normalize, o.variance, o.spatial, o.bins, o.bins, o.bins, rows,
                          cols, &count);
           });
           trace.number(count);
           // The same handle is read with and without variances, whatever the variance flag was
           // when it was made. The count and this flag set the buffer's length.
           for (unsigned char variance : {0, 1}) {
             std::vector<double> out(static_cast<std::size_t>(length("returnDCD", count, variance)));
             std::int32_t coherency = -1;
             trace.caught([&] { readDcd(handle, variance, o.spatial, out.data(), &coherency); });
             trace.values(out);
             trace.number(coherency);
             trace.number(readDcdChecked(handle, variance, o.spatial, out.data(), &coherency));
             trace.values(out);
           }
           trace.caught([&] { release(handle); });
           // The second release, and the read after it, act on a handle that is already dead; how
           // they fail is part of the trace.
           trace.caught([&] { release(handle); });
           // Room for eight colours of seven doubles. It starts zeroed because all 56 values are
           // traced later, including those beyond the colours found.
           double out[7 * 8] = {};
           std::int32_t coherency = -1;
           trace.caught([&] { readDcd(handle, 1, 1, out, &coherency); });

           KestrelDCDHandle twin = nullptr;
           std::int32_t twinCount = -1;
           trace.number(dcdChecked(image->data(), o.normalize, o.variance, o.spatial, o.bins, o.bins, o.bins,
                                   rows, cols, &twinCount, &twin));
           trace.number(twinCount);
           trace.number(readDcdChecked(twin, 1, 1, out, &coherency));
           trace.values(std::vector<double>(out, out + 7 * 8));
           trace.number(releaseChecked(twin));
           // Released twice like the first handle; the message read next is the one left after
           // this second attempt.
           trace.number(releaseChecked(twin));
           trace.text(lastError());
         }});
  }
  calls.push_back({"Kestrel errors", [=](Trace& trace) {
                     double out[256] = {};
                     // One side is long enough and the other is not, so the size rule has to look
                     // at both.
                     trace.number(htdChecked(greyImage->data(), 0, 100, 140, out));
                     trace.text(lastError());
                     trace.caught([&] { csd(image->data(), 32, -1, cols, out); });
                     trace.number(length("computeXYZ", 0, 0));
                     trace.text(lastError());
                   }});
}

// The position in this list identifies a call in the tests below, so the order must stay the same
// during a test. The libraries must outlive the result.
std::vector<Call> everyExport(const Libraries& libs) {
  std::vector<Call> calls;
  addVarrowCalls(libs, calls);
  addDunlinCalls(libs, calls);
  addKestrelCalls(libs, calls);
  return calls;
}

// The Trace is local, so threads running the same Call share no output.
std::string traceOf(const Call& call) {
  Trace trace;
  call.run(trace);
  return trace.str();
}

// All threads released at once, again and again.
class Barrier {
 public:
  explicit Barrier(int count) : count_(count), waiting_(count) {}
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Remembered under the lock, so a waiter recognises its own round. With eight threads, the
    // eighth arrival moves generation_ from 0 to 1 and sets waiting_ back to 8.
    const long generation = generation_;
    if (--waiting_ == 0) {
      ++generation_;
      // Reset before the lock is released, so a fast thread can enter the next round while others
      // are still waking from this one.
      waiting_ = count_;
      released_.notify_all();
      return;
    }
    // The predicate covers spurious wake-ups. The generation cannot move on twice past a sleeping
    // waiter, because the next round needs that waiter's own arrival.
    released_.wait(lock, [&] { return generation_ != generation; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  const int count_;
  int waiting_;
  long generation_ = 0;
};

TEST(ConcurrentExports, EightThreadsMatchOneThreadBitForBit) {
  // Declared before the calls, so it is destroyed after them and the function pointers stay valid
  // throughout.
  const Libraries libs;
  const std::vector<Call> calls = everyExport(libs);

  // Concurrent first, so that the first use of every lazily built table is
  // raced: in the first round, call by call, half the threads make one call
  // and the other half another, from the middle of the list, all at the
  // same time; in the second each thread starts elsewhere in the list.
  std::vector<std::vector<std::string>> seen(kThreads, std::vector<std::string>(calls.size()));
  // One list per thread, so that no lock is needed; the failures are reported after the join.
  std::vector<std::vector<int>> differing(kThreads);
  Barrier barrier(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value since the loop goes on changing it; everything taken by reference
    // lives until the join below.
    threads.emplace_back([&, t] {
      for (std::size_t k = 0; k < calls.size(); ++k) {
        // With 10 calls, even threads start at 0 and odd ones at 5, so at k = 7 they run calls 7
        // and 2. The wrap-around takes each thread through the whole list once, which fills its
        // row of seen.
        const std::size_t i = (k + static_cast<std::size_t>(t % 2) * calls.size() / 2) % calls.size();
        // Waiting before each call lines all threads up again, however much the previous calls
        // differed in cost.
        barrier.wait();
        seen[t][i] = traceOf(calls[i]);
      }
      for (int round = 1; round < kRounds; ++round) {
        for (std::size_t k = 0; k < calls.size(); ++k) {
          // With 200 calls, thread 3 starts at 3 * 200 / 8 = 75. There is no barrier here, so the
          // threads drift apart and other pairs of calls overlap.
          const std::size_t i = (k + static_cast<std::size_t>(t) * calls.size() / kThreads) % calls.size();
          // Compared with this thread's own first result, so only the index of a mismatch has to
          // be kept.
          if (traceOf(calls[i]) != seen[t][i]) differing[t].push_back(static_cast<int>(i));
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  for (std::size_t i = 0; i < calls.size(); ++i) {
    // The reference is made after the join, when nothing else is calling the libraries.
    const std::string alone = traceOf(calls[i]);
    // EXPECT_TRUE on the comparison keeps the raw bytes of two long traces out of the failure
    // output.
    for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(seen[t][i] == alone) << calls[i].name << ", thread " << t;
  }
  for (int t = 0; t < kThreads; ++t) {
    for (int i : differing[t])
      ADD_FAILURE() << calls[static_cast<std::size_t>(i)].name << ", thread " << t << ", round 2";
  }
}

// A handle released on one thread while others read it: each read sees the
// whole descriptor or a dead handle, never a released one.
TEST(ConcurrentExports, DominantColourHandleReleasedWhileRead) {
  const LoadedLibrary kestrel(KESTREL_LIBRARY_PATH);
  const auto compute = SUITE_EXPORT(kestrel, computeDCDChecked);
  const auto read = SUITE_EXPORT(kestrel, returnDCDChecked);
  const auto release = SUITE_EXPORT(kestrel, releaseDCDChecked);
  constexpr int rows = 24, cols = 31, readers = 3;
  const std::vector<std::int32_t> image = colour(rows, cols);
  std::vector<double> expected;
  for (int i = 0; i < 50; ++i) {
    std::int32_t count = 0;
    KestrelDCDHandle handle = nullptr;
    ASSERT_EQ(compute(image.data(), 0, 1, 1, 0, 0, 0, rows, cols, &count, &handle), KESTREL_OK);
    // Seven doubles for each colour, as the read below asks for variances.
    std::vector<double> first(static_cast<std::size_t>(count) * 7);
    std::int32_t coherency = 0;
    ASSERT_EQ(read(handle, 1, 1, first.data(), &coherency), KESTREL_OK);
    // The first descriptor becomes the reference; later iterations compute the same image with a
    // new handle and must reproduce it.
    if (i == 0) expected = first;
    ASSERT_EQ(first, expected);

    // One place more than there are readers, for this thread, which does the release.
    Barrier barrier(readers + 1);
    std::atomic<int> torn{0};
    std::vector<std::thread> threads;
    for (int r = 0; r < readers; ++r) {
      threads.emplace_back([&] {
        barrier.wait();
        std::vector<double> out(first.size());
        std::int32_t c = 0;
        // The loop ends when a read no longer returns KESTREL_OK, so it depends on the release
        // below. A reader that starts late may see no successful read at all, which is allowed.
        while (read(handle, 1, 1, out.data(), &c) == KESTREL_OK) {
          // coherency and expected are not written while the readers run, so they can be read here
          // without a lock.
          if (out != expected || c != coherency) torn.fetch_add(1);
        }
      });
    }
    barrier.wait();
    // An EXPECT and not an ASSERT: returning here would destroy threads that are still joinable,
    // which ends the process.
    EXPECT_EQ(release(handle), KESTREL_OK);
    for (std::thread& thread : threads) thread.join();
    ASSERT_EQ(torn.load(), 0) << "iteration " << i;
  }
}

#if defined(SUITE_TEST_X86_CONTROL_STATE)

// A thread's floating-point control state as hosts leave it: the x87
// control word and SSE's MXCSR (its exception flags aside).
struct ControlState {
  const char* name;
  std::uint16_t x87;
  std::uint32_t sse;

  static ControlState of_this_thread() {
    std::uint16_t x87 = 0;
    __asm__ volatile("fnstcw %0" : "=m"(x87));
    // The x87 mask keeps the exception masks, precision and rounding fields and drops the reserved
    // bits. The low six bits of MXCSR are sticky flags that ordinary arithmetic sets, so they say
    // nothing about the mode.
    return {"", static_cast<std::uint16_t>(x87 & 0x0F3F), _mm_getcsr() & ~0x3Fu};
  }
  void set_for_this_thread() const {
    // Both registers belong to the calling thread, so this must run on the thread that will make
    // the calls.
    __asm__ volatile("fldcw %0" : : "m"(x87));
    _mm_setcsr(sse);
  }
  bool operator==(const ControlState& other) const {
    // Both sides are masked because the table holds full register values while of_this_thread
    // stores masked ones: 0x027F and the recorded 0x023F have to compare equal.
    return (x87 & 0x0F3F) == (other.x87 & 0x0F3F) && (sse & ~0x3Fu) == (other.sse & ~0x3Fu);
  }
};

// The SSE entries vary the default 0x1F80: flush to zero adds 0x8000 and denormals are zero adds
// 0x0040, giving 0x9FC0. Clearing the invalid-operation and division-by-zero mask bits, 0x0080 and
// 0x0200, gives 0x1D00. In the last row the traps are unmasked for SSE alone.
constexpr ControlState kHostStates[] = {
    {"x87 at 53-bit precision (threads of CreateThread, hosts of other compilers)", 0x027F, 0x1F80},
    {"x87 rounding toward zero", 0x0F7F, 0x1F80},
    {"SSE rounding down", 0x037F, 0x3F80},
    {"SSE rounding toward zero", 0x037F, 0x7F80},
    {"flush to zero and denormals are zero", 0x037F, 0x9FC0},
    {"invalid-operation and division-by-zero traps unmasked", 0x037F, 0x1D00},
    {"53-bit, rounding up, flush to zero, traps unmasked", 0x0A7F, 0xDD40},
};

TEST(ConcurrentExports, ThreadsWithAHostsControlStateMatchAPlainThread) {
  const Libraries libs;
  const std::vector<Call> calls = everyExport(libs);
  std::vector<std::string> plain;
  // The reference comes from this thread, whose control state the test does not touch, and is
  // complete before the workers start.
  for (const Call& call : calls) plain.push_back(traceOf(call));

  constexpr std::size_t kStates = sizeof kHostStates / sizeof kHostStates[0];
  std::vector<std::vector<std::string>> seen(kStates, std::vector<std::string>(calls.size()));
  std::vector<std::vector<ControlState>> after(kStates, std::vector<ControlState>(calls.size()));
  std::vector<std::thread> threads;
  for (std::size_t s = 0; s < kStates; ++s) {
    threads.emplace_back([&, s] {
      // Set once and not before each call: if a call left the state changed, the calls after it
      // would run with that change and report it too, so the first call named is the one to look
      // at.
      kHostStates[s].set_for_this_thread();
      for (std::size_t i = 0; i < calls.size(); ++i) {
        seen[s][i] = traceOf(calls[i]);
        // Read straight after the call, before other work on this thread could alter the state.
        after[s][i] = ControlState::of_this_thread();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  for (std::size_t s = 0; s < kStates; ++s) {
    for (std::size_t i = 0; i < calls.size(); ++i) {
      EXPECT_TRUE(seen[s][i] == plain[i]) << calls[i].name << ", " << kHostStates[s].name;
      // The stored state is already masked, so the printed values lack the reserved bits and flags
      // and can differ in them from the table's numbers.
      EXPECT_TRUE(after[s][i] == kHostStates[s])
          << calls[i].name << " left the thread's state changed, " << kHostStates[s].name << ": x87 0x"
          << std::hex << after[s][i].x87 << ", MXCSR 0x" << after[s][i].sse;
    }
  }
}

#endif

}  // namespace
