// featurize as a user runs it: exit statuses, messages on standard error,
// one JSON document per image, and the same values for the same picture
// whatever kind of file holds it.
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>
#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "image_files.h"
#include "output.h"

namespace {

struct ProgramRun {
  // Stays -1, which no test expects, unless the run yields an exit status.
  int status = -1;
  std::string out, err;
};

std::string slurp(const std::string& path) {
  // Binary mode keeps line endings as the program wrote them. A file that cannot be opened reads
  // as an empty string.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the program through the system's shell with its two output streams sent to scratch files,
// which are read back before returning, so a later run may overwrite them. The arguments go into
// the command line as they are: a test whose path holds spaces or quotes must quote it itself.
ProgramRun featurize(const std::string& arguments) {
  const std::string out = scratch_path("stdout"), err = scratch_path("stderr");
  // cmd.exe runs the command on Windows and would read a program path with
  // forward slashes as switches; its status is the program's exit code.
  const std::string program = std::filesystem::path(FEATURIZE_PATH).make_preferred().string();
  const std::string command = program + " " + arguments + " >" + out + " 2>" + err;
  const int raw = std::system(command.c_str());
  ProgramRun run;
#ifdef _WIN32
  run.status = raw;
#else
  // std::system returns a wait status here, not an exit code; anything but a normal exit becomes
  // -1.
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
#endif
  run.out = slurp(out);
  run.err = slurp(err);
  return run;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The libraries this build made ("varrow,dunlin,kestrel" when none is left out).
const std::string kBuilt = FEATURIZE_LIBRARIES;
// Commas around both strings let only whole names match: with "varrow,dunlin" the search for
// ",dunlin," succeeds and one for ",lin," does not.
bool built(const std::string& name) { return contains("," + kBuilt + ",", "," + name + ","); }
// The quickest library of the build, for tests about everything but values.
std::string quick_library() {
  // Tried in this order, the first one built wins. An empty result means that nothing was built;
  // tests that pass the name to --only skip themselves in that case.
  for (const char* name : {"kestrel", "dunlin", "varrow"})
    if (built(name)) return name;
  return "";
}

// Small enough to be quick, and below the 128 x 128 pixels the homogeneous textures need, which
// several tests below count on as a computation that fails.
constexpr int kRows = 24;
constexpr int kCols = 40;

// A slanted gradient in 0 to 255, with each channel offset so that the three differ: y 10, x 20, c
// 1 gives 110 + 100 + 70 = 280, and so 24.
int level_at(int y, int x, int c) { return (y * 11 + x * 5 + c * 70) % 256; }

// The same picture in several files: 8-bit RGB PNG, palette TIFF, grey
// 8-bit PNG, 16-bit and MinIsWhite grey TIFFs.
struct Pictures {
  // The paths are set by their initialisers before the constructor's body runs, which then writes
  // the files.
  std::string rgb_png = scratch_path("picture_rgb.png");
  std::string palette_tiff = scratch_path("picture_palette.tif");
  std::string grey_png = scratch_path("picture_grey.png");
  std::string grey16_tiff = scratch_path("picture_grey16.tif");
  std::string white_tiff = scratch_path("picture_white.tif");

  Pictures() {
    PngLayout rgb{kRows, kCols, PNG_COLOR_TYPE_RGB, 8, false, {}, {}, {}};
    PngLayout grey{kRows, kCols, PNG_COLOR_TYPE_GRAY, 8, false, {}, {}, {}};
    // Palette of 4 x 4 x 4 colours: the picture's levels are multiples of 85.
    TiffPage palette, grey16, white;
    for (TiffPage* p : {&palette, &grey16, &white}) {
      p->rows = kRows;
      p->cols = kCols;
    }
    palette.photometric = PHOTOMETRIC_PALETTE;
    // A TIFF colour map holds all reds, then all greens, then all blues, each 256 entries of 16
    // bits. Only the first 64 are filled, as no index of the picture goes beyond 63.
    palette.colormap.resize(3 * 256);
    // Each entry number packs three 2-bit levels, red lowest. Entry 27 (binary 01 10 11) has red
    // 3, green 2 and blue 1, stored as 65535, 43690 and 21845; the factor 257 repeats the 8-bit
    // level in both bytes.
    for (int k = 0; k < 64; ++k)
      for (int c = 0; c < 3; ++c)
        palette.colormap[c * 256 + k] = static_cast<std::uint16_t>(((k >> (2 * c)) & 3) * 85 * 257);
    grey16.bits = 16;
    white.photometric = PHOTOMETRIC_MINISWHITE;
    for (int y = 0; y < kRows; ++y)
      for (int x = 0; x < kCols; ++x) {
        int index = 0;
        for (int c = 0; c < 3; ++c) {
          // Cuts 0 to 255 down to the four levels the palette can hold, so that the RGB file and
          // the palette file show the same colours: level 200 gives q 3 and the RGB sample 255.
          const int q = level_at(y, x, c) / 64;
          rgb.values.push_back(static_cast<std::uint16_t>(q * 85));
          // The reverse of the packing in the colour map: levels 3, 2 and 1 give 3 + 8 + 16 = 27.
          index |= q << (2 * c);
        }
        palette.values.push_back(index);
        const int g = level_at(y, x, 0);
        grey.values.push_back(static_cast<std::uint16_t>(g));
        // g * 257 puts g in both bytes (200 becomes 0xC8C8), so the top 8 bits are the grey PNG's
        // sample.
        grey16.values.push_back(g * 257.0);
        // In a MinIsWhite file 0 is white, so the complement is stored, and inverting it on
        // reading gives g back.
        white.values.push_back(255.0 - g);
      }
    write_png(rgb_png, rgb);
    write_png(grey_png, grey);
    write_tiff(palette_tiff, {palette});
    write_tiff(grey16_tiff, {grey16});
    write_tiff(white_tiff, {white});
  }
};

// The files are written once, at the first call, and shared by the tests; no test may change them.
const Pictures& pictures() {
  static const Pictures p;
  return p;
}

TEST(Featurize, BadUsageExitsWithTwo) {
  // None of these command lines names an image, so each must be turned down for its option alone.
  // The message has to quote what was wrong, and the pointer to --help has to follow for every
  // case.
  const struct {
    const char* arguments;
    const char* message;
  } cases[] = {
      {"--only varrow,foo", "unknown library 'foo'"},
      {"--no-such-option", "--no-such-option"},
      {"--page -1", "is not a page number"},
      {"--page abc", "is not a page number"},
      {"--page", "--page"},
      {"--format xml", "xml"},
      {"--float-range 3,1", "is not a range"},
      {"--float-range 0", "is not a range"},
      {"--float-range 0,nan", "is not a range"},
      {"--float-range 0,1 --float-as-is", "excludes"},
      {"--max-pixels 0", "is not a pixel count"},
      {"--jobs 0", "'0' is not a number of jobs"},
      {"--jobs 1.5", "'1.5' is not a number of jobs"},
      {"-j x", "'x' is not a number of jobs"},
      {"--progress --no-progress", "--progress excludes --no-progress"},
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
  // Two of the parts contain a line break, so they also fix where the help text wraps: rewording
  // or refilling those paragraphs means changing them here.
  for (const char* part : {"--compact",
                           "--lib-dir",
                           "--only",
                           "--page",
                           "--version",
                           "--format",
                           "--catalogue",
                           "IMAGE",
                           "--float-range",
                           "--float-as-is",
                           "--max-pixels",
                           "\"_VarrowLib\"",
                           "{name: value, ...}",
                           "haralick(fourier).contrast_mean",
                           "conversions",
                           "Exit status",
                           "4 the\ncatalogue",
                           "--jobs",
                           "--progress",
                           "--no-progress",
                           "130 stopped by\nCtrl-C"})
    EXPECT_TRUE(contains(help.out, part)) << part;
  const ProgramRun version = featurize("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("featurize (image feature suite) ") + SUITE_VERSION + "\n");
}

TEST(Featurize, LibraryThatCannotBeLoadedExitsWithThree) {
  // The scratch folder stands where the libraries should be. The image itself is good, so the
  // status and the empty output come from the library alone.
  const ProgramRun run = featurize("--lib-dir " + scratch_path("") + " " + pictures().grey_png);
  EXPECT_EQ(run.status, 3);
  EXPECT_TRUE(contains(run.err, "cannot load _VarrowLib")) << run.err;
  EXPECT_TRUE(contains(run.err, "--lib-dir")) << run.err;
  EXPECT_TRUE(run.out.empty());
}

TEST(Featurize, UnreadableImagesExitWithOneAndTheOthersAreDone) {
  if (kBuilt.empty()) GTEST_SKIP() << "no library built";
  write_text(scratch_path("notes.txt"), "text");
  // A path that starts with a slash is an image, not an option, on Windows too.
  const ProgramRun run = featurize("--compact --only " + quick_library() + " " + scratch_path("missing.png") +
                                   " " + pictures().grey_png + " " + scratch_path("notes.txt") + " " +
                                   scratch_path("") + " /no/such.tif");
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(contains(run.err, scratch_path("missing.png") + ": no such file")) << run.err;
  EXPECT_TRUE(contains(run.err, "/no/such.tif: no such file")) << run.err;
  EXPECT_TRUE(contains(run.err, "notes.txt: not a TIFF, PNG or JPEG file")) << run.err;
  EXPECT_TRUE(contains(run.err, ": is a directory")) << run.err;
  // parse() rejects anything after the first value, so this also shows that the four bad paths
  // left no document on standard output.
  const auto document = nlohmann::json::parse(run.out);
  EXPECT_EQ(document["image"]["path"], pictures().grey_png);
}

TEST(Featurize, SeveralImagesGiveJsonLines) {
  const Pictures& p = pictures();
  if (kBuilt.empty()) GTEST_SKIP() << "no library built";
  // The grey picture is given twice on purpose: a repeated path must give a document each time, in
  // the order of the arguments.
  const ProgramRun run =
      featurize("--compact --only " + kBuilt + " " + p.grey_png + " " + p.rgb_png + " " + p.grey_png);
  ASSERT_EQ(run.status, 0) << run.err;
  std::istringstream lines(run.out);
  std::string line;
  std::vector<std::string> paths;
  while (std::getline(lines, line)) {
    // Each line has to parse by itself, which fails if a document is spread over several lines or
    // two share one.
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
  // The closing brace of one document is followed directly by the opening brace of the next, with
  // no comma or enclosing array.
  EXPECT_TRUE(contains(pretty.out, "}\n{\n"));
}

// Keeps the lines that start with the program's name and drops the rest, such as text from
// elsewhere on the same stream. rfind with position 0 looks only at the start of the line.
std::vector<std::string> featurize_messages(const std::string& err) {
  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("featurize:", 0) == 0) lines.push_back(line);
  return lines;
}

// Several images at once write what one at a time writes, byte for byte, and
// the same messages in the same order, whichever image finishes first.
TEST(Featurize, JobsChangeNothingInTheOutput) {
  if (kBuilt.empty()) GTEST_SKIP() << "no library built";
  const Pictures& p = pictures();
  write_text(scratch_path("notes.txt"), "text");
  // 30 x 20 pixels of 4 samples make the 2400 values.
  PngLayout rgba{30, 20, PNG_COLOR_TYPE_RGBA, 8, false, {}, {}, std::vector<std::uint16_t>(2400, 90)};
  write_png(scratch_path("jobs_rgba.png"), rgba);
  std::string images;
  for (const std::string& path :
       {p.rgb_png, scratch_path("missing.png"), p.grey16_tiff, scratch_path("notes.txt"), p.palette_tiff,
        scratch_path("jobs_rgba.png"), scratch_path(""), p.grey_png, p.white_tiff, p.rgb_png})
    images += " " + path;
  // The empty format stands for the default, indented JSON.
  for (const char* format : {"--compact", "--format csv", ""}) {
    SCOPED_TRACE(format);
    const std::string arguments = std::string(format) + " --only " + kBuilt + images;
    const ProgramRun one = featurize("--jobs 1 " + arguments);
    EXPECT_EQ(one.status, 1);
    // The missing file, the text file and the folder give one message each, and the dropped alpha
    // channel of jobs_rgba.png gives the fourth. The other conversions must not be announced here.
    EXPECT_EQ(featurize_messages(one.err).size(), 4u) << one.err;
    for (const char* jobs : {"--jobs 4", "-j 3"}) {
      const ProgramRun many = featurize(std::string(jobs) + " " + arguments);
      EXPECT_EQ(many.status, one.status);
      // Compared inside EXPECT_TRUE, so that a failure prints the jobs option rather than two
      // whole outputs.
      EXPECT_TRUE(many.out == one.out) << jobs;
      EXPECT_EQ(featurize_messages(many.err), featurize_messages(one.err));
    }
  }
}

// Parses the one document of a run that must succeed. The "image" object is removed because path,
// format and conversions differ between files of the same picture; the rest, "provenance"
// included, has to agree.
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
  // The path holds the keys from the root down, so a match in a key leaves out everything below
  // it: "Fourier" in a transform's name drops all of that transform's families, "HTD" the values
  // of extractHTD.
  for (const char* part : {"Fourier", "Gabor", "HTD"})
    if (path.find(part) != std::string::npos) return true;
  return false;
}

// Walks both documents together, so that a difference is reported with the path of the value and
// not as two whole documents.
void expect_same_features(const nlohmann::json& a, const nlohmann::json& b, const std::string& path) {
  if (through_fft(path)) return;
  // Goes deeper only where type and size agree. With equal sizes, checking a's keys in b is
  // enough, as an extra key in b implies one of a's is missing.
  if (a.is_structured() && b.is_structured() && a.type() == b.type() && a.size() == b.size()) {
    if (a.is_object()) {
      for (auto it = a.begin(); it != a.end(); ++it) {
        // Tested first, because operator[] on a const object must not be given a key that is
        // absent.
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
    // Reached by plain values and by containers of unlike type or size. Numbers are compared
    // exactly, with no tolerance.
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
    // Looks at the first name of the list only. For kBuilt that one is built by definition, so the
    // test matters for the case that names a single library; an empty list skips the case.
    if (c.only.empty() || !built(c.only.substr(0, c.only.find(',')))) continue;
    auto a = features_of(c.file, c.only), b = features_of(c.same_as, c.only);
    expect_same_features(a, b, "");
  }
}

TEST(Featurize, TheLibrariesPrintNothingUnlessAskedTo) {
  if (!built("kestrel")) GTEST_SKIP() << "_KestrelLib not built";
  // 24 x 40 is below the homogeneous textures' 128 x 128, which _KestrelLib
  // says on standard error; its 32-bin colour structure lists a table on
  // standard output.
  const ProgramRun quiet = featurize("--compact --only kestrel " + pictures().rgb_png);
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  // Nothing at all may appear on standard error, although this picture is too small for one of the
  // computations.
  EXPECT_EQ(quiet.err, "");
  const ProgramRun verbose = featurize("--verbose --compact --only kestrel " + pictures().rgb_png);
  ASSERT_EQ(verbose.status, 0) << verbose.err;
  EXPECT_TRUE(contains(verbose.err, "Image size should be bigger than 128 x 128.\n")) << verbose.err;
  // The listing a library prints on standard output has to arrive on standard error.
  EXPECT_TRUE(contains(verbose.err, "Color Space Transform")) << verbose.err;
  // Even with --verbose, standard output holds the documents and nothing else.
  EXPECT_EQ(verbose.out, quiet.out);
}

TEST(Featurize, ImageObjectRecordsTheConversions) {
  if (kBuilt.empty()) GTEST_SKIP() << "no library built";
  const ProgramRun run = featurize("--compact --only " + quick_library() + " " + pictures().white_tiff);
  ASSERT_EQ(run.status, 0) << run.err;
  const auto image = nlohmann::json::parse(run.out)["image"];
  EXPECT_EQ(image["format"], "tiff");
  EXPECT_EQ(image["colour"], "grey");
  EXPECT_EQ(image["rows"], kRows);
  EXPECT_EQ(image["cols"], kCols);
  // Exactly one, so a conversion that is reported twice or made without need fails here.
  ASSERT_EQ(image["conversions"].size(), 1u);
  EXPECT_TRUE(contains(image["conversions"][0], "MinIsWhite inverted"));

  PngLayout rgba{2, 3, PNG_COLOR_TYPE_RGBA, 8, false, {}, {}, std::vector<std::uint16_t>(24, 200)};
  write_png(scratch_path("rgba.png"), rgba);
  const ProgramRun alpha = featurize("--compact --only " + quick_library() + " " + scratch_path("rgba.png"));
  // Dropping the channel is a note and not an error: the status stays 0 while the message goes to
  // standard error and the same words go into the document.
  EXPECT_EQ(alpha.status, 0);
  EXPECT_TRUE(contains(alpha.err, "featurize: note: " + scratch_path("rgba.png") + ": alpha channel dropped"))
      << alpha.err;
  EXPECT_EQ(nlohmann::json::parse(alpha.out)["image"]["conversions"][0], "alpha channel dropped");
}

// The catalogue the build reads, and a copy of it with one change.
nlohmann::json source_catalogue() { return nlohmann::json::parse(slurp(FEATURIZE_SOURCE_CATALOGUE)); }

// Returns a reference into the catalogue it is given, so that a test can edit the entry in place;
// it holds only while that catalogue lives and its entries are not added to or removed. Libraries
// are searched in file order and the first match counts.
nlohmann::json& catalogue_entry(nlohmann::json& catalogue, const std::string& key) {
  for (auto& library : catalogue["libraries"])
    for (auto& entry : library["entries"])
      if (entry["key"] == key) return entry;
  throw std::runtime_error("no entry " + key);
}

const nlohmann::json& catalogue_library(const nlohmann::json& catalogue, const std::string& name) {
  for (const auto& library : catalogue["libraries"])
    if (library["library"] == name) return library;
  throw std::runtime_error("no library " + name);
}

// Takes the ordered kind of JSON, since the order of the keys is part of what the tests compare.
std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

// featurize's JSON keeps the order of the file, which nlohmann::json sorts.
nlohmann::ordered_json parse_ordered(const std::string& text) { return nlohmann::ordered_json::parse(text); }

TEST(Featurize, JsonNamesEveryValueAsTheCatalogueDoes) {
  if (kBuilt.empty()) GTEST_SKIP() << "no library built";
  const ProgramRun run = featurize("--compact --only " + kBuilt + " " + pictures().rgb_png);
  ASSERT_EQ(run.status, 0) << run.err;
  const auto document = parse_ordered(run.out);
  const nlohmann::json catalogue = source_catalogue();
  std::vector<std::string> expected_libraries = {"image"};  // then the libraries, then "provenance"
  for (const auto& library : catalogue["libraries"]) {
    const std::string name = library["library"];
    // A library left out of the build has no object in the document, and its entries are passed
    // over.
    if (!document.contains(name)) continue;
    expected_libraries.push_back(name);
    SCOPED_TRACE(name);
    for (const auto& entry : library["entries"]) {
      const auto names = entry["names"].get<std::vector<std::string>>();
      // This library's values lie two levels down, by transform and then family; those of the
      // others lie directly under the computation's key.
      if (name == "_VarrowLib") {
        for (const auto& transform : library["transforms"]) {
          const auto& values =
              document[name][transform["key"].get<std::string>()][entry["key"].get<std::string>()];
          // Compares names and order together: a value that is missing, extra or moved fails.
          EXPECT_EQ(keys_of(values), names) << transform["key"] << " " << entry["key"];
        }
      } else {
        const auto& values = document[name][entry["key"].get<std::string>()];
        if (values.contains("error")) continue;  // the homogeneous textures need 128 x 128 pixels
        EXPECT_EQ(keys_of(values), names) << entry["key"];
      }
    }
  }
  expected_libraries.push_back("provenance");
  // The document's own order must be the image, then the libraries in catalogue order, then the
  // provenance.
  EXPECT_EQ(keys_of(document), expected_libraries);
  EXPECT_EQ(document["provenance"]["version"], SUITE_VERSION);
  if (built("kestrel")) {  // 8 colour slots; those of colours the picture lacks are null
    const auto& dcd = document["_KestrelLib"]["computeDCD_normalize0_variance1_spatial1_32_32_32"];
    const int colours = dcd["dcd_colour_count"];
    // Ties the first and the last slot to the count in the same document: with 5 colours, slot 1
    // holds a number and slot 8 is null.
    EXPECT_EQ(dcd["dcd_colour1_percentage"].is_number(), colours >= 1);
    EXPECT_EQ(dcd["dcd_colour8_variance_v"].is_null(), colours < 8);
  }
}

// Splits one line of CSV and undoes its quoting: the line "a ""b"", c",1 gives the two fields a
// "b", c and 1. Since it is handed single lines, a quoted field must not contain a line break.
std::vector<std::string> csv_fields(const std::string& line) {
  // Starting with one empty field makes an empty line give one field, and a trailing comma adds an
  // empty last one.
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    // Two quotes inside a quoted field stand for one; this has to be tested before the branch that
    // ends the quoting.
    if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
      fields.back() += '"';
      // Steps over the second quote of the pair, which would otherwise close the field.
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

// The column names the Python package gives the same computations.
std::vector<std::string> expected_columns(const nlohmann::json& catalogue) {
  // The four columns every table starts with, whichever libraries are built; the tests below
  // address them as 0 to 3.
  std::vector<std::string> columns = {"image", "page", "error", "conversions"};
  // The order of the columns is fixed here, not taken from the catalogue.
  for (const char* name : {"_VarrowLib", "_DunlinLib", "_KestrelLib"}) {
    if (!built(std::string(name) == "_VarrowLib"   ? "varrow"
               : std::string(name) == "_DunlinLib" ? "dunlin"
                                                   : "kestrel"))
      continue;
    const auto& library = catalogue_library(catalogue, name);
    // One made-up transform with an empty label, so that the loop below runs once for a library
    // that has no transforms.
    const nlohmann::json none = nlohmann::json::array({{{"label", ""}}});
    for (const auto& transform : library.contains("transforms") ? library["transforms"] : none) {
      const std::string t = transform["label"];
      for (const auto& entry : library["entries"]) {
        // With label "haralick" and transform label "wavelet" the columns read
        // "haralick(wavelet).contrast_mean"; an empty transform label gives no brackets.
        const std::string prefix =
            t.empty() ? entry["label"].get<std::string>() : entry["label"].get<std::string>() + "(" + t + ")";
        for (const auto& n : entry["names"]) columns.push_back(prefix + "." + n.get<std::string>());
      }
    }
  }
  return columns;
}

// NaN is missing, infinities are written as pandas writes (and reads) them,
// and the conversion notes follow the error column.
TEST(Csv, CellsOfValuesThatAreNotFiniteAndTheConversions) {
  const std::vector<std::string> names = {"a", "b", "c", "d"};
  // One block of four values, labelled "fam": the label and the names make the column headings.
  const std::vector<Block> blocks = {{{"x"}, "fam", &names}};
  std::vector<SectionOutcomes> sections = {{&blocks, {Outcome{{1.5, NAN, HUGE_VAL, -HUGE_VAL}, ""}}}};
  EXPECT_EQ(csv_header({&blocks}), "image,page,error,conversions,fam.a,fam.b,fam.c,fam.d\n");
  // The error cell is empty because the outcome carries no message, and the notes are quoted
  // because they contain a comma. NaN leaves its cell empty between two commas.
  EXPECT_EQ(csv_row("p.tif", 0, "note one; note, two", sections),
            "p.tif,0,,\"note one; note, two\",1.5,,inf,-inf\n");
}

TEST(Featurize, CsvHasOneHeaderAndARowPerImage) {
  if (kBuilt.empty()) GTEST_SKIP() << "no library built";
  const Pictures& p = pictures();
#ifdef _WIN32
  // Windows file names cannot hold double quotes, and cmd.exe quotes with them.
  const std::string odd = scratch_path("odd, 'name'.png");
  const std::string odd_argument = "\"" + odd + "\"";
#else
  const std::string odd = scratch_path("odd, \"name\".png");
  const std::string odd_argument = "'" + odd + "'";
#endif
  write_png(odd, PngLayout{3, 2, PNG_COLOR_TYPE_GRAY, 8, false, {}, {}, std::vector<std::uint16_t>(6, 7)});
  const ProgramRun run = featurize("--format csv --only " + kBuilt + " " + p.grey_png + " " +
                                   scratch_path("missing.png") + " " + odd_argument + " " + p.rgb_png);
  // The missing file makes the status 1, yet its row is still written and the images after it are
  // done.
  EXPECT_EQ(run.status, 1) << run.err;
  std::istringstream lines(run.out);
  std::vector<std::vector<std::string>> rows;
  for (std::string line; std::getline(lines, line);) rows.push_back(csv_fields(line));
  // The header and one row for each of the four paths. Checked with ASSERT because the rows are
  // indexed below.
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0], expected_columns(source_catalogue()));
  const std::string paths[] = {p.grey_png, scratch_path("missing.png"), odd, p.rgb_png};
  for (std::size_t r = 1; r < rows.size(); ++r) {
    SCOPED_TRACE(paths[r - 1]);
    // A row of another width would make the cell lookups below read the wrong column or run past
    // its end.
    ASSERT_EQ(rows[r].size(), rows[0].size());
    EXPECT_EQ(rows[r][0], paths[r - 1]);
    EXPECT_EQ(rows[r][1], "0");
  }
  // Without this library nothing fails on a picture of this size, so the error cell has to be
  // empty.
  if (!built("kestrel")) {
    EXPECT_TRUE(rows[1][2].empty()) << rows[1][2];
  }
  EXPECT_EQ(rows[2][2], "no such file");
  EXPECT_EQ(rows[4][3], "the grey buffers receive the luma round(0.299 R + 0.587 G + 0.114 B)");
  // From the conversions on, the row of an image that could not be read is blank but keeps its
  // full width.
  EXPECT_TRUE(
      std::all_of(rows[2].begin() + 3, rows[2].end(), [](const std::string& f) { return f.empty(); }));
  // A value is written as in the JSON output; a failed computation leaves its
  // cells empty and says why in the error column.
  const auto document = nlohmann::json::parse(featurize("--compact --only " + kBuilt + " " + p.grey_png).out);
  // The name has to be in the header: for an unknown one the result is the header's size, one past
  // the last cell.
  const auto column = [&](const std::string& name) {
    return static_cast<std::size_t>(std::find(rows[0].begin(), rows[0].end(), name) - rows[0].begin());
  };
  if (built("varrow")) {
    // dump() gives the number as the JSON writes it, so the text itself is compared, digit for
    // digit.
    EXPECT_EQ(rows[1][column("haralick(wavelet).contrast_mean")],
              document["_VarrowLib"]["Wavelet Transform"]["Haralick Texture"]["contrast_mean"].dump());
  }
  if (built("kestrel")) {
    EXPECT_EQ(rows[1][column("cld6_3.cld_y00")], document["_KestrelLib"]["computeCLD_6_3"]["cld_y00"].dump());
    // One failing computation puts its label and reason in the error column while the other cells
    // of the row, such as cld_y00 above, keep their values.
    EXPECT_TRUE(contains(rows[1][2], "kestrel_htd: ")) << rows[1][2];  // 24 x 40 is below its 128 x 128
    EXPECT_TRUE(rows[1][column("kestrel_htd.htd_mean")].empty());
  }
}

TEST(Featurize, CatalogueThatDisagreesWithALibraryIsRefused) {
  if (kBuilt.empty()) GTEST_SKIP() << "no library built";
  const struct {
    const char* library;
    const char* key;
    const char* field;
  } cases[] = {
      {"varrow", "Haralick Texture", "count"},
      {"dunlin", "extractEHD", "count"},
      {"kestrel", "computeCSD_32", "count"},
      {"kestrel", "computeDCD_normalize0_variance1_spatial1_32_32_32", "values_per_colour"},
  };
  for (const auto& c : cases) {
    if (!built(c.library)) continue;
    SCOPED_TRACE(c.key);
    nlohmann::json doctored = source_catalogue();
    // A reference into doctored, so the edits below end up in the file written from it.
    nlohmann::json& entry = catalogue_entry(doctored, c.key);
    // Names and counts agree with each other, not with the library: one
    // value more, or one less in each colour slot.
    if (std::string(c.field) == "count") {
      entry["count"] = entry["count"].get<int>() + 1;
      entry["names"].push_back("extra");
    } else {
      // Dropping one value from each slot takes one name per slot off the list too: with 8 slots,
      // count falls by 8 and 8 names go. That keeps the catalogue consistent in itself, so only
      // the comparison with the library can refuse it.
      const int slots = entry["max_colours"];
      entry[c.field] = entry[c.field].get<int>() - 1;
      entry["count"] = entry["count"].get<int>() - slots;
      for (int k = 0; k < slots; ++k) entry["names"].erase(entry["names"].size() - 1);
    }
    const std::string path = scratch_path("doctored.json");
    // Written anew for each case, from a fresh copy of the catalogue, so that the changes do not
    // add up.
    write_text(path, doctored.dump());
    const ProgramRun run =
        featurize("--catalogue " + path + " --only " + c.library + " " + pictures().grey_png);
    EXPECT_EQ(run.status, 4);
    // The message has to quote the key that was changed, so that the user can find the entry.
    EXPECT_TRUE(contains(run.err, "\"" + std::string(c.key) + "\"")) << run.err;
    EXPECT_TRUE(contains(run.err, "do not match")) << run.err;
    EXPECT_TRUE(run.out.empty());
  }
  // A catalogue that is missing, not JSON, or names fewer values than it counts.
  nlohmann::json short_names = source_catalogue();
  // Takes away a name but leaves the count, so here the catalogue contradicts itself.
  catalogue_entry(short_names, "extractHTD")["names"].erase(0);
  write_text(scratch_path("short.json"), short_names.dump());
  // Cut off inside the array, so it cannot be parsed.
  write_text(scratch_path("broken.json"), "{\"libraries\": [");
  for (const auto& [file, message] : {std::pair<std::string, std::string>{"absent.json", "cannot read"},
                                      {"broken.json", "broken.json: not valid JSON"},
                                      {"short.json", "\"extractHTD\" has 47 names for 48 values"}}) {
    // No --only is given. A bad catalogue ends the run with status 4 before any document is
    // written, although the image is good.
    const ProgramRun run = featurize("--catalogue " + scratch_path(file) + " " + pictures().grey_png);
    EXPECT_EQ(run.status, 4) << file;
    EXPECT_TRUE(contains(run.err, message)) << run.err;
    EXPECT_TRUE(run.out.empty());
  }
}

}  // namespace
