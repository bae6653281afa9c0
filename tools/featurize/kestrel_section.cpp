#include "sections.h"

void write_kestrel_section(JsonWriter& out, const HostImage&, const std::string&) {
  out.begin_object();
  out.end_object();
}
