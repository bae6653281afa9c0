// One section of featurize's output per library. Each writes a JSON object
// for its library (the key is written by the caller) and reports failures of
// single computations inside its object rather than aborting the run.
#pragma once

#include <string>

#include "host_image.h"
#include "json_writer.h"

void write_varrow_section(JsonWriter& out, const HostImage& image, const std::string& library_path);
void write_dunlin_section(JsonWriter& out, const HostImage& image, const std::string& library_path);
void write_kestrel_section(JsonWriter& out, const HostImage& image, const std::string& library_path);
