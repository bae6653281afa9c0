// Loads _KestrelLib through the dynamic loader and calls the scalable
// colour, colour layout, dominant colour and region shape exports as a host
// does.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "KestrelLib.h"
#include "host_library.h"

namespace {

// One list feeds two expansions inside the fixture: a null function pointer member per export, and
// the lookup that fills it. A name added here gets both, provided KestrelLib.h declares it,
// because each expansion takes the type from that declaration.
#define KESTREL_EXPORTS(X) \
  X(computeSCD)            \
  X(computeSCDChecked)     \
  X(computeCLD)            \
  X(computeCLDChecked)     \
  X(computeDCD)            \
  X(computeDCDChecked)     \
  X(returnDCD)             \
  X(returnDCDChecked)      \
  X(releaseDCD)            \
  X(releaseDCDChecked)     \
  X(computeRSD)            \
  X(computeRSDChecked)     \
  X(kestrelLastError)

class KestrelColorShapeHost : public LoadedKestrel {
 protected:
  // An ASSERT failing in the base SetUp leaves only that function, so the check is needed before
  // symbols are looked up in a library that may not have loaded.
  void SetUp() override {
    LoadedKestrel::SetUp();
    if (HasFatalFailure()) return;
// The leading :: picks the header's function; unqualified, the name would mean the pointer member
// that hides it, and the type would be wrong.
#define KESTREL_LOAD(name) name = symbol<decltype(::name)>(#name);
    KESTREL_EXPORTS(KESTREL_LOAD)
#undef KESTREL_LOAD
  }

  // Left columns get (20, 10, 235) and the rest (230, 115, 25), so 16 columns split 8 to 8. An odd
  // width gives the extra column to the right half.
  static std::vector<int32_t> halves(int rows, int cols) {
    std::vector<int32_t> buffer;
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < cols; ++c) {
        const int v = c < cols / 2 ? 20 : 230;
        buffer.insert(buffer.end(), {v, v / 2, 255 - v});
      }
    }
    return buffer;
  }

  // Marks with 1 the pixels strictly inside a circle around (h, h). For side 40, h is 20 and the
  // squared distance must stay below 200, a radius of about 14.1.
  static std::vector<int32_t> discMask(int side) {
    std::vector<int32_t> mask(static_cast<std::size_t>(side) * side);
    const int h = side / 2;
    for (int r = 0; r < side; ++r) {
      for (int c = 0; c < side; ++c)
        mask[static_cast<std::size_t>(r * side + c)] = (r - h) * (r - h) + (c - h) * (c - h) < h * h / 2;
    }
    return mask;
  }

#define KESTREL_DECLARE(name) decltype(::name)* name = nullptr;
  KESTREL_EXPORTS(KESTREL_DECLARE)
#undef KESTREL_DECLARE
};

// Fills output buffers before a call. One element more than the call may write, still holding this
// value afterwards, shows that the call stopped in time.
constexpr double kUntouched = -7.0;

TEST_F(KestrelColorShapeHost, ScalableColourWritesTheRequestedCoefficientsOnly) {
  const auto image = solid(16, 16, 10, 200, 30);
  std::vector<double> out(257, kUntouched);
  // The buffer has room for 256 values and the sentinel, so a request for 300 that was not cut
  // would run past its end.
  computeSCD(image.data(), 300, 16, 16, out.data());  // cut to 256
  EXPECT_EQ(out[0], -202.0);
  EXPECT_EQ(out[256], kUntouched);

  std::vector<double> part(17, kUntouched);
  ASSERT_EQ(computeSCDChecked(image.data(), 16, 16, 16, part.data()), KESTREL_OK);
  // A shorter request yields the leading coefficients of the longer one, not a different set.
  EXPECT_TRUE(std::equal(part.begin(), part.begin() + 16, out.begin()));
  EXPECT_EQ(part[16], kUntouched);
}

TEST_F(KestrelColorShapeHost, ColourLayoutWritesYThenCbThenCr) {
  const auto image = solid(32, 32, 128, 128, 128);
  // Six Y, three Cb and three Cr values make 12; the thirteenth element is the sentinel.
  std::vector<double> out(13, kUntouched);
  computeCLD(image.data(), 6, 3, 32, 32, out.data());
  const std::vector<double> expected = {30, 16, 16, 16, 16, 16, 32, 16, 16, 32, 16, 16, kUntouched};
  EXPECT_EQ(out, expected);
}

TEST_F(KestrelColorShapeHost, RegionShapeWrites35CodesOfTheMaskAlone) {
  const auto mask = discMask(40);
  std::vector<double> a(36, kUntouched), b(36, kUntouched);
  // The two calls share the mask and differ in every pixel of the image, so equal results show
  // that the colours play no part.
  computeRSD(solid(40, 40, 1, 2, 3).data(), mask.data(), 40, 40, a.data());
  ASSERT_EQ(computeRSDChecked(halves(40, 40).data(), mask.data(), 40, 40, b.data()), KESTREL_OK);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a[0], 15.0);  // order (0, 1) of a disc
  EXPECT_EQ(a[35], kUntouched);
}

TEST_F(KestrelColorShapeHost, FailuresOfTheThrowingExports) {
  std::vector<double> out(300, kUntouched);
  const auto image = solid(4, 4, 1, 2, 3);
  // The exception is caught by hand because its text is compared too, which EXPECT_THROW cannot
  // do.
  try {
    computeSCD(image.data(), -1, 4, 4, out.data());
    ADD_FAILURE() << "no exception";
  } catch (const std::bad_alloc& e) {
    EXPECT_STREQ(e.what(), "bad allocation");
  }
  EXPECT_THROW(computeCLD(image.data(), 6, -2, 4, 4, out.data()), std::bad_alloc);
  EXPECT_THROW(computeRSD(image.data(), image.data(), -1, 4, out.data()), std::bad_alloc);
  int32_t count = -5;
  // The count keeps its -5, so a failing call must not store even a zero there.
  EXPECT_THROW(computeDCD(image.data(), 0, 0, 0, 32, 32, 32, 4, -1, &count), std::bad_alloc);
  EXPECT_EQ(count, -5);
  EXPECT_EQ(out[0], kUntouched);
}

TEST_F(KestrelColorShapeHost, TwinsRejectBadArgumentsAndWriteNothing) {
  std::vector<double> out(300, kUntouched);
  const auto image = solid(4, 4, 1, 2, 3);
  EXPECT_EQ(computeSCDChecked(image.data(), -1, 4, 4, out.data()), KESTREL_INVALID_ARGUMENT);
  EXPECT_EQ(computeSCDChecked(nullptr, 16, 4, 4, out.data()), KESTREL_INVALID_ARGUMENT);
  EXPECT_EQ(computeCLDChecked(image.data(), -1, 3, 4, 4, out.data()), KESTREL_INVALID_ARGUMENT);
  EXPECT_EQ(computeCLDChecked(image.data(), 6, 3, 4, 4, nullptr), KESTREL_INVALID_ARGUMENT);
  EXPECT_EQ(computeRSDChecked(image.data(), nullptr, 4, 4, out.data()), KESTREL_INVALID_ARGUMENT);
  // 70000 x 70000 is 4.9 billion, beyond a 32-bit int, while the buffers hold 16 pixels. The
  // refusal has to come from the sizes, before anything is read.
  EXPECT_EQ(computeRSDChecked(image.data(), image.data(), 70000, 70000, out.data()),
            KESTREL_INVALID_ARGUMENT);
  int32_t count = -5;
  KestrelDCDHandle handle = nullptr;
  EXPECT_EQ(computeDCDChecked(image.data(), 0, 0, 0, 32, 32, 32, -4, 4, &count, &handle),
            KESTREL_INVALID_ARGUMENT);
  EXPECT_EQ(computeDCDChecked(image.data(), 0, 0, 0, 32, 32, 32, 4, 4, &count, nullptr),
            KESTREL_INVALID_ARGUMENT);
  EXPECT_EQ(count, -5);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(out[0], kUntouched);
  EXPECT_STRNE(kestrelLastError(), "");
  // A success must clear the message left by the refusals. This call writes to out, so it has to
  // follow the sentinel check above.
  EXPECT_EQ(computeCLDChecked(image.data(), 6, 3, 4, 4, out.data()), KESTREL_OK);
  EXPECT_STREQ(kestrelLastError(), "");
}

TEST_F(KestrelColorShapeHost, DominantColourHandlesLiveUntilReleased) {
  const auto image = halves(16, 16);
  int32_t countA = 0, countB = 0;
  KestrelDCDHandle a = computeDCD(image.data(), 0, 1, 1, 32, 32, 32, 16, 16, &countA);
  KestrelDCDHandle b = nullptr;
  ASSERT_EQ(computeDCDChecked(image.data(), 0, 1, 1, 32, 32, 32, 16, 16, &countB, &b), KESTREL_OK);
  // The buffers below are sized for exactly two colours: 2 x 7 + 1 and 2 x 4 + 1. With more
  // colours the reads would overrun them, hence ASSERT.
  ASSERT_EQ(countA, 2);
  EXPECT_EQ(countB, countA);
  // Equal input still gives each extraction its own handle, so releasing one cannot end the other.
  EXPECT_NE(a, b);

  // 7 values per colour with the variances, 4 without; read as often as asked.
  std::vector<double> full(15, kUntouched), brief(9, kUntouched), again(15, kUntouched);
  int32_t coherency = -1;
  returnDCD(a, 1, 1, full.data(), &coherency);
  EXPECT_GE(coherency, 2);
  EXPECT_EQ(full[14], kUntouched);
  // Each half covers 50 percent, but the share is scaled by slightly less than 100 and truncated,
  // which gives 49.
  EXPECT_EQ(full[0], 49.0);
  int32_t untouched = -1;
  ASSERT_EQ(returnDCDChecked(a, 0, 0, brief.data(), &untouched), KESTREL_OK);
  EXPECT_EQ(untouched, -1);
  EXPECT_EQ(brief[8], kUntouched);
  // Colour k starts at 4k in the brief layout and at 7k in the full one; the first four values
  // must agree.
  for (int k = 0; k < 2; ++k) {
    for (int c = 0; c < 4; ++c)
      EXPECT_EQ(brief[static_cast<std::size_t>(4 * k + c)], full[static_cast<std::size_t>(7 * k + c)]);
  }
  ASSERT_EQ(returnDCDChecked(b, 1, 1, again.data(), &coherency), KESTREL_OK);
  EXPECT_EQ(again, full);

  releaseDCD(a);
  // Fresh sentinels, so that anything written by the refused read shows.
  std::vector<double> out(15, kUntouched);
  coherency = -1;
  try {
    returnDCD(a, 1, 1, out.data(), &coherency);
    ADD_FAILURE() << "released handle read";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "returnDCD: the dominant colour handle is unknown or already released");
  }
  EXPECT_EQ(out[0], kUntouched);
  EXPECT_EQ(coherency, -1);
  EXPECT_THROW(releaseDCD(a), std::invalid_argument);
  EXPECT_EQ(returnDCDChecked(a, 1, 1, out.data(), &coherency), KESTREL_INVALID_ARGUMENT);
  EXPECT_EQ(releaseDCDChecked(a), KESTREL_INVALID_ARGUMENT);
  // The text names the export that was called, so the twin reports its own name.
  EXPECT_STREQ(kestrelLastError(),
               "releaseDCDChecked: the dominant colour handle is unknown or already released");

  // A null, the address of an unrelated object and a live handle plus one: b is still held here,
  // so the last one misses a valid value by one.
  int local = 0;
  const KestrelDCDHandle forged[] = {
      nullptr, reinterpret_cast<KestrelDCDHandle>(&local),
      reinterpret_cast<KestrelDCDHandle>(reinterpret_cast<std::uintptr_t>(b) + 1)};
  for (KestrelDCDHandle h : forged) {
    EXPECT_EQ(returnDCDChecked(h, 1, 1, out.data(), &coherency), KESTREL_INVALID_ARGUMENT);
    EXPECT_EQ(releaseDCDChecked(h), KESTREL_INVALID_ARGUMENT);
    EXPECT_THROW(returnDCD(h, 1, 1, out.data(), &coherency), std::invalid_argument);
  }
  EXPECT_EQ(out[0], kUntouched);
  // The forged calls must have left b registered, and releasing a must not have touched it.
  EXPECT_EQ(releaseDCDChecked(b), KESTREL_OK);
}

}  // namespace

// A handle kept across an unload and a new load of the library must not
// name a descriptor of the new load.
TEST(KestrelReload, HandlesOfAnEarlierLoadAreUnknownAfterReloading) {
  // A single grey gives one dominant colour, so seven values are room enough for the read below.
  const std::vector<int32_t> image(16 * 16 * 3, 128);
  KestrelDCDHandle stale = nullptr;
  for (int load = 0; load < 2; ++load) {
    // Held by pointer so that the unload can be forced inside the loop. The function pointers
    // belong to this load and are fetched anew on each pass.
    auto library = std::make_unique<suite_test::LoadedLibrary>(KESTREL_LIBRARY_PATH);
    auto* compute = SUITE_EXPORT(*library, computeDCDChecked);
    auto* read = SUITE_EXPORT(*library, returnDCDChecked);
    auto* release = SUITE_EXPORT(*library, releaseDCDChecked);
    // The first descriptor of each load; the first load's is left for the unload to free.
    int32_t count = 0;
    KestrelDCDHandle handle = nullptr;
    ASSERT_EQ(compute(image.data(), 0, 0, 0, 32, 32, 32, 16, 16, &count, &handle), KESTREL_OK);
    if (load == 0) {
      stale = handle;
    } else {
      std::vector<double> out(7, kUntouched);
      EXPECT_NE(handle, stale);
      EXPECT_EQ(read(stale, 0, 0, out.data(), nullptr), KESTREL_INVALID_ARGUMENT);
      EXPECT_EQ(out[0], kUntouched);
      EXPECT_EQ(release(handle), KESTREL_OK);
    }
    library.reset();
    // If the library stayed in memory, the second pass would test the same load again and prove
    // nothing about stale handles.
    ASSERT_FALSE(suite_library_is_loaded(KESTREL_LIBRARY_PATH)) << "the library stayed loaded";
  }
}
