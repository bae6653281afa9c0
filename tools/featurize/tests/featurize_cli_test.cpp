// featurize as a user runs it: exit statuses, messages on standard error,
// one JSON document per image, and the same values for the same picture
// whatever kind of file holds it.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "image_files.h"

namespace {

struct ProgramRun {
  int status = -1;
  std::string out, err;
};

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

ProgramRun featurize(const std::string& arguments) {
  const std::string out = scratch_path("stdout"), err = scratch_path("stderr");
  const std::string command = std::string(FEATURIZE_PATH) + " " + arguments + " >" + out + " 2>" + err;
  const int raw = std::system(command.c_str());
  ProgramRun run;
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.out = slurp(out);
  run.err = slurp(err);
  return run;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The libraries this build made ("varrow,dunlin,kestrel" when none is left out).
const std::string kBuilt = FEATURIZE_LIBRARIES;
bool built(const std::string& name) { return contains("," + kBuilt + ",", "," + name + ","); }
// The quickest library of the build, for tests about everything but values.
std::string quick_library() {
  for (const char* name : {"kestrel", "dunlin", "varrow"})
    if (built(name)) return name;
  return "";
}

constexpr int kRows = 24;
constexpr int kCols = 40;

int level_at(int y, int x, int c) { return (y * 11 + x * 5 + c * 70) % 256; }

// The same picture in several files: 8-bit RGB PNG, palette TIFF, grey
// 8-bit PNG, 16-bit and MinIsWhite grey TIFFs.
struct Pictures {
  std::string rgb_png = scratch_path("picture_rgb.png");
  std::string palette_tiff = scratch_path("picture_palette.tif");
  std::string grey_png = scratch_path("picture_grey.png");
  std::string grey16_tiff = scratch_path("picture_grey16.tif");
  std::string white_tiff = scratch_path("picture_white.tif");

  Pictures() {
    PngSpec rgb{kRows, kCols, PNG_COLOR_TYPE_RGB, 8, false, {}, {}, {}};
    PngSpec grey{kRows, kCols, PNG_COLOR_TYPE_GRAY, 8, false, {}, {}, {}};
    // Palette of 4 x 4 x 4 colours: the picture's levels are multiples of 85.
    TiffPage palette, grey16, white;
    for (TiffPage* p : {&palette, &grey16, &white}) {
      p->rows = kRows;
      p->cols = kCols;
    }
    palette.photometric = PHOTOMETRIC_PALETTE;
    palette.colormap.resize(3 * 256);
    for (int k = 0; k < 64; ++k)
      for (int c = 0; c < 3; ++c)
        palette.colormap[c * 256 + k] = static_cast<std::uint16_t>(((k >> (2 * c)) & 3) * 85 * 257);
    grey16.bits = 16;
    white.photometric = PHOTOMETRIC_MINISWHITE;
    for (int y = 0; y < kRows; ++y)
      for (int x = 0; x < kCols; ++x) {
        int index = 0;
        for (int c = 0; c < 3; ++c) {
          const int q = level_at(y, x, c) / 64;
          rgb.values.push_back(static_cast<std::uint16_t>(q * 85));
          index |= q << (2 * c);
        }
        palette.values.push_back(index);
        const int g = level_at(y, x, 0);
        grey.values.push_back(static_cast<std::uint16_t>(g));
        grey16.values.push_back(g * 257.0);
        white.values.push_back(255.0 - g);
      }
    write_png(rgb_png, rgb);
    write_png(grey_png, grey);
    write_tiff(palette_tiff, {palette});
    write_tiff(grey16_tiff, {grey16});
    write_tiff(white_tiff, {white});
  }
};

const Pictures& pictures() {
  static const Pictures p;
  return p;
}

TEST(Featurize, BadUsageExitsWithTwo) {
  const struct {
    const char* arguments;
    const char* message;
  } cases[] = {
      {"--only varrow,foo", "unknown library 'foo'"},
      {"--no-such-option", "--no-such-option"},
      {"--page -1", "is not a page number"},
      {"--page abc", "is not a page number"},
      {"--page", "--page"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const ProgramRun run = featurize(c.arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(contains(run.err, c.message)) << run.err;
    EXPECT_TRUE(contains(run.err, "featurize --help")) << run.err;
    EXPECT_TRUE(run.out.empty());
  }
}

TEST(Featurize, HelpAndVersion) {
  const ProgramRun help = featurize("--help");
  EXPECT_EQ(help.status, 0);
  for (const char* part : {"--compact", "--lib-dir", "--only", "--page", "--version", "IMAGE",
                           "\"_VarrowLib\"", "conversions", "Exit status"})
    EXPECT_TRUE(contains(help.out, part)) << part;
  const ProgramRun version = featurize("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("featurize (image feature suite) ") + SUITE_VERSION + "\n");
}

TEST(Featurize, LibraryThatCannotBeLoadedExitsWithThree) {
  const ProgramRun run = featurize("--lib-dir " + scratch_path("") + " " + pictures().grey_png);
  EXPECT_EQ(run.status, 3);
  EXPECT_TRUE(contains(run.err, "cannot load _VarrowLib")) << run.err;
  EXPECT_TRUE(contains(run.err, "--lib-dir")) << run.err;
  EXPECT_TRUE(run.out.empty());
}

TEST(Featurize, UnreadableImagesExitWithOneAndTheOthersAreDone) {
  if (kBuilt.empty()) GTEST_SKIP() << "no library built";
  write_text(scratch_path("notes.txt"), "text");
  const ProgramRun run =
      featurize("--compact --only " + quick_library() + " " + scratch_path("missing.png") + " " +
                pictures().grey_png + " " + scratch_path("notes.txt") + " " + scratch_path(""));
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(contains(run.err, scratch_path("missing.png") + ": no such file")) << run.err;
  EXPECT_TRUE(contains(run.err, "notes.txt: not a TIFF, PNG or JPEG file")) << run.err;
  EXPECT_TRUE(contains(run.err, ": is a directory")) << run.err;
  const auto document = nlohmann::json::parse(run.out);
  EXPECT_EQ(document["image"]["path"], pictures().grey_png);
}

TEST(Featurize, SeveralImagesGiveJsonLines) {
  const Pictures& p = pictures();
  if (kBuilt.empty()) GTEST_SKIP() << "no library built";
  const ProgramRun run =
      featurize("--compact --only " + kBuilt + " " + p.grey_png + " " + p.rgb_png + " " + p.grey_png);
  ASSERT_EQ(run.status, 0) << run.err;
  std::istringstream lines(run.out);
  std::string line;
  std::vector<std::string> paths;
  while (std::getline(lines, line)) {
    const auto document = nlohmann::json::parse(line);
    paths.push_back(document["image"]["path"]);
    EXPECT_EQ(document.contains("_VarrowLib"), built("varrow"));
    EXPECT_EQ(document.contains("_DunlinLib"), built("dunlin"));
    EXPECT_EQ(document.contains("_KestrelLib"), built("kestrel"));
  }
  EXPECT_EQ(paths, (std::vector<std::string>{p.grey_png, p.rgb_png, p.grey_png}));
  // Indented output: the same documents, one after another.
  const ProgramRun pretty = featurize("--only " + quick_library() + " " + p.grey_png + " " + p.rgb_png);
  ASSERT_EQ(pretty.status, 0);
  EXPECT_GT(std::count(pretty.out.begin(), pretty.out.end(), '\n'), 4);
  EXPECT_TRUE(contains(pretty.out, "}\n{\n"));
}

nlohmann::json features_of(const std::string& path, const std::string& only = "") {
  const ProgramRun run = featurize("--compact " + (only.empty() ? "" : "--only " + only + " ") + path);
  EXPECT_EQ(run.status, 0) << run.err;
  auto document = nlohmann::json::parse(run.out);
  document.erase("image");
  return document;
}

// Values through FFTW (the Fourier transform, Gabor filters) vary from run
// to run with the alignment of FFTW's arrays, in their last bits and, where
// a family thresholds them (which magnitudes are positive), by far more: they
// are left out. The other values show that the libraries got the same input.
bool through_fft(const std::string& path) {
  for (const char* part : {"Fourier", "Gabor", "HTD"})
    if (path.find(part) != std::string::npos) return true;
  return false;
}

void expect_same_features(const nlohmann::json& a, const nlohmann::json& b, const std::string& path) {
  if (through_fft(path)) return;
  if (a.is_structured() && b.is_structured() && a.type() == b.type() && a.size() == b.size()) {
    if (a.is_object()) {
      for (auto it = a.begin(); it != a.end(); ++it) {
        if (!b.contains(it.key())) {
          ADD_FAILURE() << path << "/" << it.key() << " missing";
          continue;
        }
        expect_same_features(*it, b[it.key()], path + "/" + it.key());
      }
    } else {
      for (std::size_t i = 0; i < a.size(); ++i)
        expect_same_features(a[i], b[i], path + "/" + std::to_string(i));
    }
  } else {
    EXPECT_EQ(a, b) << path;
  }
}

TEST(Featurize, SamePictureGivesSameValues) {
  const Pictures& p = pictures();
  const struct {
    const char* what;
    std::string file, same_as, only;
  } cases[] = {
      {"palette expanded to RGB", p.palette_tiff, p.rgb_png, kBuilt},
      {"MinIsWhite inverted", p.white_tiff, p.grey_png, kBuilt},
      {"16 bits reach the 8-bit descriptors as their top 8 bits", p.grey16_tiff, p.grey_png, "kestrel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.only.empty() || !built(c.only.substr(0, c.only.find(',')))) continue;
    auto a = features_of(c.file, c.only), b = features_of(c.same_as, c.only);
    expect_same_features(a, b, "");
  }
}

TEST(Featurize, ImageObjectRecordsTheConversions) {
  if (kBuilt.empty()) GTEST_SKIP() << "no library built";
  const ProgramRun run = featurize("--compact --only " + quick_library() + " " + pictures().white_tiff);
  ASSERT_EQ(run.status, 0) << run.err;
  const auto image = nlohmann::json::parse(run.out)["image"];
  EXPECT_EQ(image["format"], "tiff");
  EXPECT_EQ(image["color"], "grey");
  EXPECT_EQ(image["rows"], kRows);
  EXPECT_EQ(image["cols"], kCols);
  ASSERT_EQ(image["conversions"].size(), 1u);
  EXPECT_TRUE(contains(image["conversions"][0], "MinIsWhite inverted"));

  PngSpec rgba{2, 3, PNG_COLOR_TYPE_RGBA, 8, false, {}, {}, std::vector<std::uint16_t>(24, 200)};
  write_png(scratch_path("rgba.png"), rgba);
  const ProgramRun alpha = featurize("--compact --only " + quick_library() + " " + scratch_path("rgba.png"));
  EXPECT_EQ(alpha.status, 0);
  EXPECT_TRUE(contains(alpha.err, "featurize: note: " + scratch_path("rgba.png") + ": alpha channel dropped"))
      << alpha.err;
  EXPECT_EQ(nlohmann::json::parse(alpha.out)["image"]["conversions"][0], "alpha channel dropped");
}

}  // namespace
