// libFuzzer entry for VarrowFeaturesChecked and varrowFeatureLength: one
// call per input, with keys that are right, nearly right or random, images
// of every shape up to 512 x 512 in grey or colour, and arguments the twin
// must refuse. Beyond the sanitizers, the target checks the twin's promises:
// the status that fits the arguments, exactly the family's count of values
// on success, nothing written and a message on failure. The same request
// then goes through VarrowFeatureSetChecked, twice and around another: the
// same bits in both places, or the same refusal of an unknown key.
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "VarrowLib.h"
#include "suite/fuzz_input.hpp"
#include "suite_test/varrow_keys.h"

namespace {

using suite::fuzz::Input;
using suite::fuzz::Output;

const std::vector<std::string> kFeatureKeys(std::begin(kVarrowFeatureKeys), std::end(kVarrowFeatureKeys));
const std::vector<std::string> kTransformKeys(std::begin(kVarrowTransformKeys),
                                              std::end(kVarrowTransformKeys));

bool is_key(const std::vector<std::string>& keys, const std::string& name) {
  for (const std::string& key : keys)
    if (key == name) return true;
  return false;
}

bool failed_cleanly(int status, int expected, const Output& out) {
  return status == expected && out.untouched() && varrowLastError()[0] != '\0';
}

// What the call may leave out: a null name, buffer or image.
enum class Omission { none, feature_name, transform_name, out_values, pixels };

// A valid request picked by a number.
VarrowFeatureRequest partner_request(std::uint32_t pick) {
  const std::size_t transforms = kTransformKeys.size();
  return {kFeatureKeys[pick % kFeatureKeys.size()].c_str(),
          kTransformKeys[pick / kFeatureKeys.size() % transforms].c_str(),
          kTransformKeys[pick / kFeatureKeys.size() / transforms % transforms].c_str()};
}

// The request computed twice in one set call around a partner request: on
// success both copies hold the single call's bits. Small images only, so
// that the three computations stay within the input's time.
constexpr std::int64_t largest_set_image = 64 * 64;

void check_set(const std::int32_t* pixels, const suite::fuzz::ImageSize& image, int is_color,
               const VarrowFeatureRequest& request, bool known, const double* single, int single_length) {
  if (image.pixels() > largest_set_image) return;
  const auto pick = static_cast<std::uint32_t>(image.pixels() ? pixels[0] : 0);
  const VarrowFeatureRequest requests[] = {request, partner_request(pick), request};
  if (!known) {
    Output out(8);
    SUITE_FUZZ_CHECK(VarrowFeatureSetChecked(pixels, image.rows, image.cols, requests, 3, out.data(),
                                             is_color, nullptr) == VARROW_UNKNOWN_NAME &&
                     out.untouched() && varrowLastError()[0] != '\0' &&
                     varrowFeatureSetLength(requests, 3) == -VARROW_UNKNOWN_NAME);
    return;
  }
  const auto length = varrowFeatureSetLength(requests, 3);
  const int partner_length = varrowFeatureLength(requests[1].feature_name);
  SUITE_FUZZ_CHECK(length == 2 * single_length + partner_length);
  Output out(static_cast<std::size_t>(length));
  int statuses[3] = {-1, -1, -1};
  SUITE_FUZZ_CHECK(VarrowFeatureSetChecked(pixels, image.rows, image.cols, requests, 3, out.data(), is_color,
                                           statuses) == VARROW_OK &&
                   statuses[0] == VARROW_OK && statuses[1] == VARROW_OK && statuses[2] == VARROW_OK &&
                   out.filled() && varrowLastError()[0] == '\0');
  const std::size_t bytes = sizeof(double) * static_cast<std::size_t>(single_length);
  SUITE_FUZZ_CHECK(std::memcmp(out.data(), single, bytes) == 0 &&
                   std::memcmp(out.data() + single_length + partner_length, single, bytes) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  const std::uint8_t shape = in.byte();
  const std::string feature = in.name(kFeatureKeys);
  const std::string transform1 = in.name(kTransformKeys);
  const std::string transform2 = in.name(kTransformKeys);
  // Only the low byte of the flag counts.
  const std::uint8_t flag_kind = in.byte();
  const int is_color = flag_kind % 4 == 0 ? 0 : flag_kind % 4 == 1 ? 1 : in.i32();
  const bool color = (is_color & 0xff) != 0;

  const int length = varrowFeatureLength(feature.c_str());
  const bool known_feature = is_key(kFeatureKeys, feature);
  SUITE_FUZZ_CHECK(known_feature ? length >= 1 && length <= 72 && varrowLastError()[0] == '\0'
                                 : length == -VARROW_UNKNOWN_NAME && varrowLastError()[0] != '\0');
  const bool known =
      known_feature && is_key(kTransformKeys, transform1) && is_key(kTransformKeys, transform2);
  Output out(known_feature ? length : 0);

  if (shape % 16 == 15) {
    const auto rejected = in.rejected_size();
    const std::int32_t pixel = 0;
    SUITE_FUZZ_CHECK(
        failed_cleanly(VarrowFeaturesChecked(&pixel, rejected.rows, rejected.cols, feature.c_str(),
                                             transform1.c_str(), transform2.c_str(), out.data(), is_color),
                       VARROW_INVALID_ARGUMENT, out));
    return 0;
  }

  const auto image = in.image_size();
  suite::fuzz::Pixels pixels = in.pixels(image.pixels() * (color ? 3 : 1));
  const Omission omission = shape % 16 == 14 ? static_cast<Omission>(1 + shape / 16 % 4) : Omission::none;
  const int status = VarrowFeaturesChecked(
      omission == Omission::pixels ? nullptr : pixels.data(), image.rows, image.cols,
      omission == Omission::feature_name ? nullptr : feature.c_str(),
      omission == Omission::transform_name ? nullptr : transform1.c_str(), transform2.c_str(),
      omission == Omission::out_values ? nullptr : out.data(), is_color);

  if (omission != Omission::none && !(omission == Omission::pixels && image.pixels() == 0)) {
    SUITE_FUZZ_CHECK(failed_cleanly(status, VARROW_INVALID_ARGUMENT, out));
  } else if (!known) {
    SUITE_FUZZ_CHECK(failed_cleanly(status, VARROW_UNKNOWN_NAME, out));
    check_set(pixels.data(), image, is_color, {feature.c_str(), transform1.c_str(), transform2.c_str()},
              false, nullptr, 0);
  } else {
    SUITE_FUZZ_CHECK(status == VARROW_OK && out.filled() && varrowLastError()[0] == '\0');
    check_set(pixels.data(), image, is_color, {feature.c_str(), transform1.c_str(), transform2.c_str()}, true,
              out.data(), length);
  }
  return 0;
}
