/*
 * Builds the JSON records that say how a table was made and writes one of them beside the table.
 * The feature set is derived from the sections' blocks and then goes into both the small
 * provenance object and the sidecar. A sidecar starts as "running" and is closed by
 * finish_sidecar, but both change it only in memory: each state that is to be seen on disk needs
 * its own write_sidecar call.
 */
#include "provenance.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "platform_path.h"
#include "sha256.h"

namespace {

constexpr const char* kNoTransform = "Empty Transform";

}  // namespace

Document feature_set_document(const std::vector<const std::vector<Block>*>& sections) {
  Document families = Document::array(), descriptors = Document::array();
  for (const std::vector<Block>* blocks : sections)
    for (const Block& b : *blocks) {
      // The path's length tells the two kinds apart. ("Empty Transform", "Haralick Texture")
      // becomes that family with an empty chain, any other transform a chain of one key; an empty
      // path makes at(0) below throw.
      if (b.json_path.size() == 2) {
        Document chain = Document::array();
        if (b.json_path[0] != kNoTransform) chain.push_back(b.json_path[0]);
        families.push_back({{"family", b.json_path[1]}, {"chain", chain}});
      } else {
        descriptors.push_back(b.json_path.at(0));
      }
    }
  return {{"families", families}, {"descriptors", descriptors}};
}

Document provenance_document(const std::string& version, const Document& feature_set) {
  return {{"version", version}, {"feature_set", feature_set}};
}

std::string utc_now() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
#ifdef _WIN32
  gmtime_s(&utc, &now);
#else
  gmtime_r(&now, &utc);
#endif
  // The text takes 20 characters and a terminating null.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// Digests are taken now, at the start of the run; a catalogue or library that cannot be read makes
// file_digest throw, and no sidecar is returned.
Document start_sidecar(const std::string& version, const Document& feature_set, std::size_t columns,
                       const std::string& catalogue_path, const std::vector<LibraryFile>& libraries) {
  Document sidecar;
  sidecar["program"] = "featurize";
  sidecar["version"] = version;
  sidecar["feature_set"] = feature_set;
  sidecar["columns"] = columns;
  sidecar["catalogue"] = {{"path", catalogue_path}, {"digest", file_digest(catalogue_path)}};
  Document files = Document::object();
  for (const LibraryFile& l : libraries) files[l.name] = {{"path", l.path}, {"digest", file_digest(l.path)}};
  sidecar["libraries"] = files;
  sidecar["started"] = utc_now();
  sidecar["finished"] = nullptr;
  sidecar["status"] = "running";
  return sidecar;
}

void finish_sidecar(Document& sidecar, bool complete) {
  sidecar["finished"] = utc_now();
  sidecar["status"] = complete ? "complete" : "stopped";
}

std::string sidecar_path(const std::string& table_path) { return table_path + ".json"; }

void write_sidecar(const std::string& table_path, const Document& sidecar) {
  // The temporary file sits in the same folder, so the rename stays within one file system.
  const std::string path = sidecar_path(table_path), tmp = path + ".tmp";
  std::FILE* f = platform::open_file(tmp, "wb");
  if (!f) throw std::runtime_error("cannot write " + tmp + ": " + std::strerror(errno));
  const std::string text = format_document(sidecar, true);
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose is tested first, so that the file is closed even after a short write; buffered bytes
  // may also fail to reach the disk only at this point.
  if (std::fclose(f) != 0 || !written) {
    platform::remove_file(tmp);
    throw std::runtime_error("cannot write " + tmp);
  }
#ifdef _WIN32
  platform::remove_file(path);  // rename does not replace a file there
#endif
  if (platform::rename_file(tmp, path) != 0) {
    platform::remove_file(tmp);
    throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
  }
}
