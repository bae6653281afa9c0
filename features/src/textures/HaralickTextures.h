// Haralick's fourteen grey-level co-occurrence statistics at distance 1 in the
// directions 0, 45, 90 and 135 degrees; their mean and range over the four
// directions make 28 values.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "Tasks.h"

class HaralickTextures : public FeatureAlgorithm {
 public:
  HaralickTextures() : FeatureAlgorithm("Haralick Textures", 28) {}
  std::vector<double> calculate(const ImageMatrix& image) const override;
  bool reads_input_statistics() const override { return true; }
};

// Indices of the statistics in a TEXTURE record.
enum TextureStatistic : int {
  angular_second_moment = 0,
  contrast = 1,
  correlation = 2,
  sum_of_squares = 3,
  inverse_difference_moment = 4,
  sum_average = 5,
  sum_variance = 6,
  sum_entropy = 7,
  entropy = 8,
  difference_variance = 9,
  difference_entropy = 10,
  information_correlation_1 = 11,
  information_correlation_2 = 12,
  maximal_correlation_coefficient = 13,
};
constexpr int texture_statistic_count = 14;

using TEXTURE = std::array<double, texture_statistic_count>;

// The 28 values of the image, quantised to 256 grey levels between its
// minimum and maximum. distance <= 0 means 1; otherwise it is truncated.
// ImageMatrix::haralick_textures calls it.
void compute_haralick_textures(const ImageMatrix& image, double distance, double* values);

// The fourteen statistics of one direction of a quantised image (rows x cols
// bytes, row after row); pairs with a 0 byte on either side are left out.
// angle is 0, 45, 90 or 135; any other angle is reported on standard error
// and gives no record.
std::optional<TEXTURE> texture_statistics(int distance, int angle, const std::uint8_t* grey,
                                          std::uint32_t rows, std::uint32_t cols);
