#include "sections.h"

void write_dunlin_section(JsonWriter& out, const HostImage&, const std::string&) {
  out.begin_object();
  out.end_object();
}
