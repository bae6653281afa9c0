// featurize: loads the three libraries at run time, as a host does, and
// prints every feature they compute for each image, named by the feature
// catalogue, as JSON or as a CSV table.
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#define NOMINMAX  // std::min and std::max stay functions
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "catalogue.h"
#include "document.h"
#include "host_image.h"
#include "job_runner.h"
#include "output.h"
#include "own_streams.h"
#include "platform_path.h"
#include "progress_line.h"
#include "provenance.h"
#include "sections.h"
#include "stop_signals.h"

namespace {

// The help text below states these numbers, so both must change together. Status 1 also stands for
// output that could not be written and for failures that reach main().
constexpr int kExitUnreadableImage = 1;
constexpr int kExitUsage = 2;
constexpr int kExitLibraryNotLoaded = 3;
constexpr int kExitCatalogue = 4;

struct SectionKind {
  // Serves twice: as the section's key in the JSON document and, with kLibrarySuffix added, as the
  // library's file name.
  const char* key;
  const char* option_name;
  std::unique_ptr<Section> (*open)(const std::string& library_path, const Catalogue& catalogue);
};

// The order of this table sets the order of the sections in the documents and of the columns in
// the table, whatever order --only names them in. The error text of check_library_names() and the
// help repeat the option names.
constexpr SectionKind kSections[] = {
    {"_VarrowLib", "varrow", open_varrow_section},
    {"_DunlinLib", "dunlin", open_dunlin_section},
    {"_KestrelLib", "kestrel", open_kestrel_section},
};

#ifdef _WIN32
constexpr const char* kLibrarySuffix = ".dll";
#else
constexpr const char* kLibrarySuffix = ".so";
#endif

// Shown by --help below the options. As a raw string it keeps its line breaks and needs no escapes
// for the quotes.
constexpr const char* kOutputLayout = R"(JSON (one document per image, in the order given):
  "image"        path, rows, cols, colour ("grey" or "rgb"), format ("tiff", "png",
                 "jpeg"), page, pages, bits (of the grey values) and conversions:
                 every change made to fit what the libraries take
  "_VarrowLib"   {transform: {feature family: {name: value, ...}}} for every
                 transform and family the loaded library serves
  "_DunlinLib"   {"extractEHD": {name: value, ...}, "extractHTD": {...}}
  "_KestrelLib"  {descriptor: {name: value, ...}}
  "provenance"   {"version": the suite's, "feature_set": {"families": [{"family",
                 "chain"}, ...], "descriptors": [...]}}
Names are the feature catalogue's, in the order the library writes the values.
A computation that fails gives {"error": message} in place of its values.
Values that are not finite (NaN, infinity) are written as null.

CSV (--format csv): one header, then a row per image, with the columns image,
page, error, conversions and one column per value, named as the Python
package names its columns: "haralick.contrast_mean",
"haralick(fourier).contrast_mean", "dunlin_ehd.ehd_subimage00_vertical", ... NaN, and the values of a failed
computation, are empty, infinities inf and -inf; "error" says which failed and
why, or why the file could not be read. A table written with --output FILE
gets the sidecar FILE.json: version, feature set, the catalogue's and the
libraries' paths and SHA-256 digests, start, end and status.

Conversions (docs/image-conversions.md; every one applied is listed under
"conversions"): MinIsWhite is inverted, signed samples are shifted to start
at 0, 2- and 4-bit samples are scaled to 8 bits, palettes and CMYK become
RGB, alpha is dropped; samples of more than 8 bits reach the 8-bit
computations as their top 8 bits and the grey computations in full; 32-bit
integers reach the 8-bit computations clamped to 0-255. Floating-point
samples within [0, 1] are scaled to 0-255; other floating-point images are
refused unless --float-range or --float-as-is says how to convert them.
Colour images give the grey computations their luma
round(0.299 R + 0.587 G + 0.114 B).

The catalogue is found beside an installed featurize (share/feature_suite/
catalogue.json of its prefix), else in the source tree it was built from.

Several images are computed at once (--jobs); the output is the same as one
at a time. On a terminal a progress line on standard error shows the images
done, their rate and the time left (--progress, --no-progress). What the
libraries print themselves (listings, "Image size should be bigger than
128 x 128.") is kept off the terminal; --verbose lets it through to standard
error.

Exit status: 0 all images done; 1 an image could not be read (the others are
still done); 2 bad usage; 3 a requested library could not be loaded; 4 the
catalogue cannot be read or disagrees with a loaded library; 130 stopped by
Ctrl-C (SIGINT), 143 by SIGTERM: the output ends with the last whole document
or row.)";

// "bin/featurize" gives "bin" and a bare name gives ".". A file in the root gives an empty string,
// which names the root again once the callers add their "/".
std::string directory_of(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// bin/../lib/x reads better as lib/x in messages and in the output.
std::string tidy(const std::string& path) {
  // Works on the text of the path alone: the file need not exist, and symbolic links are not
  // followed.
  return platform::utf8(platform::filesystem_path(path).lexically_normal());
}

std::string executable_directory() {
  // Without a known program path the current directory stands in, so the lookups below still have
  // a place to start from.
  const std::string exe = platform::executable_path();
  return exe.empty() ? std::string(".") : directory_of(exe);
}

// Only the success of stat counts, so a directory of that name is accepted too.
bool file_exists(const std::string& path) {
  struct stat info {};
  return platform::stat_file(path, &info) == 0;
}

// Next to the program: on Windows DLLs sit beside the programs that load
// them, in a build tree and in an installed one; elsewhere an installed tree
// keeps the libraries in its library directory, a build tree in lib/.
std::string find_library(const std::string& lib_dir, const std::string& file_name) {
  // A directory given by the user is taken at its word: there is no test for the file and no
  // fallback, so a failed load names exactly that path.
  if (!lib_dir.empty()) return lib_dir + "/" + file_name;
  const std::string base = executable_directory() + "/";
#ifdef _WIN32
  const std::string candidates[] = {base + file_name};
#else
  const std::string candidates[] = {base + FEATURIZE_BIN_TO_LIB + "/" + file_name,
                                    base + "../lib/" + file_name};
#endif
  // The first candidate that exists wins, which puts the installed tree before the build tree.
  for (const std::string& c : candidates)
    if (file_exists(c)) return tidy(c);
  // With no candidate found, the preferred path is returned all the same, so that the message
  // about the failed load can name it.
  return tidy(candidates[0]);
}

std::string default_catalogue() {
  const std::string installed = executable_directory() + "/" + FEATURIZE_BIN_TO_DATA + "/catalogue.json";
  // The fallback was compiled in and is not tested for existence here.
  return file_exists(installed) ? tidy(installed) : std::string(FEATURIZE_SOURCE_CATALOGUE);
}

std::string default_image() {
  const std::string installed = executable_directory() + "/" + FEATURIZE_BIN_TO_DATA + "/astronaut.tif";
  return file_exists(installed) ? tidy(installed) : std::string(FEATURIZE_DEFAULT_IMAGE);
}

// The command line as parsed; the initial values hold for options that are not given. The worker
// threads read it through RunPlan, so it must not change once the run has begun.
struct Options {
  bool compact = false;
  std::string format = "json";
  std::string catalogue;
  std::string lib_dir;
  std::string only;  // comma-separated; empty for every library
  int page = 0;
  std::string float_range;  // "LO,HI"; empty for the default rule
  bool float_as_is = false;
  std::uint64_t max_pixels = kDefaultMaxPixels;
  int jobs = 0;  // 0: a job for every core
  bool progress = false;
  bool no_progress = false;
  bool verbose = false;
  std::string output;  // empty for standard output
  std::vector<std::string> images;
};

// "LO,HI": two finite numbers, LO below HI.
bool parse_float_range(const std::string& text, double& low, double& high) {
  // Splits at the first comma. In "1,2,3" the upper part is "2,3", of which std::stod reads one
  // character out of three, so the text is refused.
  const std::size_t comma = text.find(',');
  if (comma == std::string::npos) return false;
  try {
    std::size_t used_low = 0, used_high = 0;
    const std::string low_text = text.substr(0, comma), high_text = text.substr(comma + 1);
    low = std::stod(low_text, &used_low);
    high = std::stod(high_text, &used_high);
    // Comparing the lengths refuses trailing characters, as in "0,1x". The finite tests are needed
    // because std::stod accepts "inf" and "nan". On failure low and high may already have been
    // changed.
    return used_low == low_text.size() && used_high == high_text.size() && std::isfinite(low) &&
           std::isfinite(high) && low < high;
  } catch (const std::exception&) {
    return false;
  }
}

// By CLI11's convention for validators an empty string accepts the value and any other is the
// error message; the check functions below follow it too.
std::string check_float_range(const std::string& text) {
  double low = 0, high = 0;
  return parse_float_range(text, low, high)
             ? ""
             : "'" + text + "' is not a range: give LO,HI, two numbers with LO below HI (e.g. -1,3)";
}

std::string check_max_pixels(const std::string& text) {
  // 18 digits fit into 64 bits, so std::stoull cannot overflow. Requiring digits also refuses
  // "-1", which std::stoull would wrap round to a huge number.
  const bool digits =
      !text.empty() && text.size() <= 18 && text.find_first_not_of("0123456789") == std::string::npos;
  return digits && std::stoull(text) > 0 ? ""
                                         : "'" + text + "' is not a pixel count: give a whole number above 0";
}

ReadOptions read_options(const Options& o) {
  ReadOptions r;
  r.page = o.page;
  r.max_pixels = o.max_pixels;
  if (o.float_as_is) r.float_rule = ReadOptions::FloatRule::kAsIs;
  // The text passed its check during parsing and is read again here for its two numbers. The
  // parser refuses --float-as-is together with --float-range, so at most one of these rules
  // applies.
  if (!o.float_range.empty() && parse_float_range(o.float_range, r.float_low, r.float_high))
    r.float_rule = ReadOptions::FloatRule::kRange;
  return r;
}

// Empty names are kept: "a,,b" gives "a", "" and "b", and an empty list gives one empty name. That
// lets check_library_names() refuse a stray comma.
std::vector<std::string> split_names(const std::string& list) {
  std::vector<std::string> names;
  std::size_t start = 0;
  // The comparison includes the end of the text, so "a," yields a last, empty name.
  while (start <= list.size()) {
    // Without a further comma the end of the list takes its place; start then lies past the end
    // and the loop stops.
    const std::size_t comma = std::min(list.find(',', start), list.size());
    names.push_back(list.substr(start, comma - start));
    start = comma + 1;
  }
  return names;
}

std::string check_library_names(const std::string& list) {
  for (const std::string& name : split_names(list)) {
    bool known = false;
    for (const SectionKind& s : kSections) known = known || name == s.option_name;
    if (!known) return "unknown library '" + name + "': choose from varrow, dunlin, kestrel";
  }
  return "";
}

std::string check_page(const std::string& text) {
  // Nine digits at most keep the number within an int.
  const bool digits =
      !text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string::npos;
  return digits ? "" : "'" + text + "' is not a page number: 0 is the first page, 1 the second, ...";
}

std::string check_jobs(const std::string& text) {
  // The conditions are tested from left to right, so std::stoi sees only one to six digits.
  // Refusing 0 leaves that value in Options::jobs to mean that the option was not given.
  const bool positive = !text.empty() && text.size() <= 6 &&
                        text.find_first_not_of("0123456789") == std::string::npos && std::stoi(text) >= 1;
  return positive ? "" : "'" + text + "' is not a number of jobs: give 1 or more";
}

std::string check_format(const std::string& text) {
  return text == "json" || text == "csv" ? "" : "unknown format '" + text + "': choose json or csv";
}

// The options are bound to the fields of o by reference and filled in when the app parses, so o
// must live until then. The validators run during parsing, which lets later code take the texts as
// well formed.
void describe_options(CLI::App& app, Options& o) {
  app.set_version_flag("--version", std::string("featurize (image feature suite) ") + SUITE_VERSION,
                       "Print the suite's version and exit");
  app.add_option("--format", o.format, "json (one document per image, the default) or csv (one table)")
      ->type_name("json|csv")
      ->check(CLI::Validator(check_format, "", "output format"));
  app.add_flag("--compact", o.compact, "One line per image (JSON Lines) instead of indented JSON");
  app.add_option("--output,-o", o.output,
                 "Write the documents or the table to FILE instead of standard output; a CSV table gets the "
                 "sidecar FILE.json")
      ->type_name("FILE");
  app.add_flag(
      "--verbose", o.verbose,
      "Let the libraries' own listings and messages through to standard error (kept off by default)");
  app.add_option("--catalogue", o.catalogue,
                 "Name the values from this feature catalogue (default: the installed one, or the source "
                 "tree's)")
      ->type_name("FILE");
  app.add_option(
         "--lib-dir", o.lib_dir,
         "Load the libraries from DIR (default: the installed library directory, or lib/ of the build)")
      ->type_name("DIR");
  app.add_option("--only", o.only, "Compute only these libraries (comma-separated: varrow, dunlin, kestrel)")
      ->type_name("NAME[,NAME...]")
      ->check(CLI::Validator(check_library_names, "", "library names"));
  app.add_option("--page", o.page, "Page of multi-page TIFF files to read (0, the first, by default)")
      ->check(CLI::Validator(check_page, "", "page number"))
      ->type_name("N");
  // The returned option is kept because --float-as-is names it in its exclusion.
  auto* range = app.add_option("--float-range", o.float_range,
                               "Map floating-point samples from LO ... HI to 0-255, clamping the others "
                               "(default: only images within [0, 1] are read, scaled by 255)")
                    ->type_name("LO,HI")
                    ->check(CLI::Validator(check_float_range, "", "range"));
  app.add_flag("--float-as-is", o.float_as_is,
               "Take floating-point samples as they are, rounded; the 8-bit buffers clamp them to 0-255")
      ->excludes(range);
  app.add_option("--max-pixels", o.max_pixels,
                 "Refuse images of more than N pixels before reading them (default: " +
                     std::to_string(kDefaultMaxPixels) + ")")
      ->type_name("N")
      ->check(CLI::Validator(check_max_pixels, "", "pixel count"));
  app.add_option("--jobs,-j", o.jobs,
                 "Compute N images at once (default: one for every core, " +
                     std::to_string(available_cores()) + " here)")
      ->check(CLI::Validator(check_jobs, "", "number of jobs"))
      ->type_name("N");
  CLI::Option* progress = app.add_flag(
      "--progress", o.progress, "Show the progress line on standard error even when it is no terminal");
  app.add_flag("--no-progress", o.no_progress, "Show no progress line")->excludes(progress);
  app.add_option("images", o.images, "TIFF, PNG or JPEG files (default: the bundled photograph)")
      ->type_name("IMAGE");
  app.footer(kOutputLayout);
}

// The names were checked during parsing, so a comparison is enough here; an empty list selects the
// whole table.
bool wanted(const Options& o, const SectionKind& s) {
  if (o.only.empty()) return true;
  for (const std::string& name : split_names(o.only))
    if (name == s.option_name) return true;
  return false;
}

struct OpenSection {
  const char* key;
  // Kept after loading because the sidecar of a CSV table records the library files.
  std::string library_path;
  std::unique_ptr<Section> section;
};

// A section that could not compute at all (memory for featurize's own
// buffers, above all) gives every block that message.
std::vector<Outcome> compute_outcomes(const Section& section, const HostImage& image) {
  try {
    return section.compute(image);
  } catch (const std::exception& e) {
    // One outcome per block, as in a successful computation, so the document or row keeps its
    // shape and each value carries the reason.
    return std::vector<Outcome>(section.blocks().size(), Outcome{{}, e.what()});
  }
}

// Runs on a worker thread and builds the whole text in memory, so the writer can put it out in one
// piece.
std::string json_text(const HostImage& image, const std::vector<OpenSection>& sections,
                      const Document& provenance, bool compact) {
  Document document;
  document["image"] = describe_image(image);
  for (const OpenSection& s : sections)
    document[s.key] = library_document(s.section->blocks(), compute_outcomes(*s.section, image));
  document["provenance"] = provenance;
  return format_document(document, !compact);
}

std::string csv_text(const HostImage& image, const std::vector<OpenSection>& sections) {
  std::vector<SectionOutcomes> outcomes;
  outcomes.reserve(sections.size());
  // Passes a pointer to the section's blocks beside the outcomes; the sections outlive the row
  // being built.
  for (const OpenSection& s : sections)
    outcomes.push_back({&s.section->blocks(), compute_outcomes(*s.section, image)});
  return csv_row(image.path, image.page, join_conversions(image.conversions), outcomes);
}

// Flushed after each text, so a later stop finds whole documents in the output. A failed write is
// not returned from here: it stays in the stream's error flag, which run_featurize() reads at the
// end.
void write_text(std::FILE* out, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

// What featurize prints for one image, made on a worker thread and written
// in the order of the arguments: messages for standard error, then the
// document or row.
struct ImageReport {
  std::string messages;
  std::string text;
  bool unreadable = false;
};

// References to objects of run_featurize(), shared by the worker threads and only read by them.
// Those objects must outlive the runner.
struct RunPlan {
  const Options& options;
  const std::vector<OpenSection>& sections;
  const std::vector<const std::vector<Block>*>& blocks;
  const Document& provenance;
  bool csv() const { return options.format == "csv"; }
};

// Runs on a worker thread and prints nothing itself: messages and text travel in the report, and
// the calling thread writes them in the order of the arguments.
ImageReport report_image(const std::string& path, const RunPlan& plan) {
  ImageReport report;
  HostImage image;
  try {
    image = read_image(path, read_options(plan.options));
  } catch (const std::exception& e) {
    report.messages = "featurize: " + path + ": " + e.what() + "\n";
    // The table keeps its row for an unreadable image, with the reason in it. In JSON the text
    // stays empty and only the message tells of the file.
    if (plan.csv()) report.text = csv_failed_row(path, plan.options.page, e.what(), plan.blocks);
    report.unreadable = true;
    return report;
  }
  // Dropping alpha loses what the file says; the user hears of it here too.
  for (const std::string& conversion : image.conversions)
    if (conversion == kAlphaDropped)
      report.messages += "featurize: note: " + path + ": " + kAlphaDropped + "\n";
  report.text = plan.csv() ? csv_text(image, plan.sections)
                           : json_text(image, plan.sections, plan.provenance, plan.options.compact);
  return report;
}

// The progress line makes way for messages, and for the output when that
// goes to the terminal too.
void write_report(const OwnStreams& own, std::FILE* out, const ImageReport& report, ProgressLine& progress,
                  bool out_on_terminal) {
  // Messages go to standard error, where the progress line stands, so the line is cleared for them
  // even when the output goes to a file.
  if (!report.messages.empty() || out_on_terminal) progress.clear();
  if (!report.messages.empty()) {
    std::fflush(stdout);  // with --verbose, the libraries' listings, which go to standard error too
    std::fputs(report.messages.c_str(), own.err);
  }
  write_text(out, report.text);
}

ProgressMode progress_mode(const Options& o) {
  if (o.no_progress) return ProgressMode::never;
  return o.progress ? ProgressMode::always : ProgressMode::automatic;
}

const char* signal_name(int signal_number) { return signal_number == SIGINT ? "Ctrl-C (SIGINT)" : "SIGTERM"; }

// The sidecar of a table written with --output, kept up to date. (Its
// implicit destructor may throw, clang-tidy finds: the JSON library's
// destructor keeps a stack of the values still to free, which can fail to
// grow. Nothing here could recover from that.)
struct TableSidecar {  // NOLINT(bugprone-exception-escape)
  std::string table;   // empty: none
  Document document;

  // Does nothing for a run without a sidecar. A sidecar that cannot be written is reported but
  // leaves the exit status as it is.
  void finish(bool complete, std::FILE* err) {
    if (table.empty()) return;
    finish_sidecar(document, complete);
    try {
      write_sidecar(table, document);
    } catch (const std::exception& e) {
      std::fprintf(err, "featurize: %s\n", e.what());
    }
  }
};

// The output ends with the last whole document or row; images still being
// computed are left to the end of the process rather than waited for.
[[noreturn]] void end_after_signal(const OwnStreams& own, std::FILE* out, TableSidecar& sidecar,
                                   ProgressLine& progress, std::size_t written, std::size_t total) {
  const int signal_number = stop_signal();
  // std::_Exit below does not flush the C streams, so what is still buffered has to go out by hand
  // first.
  std::fflush(out);
  // Records the table as incomplete before the process ends.
  sidecar.finish(false, own.err);
  std::fflush(stdout);
  progress.clear();
  const std::string message = std::string("featurize: stopped by ") + signal_name(signal_number) + " after " +
                              std::to_string(written) + " of " + std::to_string(total) + " images\n";
  std::fputs(message.c_str(), own.err);
  std::fflush(own.err);
  // Runs no destructors, so the runner's destructor does not wait here for workers still busy with
  // an image.
  std::_Exit(exit_status_after(signal_number));
}

// Where a failure that escapes the run is reported: featurize's own
// standard error once it has taken it.
std::FILE* failure_stream = stderr;

// Sets everything up before the first image: options, streams, catalogue, libraries, output, in
// that order. Each stage that fails returns its own status. The images are then computed on worker
// threads and written on this one.
int run_featurize(int argc, char** argv) {
#ifdef _WIN32
  // The same bytes as on every other platform: lines end in \n, not \r\n.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  CLI::App app("Prints every feature the suite's libraries compute for each image, named, as JSON or CSV.",
               "featurize");
  // Options are spelt --name on every platform; CLI11's Windows default of
  // also taking /name would read a path such as /data/image.tif as one.
  app.allow_windows_style_options(false);
  Options options;
  describe_options(app, options);
  try {
    // UTF-8 on every platform (Windows: from the UTF-16 command line), as
    // every path featurize opens and writes.
    std::vector<std::string> arguments = platform::utf8_arguments(argc, argv);
    // CLI11 takes pointers in the manner of argv; they lead into the strings of arguments, which
    // must stay unchanged until parse() returns.
    std::vector<char*> argument_pointers;
    argument_pointers.reserve(arguments.size());
    for (std::string& a : arguments) argument_pointers.push_back(a.data());
    app.parse(static_cast<int>(argument_pointers.size()), argument_pointers.data());
  } catch (const CLI::ParseError& e) {
    // --help and --version also arrive as a ParseError, with the code for success; app.exit()
    // prints their text and returns 0.
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app.exit(e);
    std::fprintf(stderr, "featurize: %s\nRun 'featurize --help' for the options.\n", e.what());
    return kExitUsage;
  }
  if (options.images.empty()) options.images.push_back(default_image());
  const bool csv = options.format == "csv";
  // Before anything else may move standard error away from the terminal.
  ProgressLine progress(options.images.size(), progress_mode(options));
  catch_stop_signals();
  const OwnStreams own = take_own_streams(options.verbose);
  // Both streams are needed from here on, so the run ends if either is missing. Only stderr is
  // left for saying so.
  if (!own.out || !own.err) {
    std::perror("featurize: standard output and error");
    return kExitUnreadableImage;
  }
  std::FILE* const err = own.err;
  // From now on main() reports on this stream as well.
  failure_stream = err;

  Catalogue catalogue;
  try {
    catalogue = Catalogue::load(options.catalogue.empty() ? default_catalogue() : options.catalogue);
  } catch (const CatalogueError& e) {
    std::fprintf(err, "featurize: %s\n", e.what());
    return kExitCatalogue;
  }
  std::vector<OpenSection> sections;
  for (const SectionKind& s : kSections) {
    if (!wanted(options, s)) continue;
    const std::string path = find_library(options.lib_dir, std::string(s.key) + kLibrarySuffix);
    try {
      // Opening a section also checks it against the catalogue. The handler for CatalogueError
      // stands first, so a disagreement ends with status 4 and other failures to open with status
      // 3.
      sections.push_back({s.key, path, s.open(path, catalogue)});
    } catch (const CatalogueError& e) {
      std::fprintf(err, "featurize: %s\n", e.what());
      return kExitCatalogue;
    } catch (const std::exception& e) {
      std::fprintf(
          err,
          "featurize: cannot load %s from %s: %s\n"
          "Build or install it, point --lib-dir to the directory that holds it, or leave it out with "
          "--only.\n",
          s.key, path.c_str(), e.what());
      return kExitLibraryNotLoaded;
    }
  }
  std::vector<const std::vector<Block>*> blocks;
  blocks.reserve(sections.size());
  // The blocks belong to the sections behind the unique_ptrs, so these pointers stay valid as long
  // as the sections do.
  for (const OpenSection& s : sections) blocks.push_back(&s.section->blocks());
  const Document feature_set = feature_set_document(blocks);
  const Document provenance = provenance_document(SUITE_VERSION, feature_set);

  // Opened only once the catalogue and the libraries are loaded, because "wb" empties an existing
  // file: a setup that fails earlier leaves the old output alone.
  std::FILE* const out = options.output.empty() ? own.out : platform::open_file(options.output, "wb");
  if (!out) {
    std::fprintf(err, "featurize: cannot write %s: %s\n", options.output.c_str(), std::strerror(errno));
    return kExitUsage;
  }
  TableSidecar sidecar;
  // A table on standard output has no file name to put a sidecar beside, so it gets none.
  if (csv && !options.output.empty()) {
    std::vector<LibraryFile> files;
    files.reserve(sections.size());
    for (const OpenSection& s : sections)
      files.push_back({platform::utf8(platform::filesystem_path(s.library_path).filename()), s.library_path});
    try {
      sidecar.document =
          start_sidecar(SUITE_VERSION, feature_set, csv_column_count(blocks), catalogue.path(), files);
      // Written before the first row, so the table has its sidecar even if the process ends
      // abruptly.
      write_sidecar(options.output, sidecar.document);
    } catch (const std::exception& e) {
      std::fprintf(err, "featurize: %s\n", e.what());
      return kExitUsage;
    }
    // Set last, because finish() takes an empty name to mean that there is no sidecar.
    sidecar.table = options.output;
  }
  // Depends on the blocks alone, so the table has its header even when no image can be read.
  if (csv) write_text(out, csv_header(blocks));
  int status = 0;
  const RunPlan plan{options, sections, blocks, provenance};
  // The line has to make way for the output only when both share a terminal.
  const bool out_on_terminal = progress.shown() && is_terminal(out);
  std::vector<ImageReport> reports;
  std::size_t written = 0;
  OrderedJobs jobs;
  jobs.compute = [&](std::size_t i, std::size_t slot) {
    // No lock is needed: the slot belongs to this worker until the runner hands it to write().
    reports[slot] = report_image(options.images[i], plan);
  };
  jobs.write = [&](std::size_t, std::size_t slot) {
    write_report(own, out, reports[slot], progress, out_on_terminal);
    // Remembered for the exit status while the other images go on.
    if (reports[slot].unreadable) status = kExitUnreadableImage;
    reports[slot] = ImageReport();  // its memory goes now, not when the slot is next used
    ++written;
  };
  jobs.stop_requested = [] { return stop_signal() != 0; };
  jobs.progress = [&](std::size_t computed) { progress.update(computed); };
  // On 8 cores without --jobs this asks for 8 workers; the runner lowers the number when there are
  // fewer images.
  const std::size_t threads = options.jobs > 0 ? static_cast<std::size_t>(options.jobs) : available_cores();
  // Declared after the reports and the plan and therefore destroyed before them: its destructor
  // joins the workers while the objects they use still exist, also when run() throws.
  OrderedRunner runner(options.images.size(), threads, std::move(jobs));
  // Sized once, before run() starts a worker, so no slot moves in memory while a worker fills it.
  reports.resize(runner.window());
  if (runner.run() == RunEnd::stopped)
    end_after_signal(own, out, sidecar, progress, written, options.images.size());
  progress.clear();
  std::fflush(stdout);
  // The error flag reveals a failure of any earlier write, and closing reveals one in the last
  // flush.
  if (std::ferror(out) || std::fclose(out) != 0) {
    std::fprintf(err, "featurize: cannot write the output\n");
    return kExitUnreadableImage;
  }
  // Without --output, out is own.out and was closed just above; only a separate file leaves it
  // open.
  if (!options.output.empty()) std::fclose(own.out);
  // Comes after the table was closed without an error, so a table that could not be written in
  // full is not recorded as complete.
  sidecar.finish(true, err);
  return status;
}

}  // namespace

// Failures of a single image are reported in its document or row; what is
// left (memory running out while the run is set up or written) ends the run
// with one line and status 1, not with the runtime's abort.
int main(int argc, char** argv) {
  try {
    return run_featurize(argc, argv);
  } catch (const std::bad_alloc&) {
    // A fixed text, printed without formatting, so that reporting the shortage asks for no further
    // string memory.
    std::fputs("featurize: out of memory\n", failure_stream);
  } catch (const std::exception& e) {
    std::fprintf(failure_stream, "featurize: %s\n", e.what());
  }
  return kExitUnreadableImage;
}
