// The work behind the exported entry point, callable from C++ directly.
#pragma once

#include <cstdint>

class ImageMatrix;

// Fills a freshly constructed image from a host buffer: grey values as they
// are, or the low bytes of red, green, blue triples converted to HSV (the
// grey plane of a colour image then holds zeros and no statistics). Without
// with_statistics the grey statistics cache is left empty.
void load_host_pixels(ImageMatrix& image, const std::int32_t* pixels, std::int32_t height, std::int32_t width,
                      int is_color, bool with_statistics = true);

// Raises std::out_of_range for the first of the keys (feature, then the
// transforms) that compute_features would not find, naming it:
// "<caller>: unknown feature key \"Nope\"". Nothing is computed.
void require_known_keys(const char* caller, const char* feature_name, const char* transform1_name,
                        const char* transform2_name);

// Runs transform1, then transform2, then the family, and copies the values
// to out_values. Unknown keys raise std::out_of_range("invalid map<K, T> key")
// when their step is reached; nothing is written before the values exist.
void compute_features(const std::int32_t* pixels, std::int32_t height, std::int32_t width,
                      const char* feature_name, const char* transform1_name, const char* transform2_name,
                      double* out_values, int is_color);
