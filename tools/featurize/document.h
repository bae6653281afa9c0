// featurize's JSON output: one document per image, built as a JSON value
// and written in one go.
#pragma once

#include <cstdio>
#include <nlohmann/json.hpp>

#include "host_image.h"

using Document = nlohmann::ordered_json;

// A double as JSON: integral values as integers (as printf's %.17g would
// write them), NaN and infinities as null (JSON has neither).
Document json_number(double v);
Document json_numbers(const double* v, std::size_t n);
Document json_error(const std::string& message);

// The "image" object: where the values come from and what the reader changed.
Document describe_image(const HostImage& image);

// Pretty: objects one member a line, arrays of numbers on one line.
// Compact: the whole document on one line (JSON Lines for several images).
std::string format_document(const Document& document, bool pretty);
