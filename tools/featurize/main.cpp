// featurize: loads the three libraries at run time, as a host does, and
// prints every feature they compute for one TIFF image as JSON.
//
//   featurize [--compact] [--lib-dir DIR] [--only NAME[,NAME]] [IMAGE.tif]
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "host_image.h"
#include "json_writer.h"
#include "sections.h"

namespace {

struct Section {
  const char* key;
  const char* option_name;
  void (*write)(JsonWriter&, const HostImage&, const std::string&);
};

constexpr Section kSections[] = {
    {"_VarrowLib", "varrow", write_varrow_section},
    {"_DunlinLib", "dunlin", write_dunlin_section},
    {"_KestrelLib", "kestrel", write_kestrel_section},
};

std::string default_library_dir() {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "lib";
  exe[n] = '\0';
  std::string path(exe);
  std::string dir = path.substr(0, path.rfind('/'));  // .../bin
  return dir.substr(0, dir.rfind('/')) + "/lib";
}

#ifdef _WIN32
constexpr const char* kLibrarySuffix = ".dll";
#else
constexpr const char* kLibrarySuffix = ".so";
#endif

int usage() {
  std::fprintf(stderr,
               "usage: featurize [--compact] [--lib-dir DIR] [--only varrow,dunlin,kestrel] [IMAGE.tif]\n");
  return 2;
}

// The libraries may write listings of their own to standard output; the
// JSON goes to the original stream and theirs is moved to standard error.
std::FILE* take_stdout_for_json() {
  std::fflush(stdout);
  int json_fd = dup(STDOUT_FILENO);
  if (json_fd < 0) return nullptr;
  if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return nullptr;
  return fdopen(json_fd, "w");
}

}  // namespace

int main(int argc, char** argv) {
  bool pretty = true;
  std::string lib_dir = default_library_dir();
  std::string only;
  std::string image_path = FEATURIZE_DEFAULT_IMAGE;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--compact") {
      pretty = false;
    } else if (arg == "--lib-dir" && i + 1 < argc) {
      lib_dir = argv[++i];
    } else if (arg == "--only" && i + 1 < argc) {
      only = std::string(",") + argv[++i] + ",";
    } else if (arg == "-h" || arg == "--help" || (!arg.empty() && arg[0] == '-')) {
      return usage();
    } else {
      image_path = arg;
    }
  }

  HostImage image;
  try {
    image = read_tiff(image_path);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "featurize: %s: %s\n", image_path.c_str(), e.what());
    return 1;
  }

  std::FILE* json = take_stdout_for_json();
  if (!json) {
    std::perror("featurize");
    return 1;
  }
  JsonWriter out(json, pretty);
  out.begin_object();
  out.key("image");
  out.begin_object();
  out.key("path");
  out.value(image_path);
  out.key("rows");
  out.value(image.rows);
  out.key("cols");
  out.value(image.cols);
  out.key("color");
  out.value(image.is_color ? "rgb" : "grey");
  out.end_object();
  for (const Section& s : kSections) {
    if (!only.empty() && only.find(std::string(",") + s.option_name + ",") == std::string::npos) continue;
    out.key(s.key);
    s.write(out, image, lib_dir + "/" + s.key + kLibrarySuffix);
    std::fflush(json);
  }
  out.end_object();
  out.finish();
  return std::fclose(json) == 0 ? 0 : 1;
}
