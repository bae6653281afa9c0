// libFuzzer entry for the dominant colour handle life cycle: a short
// program of operations on one image, read from the input before the
// pixels. computeDCDChecked with any flags and bin numbers, returnDCDChecked
// and releaseDCDChecked on live, released (stale), random and null handles,
// double releases, and refused arguments. Beyond the sanitizers the target
// checks every status, that a live handle reads the same values each time,
// in exactly the length query's count, and that a dead handle reads nothing.
#include <algorithm>
#include <cstring>
#include <vector>

#include "image_twin.hpp"

using namespace kestrel_fuzz;

namespace {

constexpr int kMaxColors = 8;
constexpr int kOperations = 12;

struct Handle {
  KestrelDCDHandle value;
  int colors;
};

struct Operation {
  std::uint8_t code;
  std::uint8_t argument;
};

std::int32_t bin_number(Input& in) {
  const std::uint8_t kind = in.byte();
  return kind % 4 == 3 ? in.i32() : kind;
}

bool is_live(const std::vector<Handle>& live, KestrelDCDHandle value) {
  return std::any_of(live.begin(), live.end(), [&](const Handle& h) { return h.value == value; });
}

// Reads a live handle twice into exact buffers: both succeed and agree.
void read_live(const Handle& handle, std::uint8_t flags) {
  const unsigned char variance = flags & 1, spatial = flags & 2;
  const int length = kestrelDescriptorLength("returnDCD", handle.colors, variance);
  SUITE_FUZZ_CHECK(length == handle.colors * (variance ? 7 : 4));
  Output first(length), second(length);
  std::int32_t coherency[2] = {-7, -7};
  // A descriptor without colours may be read into no buffer at all.
  double* first_output = length == 0 && (flags & 4) ? nullptr : first.data();
  SUITE_FUZZ_CHECK(returnDCDChecked(handle.value, variance, spatial, first_output,
                                    spatial ? &coherency[0] : nullptr) == KESTREL_OK &&
                   !has_message());
  SUITE_FUZZ_CHECK(returnDCDChecked(handle.value, variance, spatial, second.data(), &coherency[1]) ==
                   KESTREL_OK);
  SUITE_FUZZ_CHECK(first.filled() && second.filled());
  SUITE_FUZZ_CHECK(std::memcmp(first.data(), second.data(), sizeof(double) * length) == 0);
  SUITE_FUZZ_CHECK(spatial ? coherency[0] == coherency[1] && coherency[0] >= 0 && coherency[0] <= 31
                           : coherency[0] == -7 && coherency[1] == -7);
}

void read_dead(KestrelDCDHandle value, std::uint8_t flags) {
  Output out(kMaxColors * 7);
  std::int32_t coherency = -7;
  SUITE_FUZZ_CHECK(failed_cleanly(returnDCDChecked(value, flags & 1, flags & 2, out.data(), &coherency),
                                  KESTREL_INVALID_ARGUMENT, out));
  SUITE_FUZZ_CHECK(coherency == -7);
}

void release_dead(KestrelDCDHandle value) {
  SUITE_FUZZ_CHECK(releaseDCDChecked(value) == KESTREL_INVALID_ARGUMENT && has_message());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  Operation program[kOperations];
  for (Operation& operation : program) operation = {in.byte(), in.byte()};
  const std::int32_t bins[3] = {bin_number(in), bin_number(in), bin_number(in)};
  std::uint64_t random_bits = in.u64();
  KestrelDCDHandle random_handle;
  static_assert(sizeof random_handle <= sizeof random_bits);
  std::memcpy(&random_handle, &random_bits, sizeof random_handle);
  const ImageSize rejected = in.rejected_size();
  const ImageSize image = in.image_size();
  Pixels pixels = in.pixels(image.pixels() * 3);

  std::vector<Handle> live, dead;
  for (const Operation& operation : program) {
    const std::uint8_t flags = operation.code / 8;
    switch (operation.code % 8) {
      case 0: {  // compute
        std::int32_t colors = -1;
        KestrelDCDHandle value = nullptr;
        SUITE_FUZZ_CHECK(computeDCDChecked(pixels.data(), flags & 1, flags & 2, flags & 4, bins[0], bins[1],
                                           bins[2], image.rows, image.cols, &colors, &value) == KESTREL_OK &&
                         !has_message());
        SUITE_FUZZ_CHECK(colors >= 0 && colors <= kMaxColors && (image.pixels() > 0 || colors == 0));
        SUITE_FUZZ_CHECK(
            value != nullptr && !is_live(live, value) &&
            std::none_of(dead.begin(), dead.end(), [&](const Handle& h) { return h.value == value; }));
        live.push_back({value, colors});
        break;
      }
      case 1:  // read a live handle
        if (!live.empty()) read_live(live[operation.argument % live.size()], flags);
        break;
      case 2:  // release a live handle
        if (!live.empty()) {
          const auto chosen = live.begin() + operation.argument % live.size();
          SUITE_FUZZ_CHECK(releaseDCDChecked(chosen->value) == KESTREL_OK && !has_message());
          dead.push_back(*chosen);
          live.erase(chosen);
        }
        break;
      case 3:  // read a released handle
        if (!dead.empty()) read_dead(dead[operation.argument % dead.size()].value, flags);
        break;
      case 4:  // release it again
        if (!dead.empty()) release_dead(dead[operation.argument % dead.size()].value);
        break;
      case 5:  // a handle that was never given out, or null
        if (!is_live(live, random_handle)) {
          const KestrelDCDHandle value = flags & 1 ? nullptr : random_handle;
          read_dead(value, flags / 2);
          release_dead(value);
        }
        break;
      case 6: {  // refused arguments: nothing is stored
        std::int32_t colors = -7;
        KestrelDCDHandle value = random_handle;
        const bool null_image = flags & 1, null_count = flags & 2;
        const int status =
            flags & 4 ? computeDCDChecked(pixels.data(), 1, 1, 1, bins[0], bins[1], bins[2], rejected.rows,
                                          rejected.cols, &colors, &value)
                      : computeDCDChecked(null_image ? nullptr : pixels.data(), 0, 0, 0, bins[0], bins[1],
                                          bins[2], image.rows, image.cols, null_count ? nullptr : &colors,
                                          null_count ? &value : nullptr);
        SUITE_FUZZ_CHECK(status == KESTREL_INVALID_ARGUMENT && has_message() && colors == -7 &&
                         value == random_handle);
        break;
      }
      default: {  // read a live handle with the spatial coherency but no place to store it
        if (live.empty()) break;
        const Handle& handle = live[operation.argument % live.size()];
        Output out(handle.colors * 4);
        SUITE_FUZZ_CHECK(failed_cleanly(returnDCDChecked(handle.value, 0, 1, out.data(), nullptr),
                                        KESTREL_INVALID_ARGUMENT, out));
      }
    }
  }
  for (const Handle& handle : live) SUITE_FUZZ_CHECK(releaseDCDChecked(handle.value) == KESTREL_OK);
  return 0;
}
