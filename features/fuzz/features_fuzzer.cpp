// libFuzzer entry for VarrowFeaturesChecked and varrowFeatureLength: one
// call per input, with keys that are right, nearly right or random, images
// of every shape up to 512 x 512 in grey or colour, and arguments the twin
// must refuse. Beyond the sanitizers, the target checks the twin's promises:
// the status that fits the arguments, exactly the family's count of values
// on success, nothing written and a message on failure.
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "../tests/varrow_keys.h"
#include "VarrowLib.h"
#include "suite/fuzz_input.hpp"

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
  } else {
    SUITE_FUZZ_CHECK(status == VARROW_OK && out.filled() && varrowLastError()[0] == '\0');
  }
  return 0;
}
