#include "catalogue.h"

#include <fstream>
#include <nlohmann/json.hpp>

#include "platform_path.h"

namespace {

using Json = nlohmann::json;

std::string in_quotes(const std::string& key) { return "\"" + key + "\""; }

CatalogueEntry read_entry(const Json& e) {
  CatalogueEntry entry;
  entry.key = e.at("key").get<std::string>();
  entry.label = e.at("label").get<std::string>();
  entry.input = e.at("input").get<std::string>();
  entry.export_name = e.value("export", std::string());
  entry.count = e.at("count").get<int>();
  entry.names = e.at("names").get<std::vector<std::string>>();
  entry.values_per_colour = e.value("values_per_colour", 0);
  entry.max_colours = e.value("max_colours", 0);
  if (entry.count < 0 || entry.names.size() != static_cast<std::size_t>(entry.count))
    throw CatalogueError(in_quotes(entry.key) + " has " + std::to_string(entry.names.size()) + " names for " +
                         std::to_string(entry.count) + " values");
  return entry;
}

CatalogueLibrary read_library(const Json& l) {
  CatalogueLibrary library;
  library.name = l.at("library").get<std::string>();
  for (const Json& t : l.value("transforms", Json::array()))
    library.transforms.push_back(
        {t.at("key").get<std::string>(), t.at("label").get<std::string>(), t.at("input").get<std::string>()});
  for (const Json& e : l.at("entries")) library.entries.push_back(read_entry(e));
  return library;
}

}  // namespace

Catalogue Catalogue::load(const std::string& path) {
  std::ifstream in(platform::filesystem_path(path), std::ios::binary);
  if (!in) throw CatalogueError("cannot read the feature catalogue " + path);
  Catalogue catalogue;
  catalogue.path_ = path;
  try {
    const Json document = Json::parse(in);
    for (const Json& l : document.at("libraries")) catalogue.libraries_.push_back(read_library(l));
  } catch (const Json::exception& e) {
    throw CatalogueError(path + " is not a feature catalogue: " + e.what());
  } catch (const CatalogueError& e) {
    throw CatalogueError(path + ": " + e.what());
  }
  return catalogue;
}

const CatalogueLibrary& Catalogue::library(const std::string& name) const {
  for (const CatalogueLibrary& l : libraries_)
    if (l.name == name) return l;
  throw CatalogueError(path_ + " does not list the library " + name);
}

const CatalogueEntry& Catalogue::entry(const std::string& library_name, const std::string& key) const {
  for (const CatalogueEntry& e : library(library_name).entries)
    if (e.key == key) return e;
  throw CatalogueError(path_ + " does not list " + in_quotes(key) + " of " + library_name);
}

CatalogueError count_mismatch(const Catalogue& catalogue, const std::string& library_name,
                              const CatalogueEntry& entry, int library_count) {
  return CatalogueError(catalogue.path() + " gives " + in_quotes(entry.key) + " " +
                        std::to_string(entry.count) + " values, " + library_name + " writes " +
                        std::to_string(library_count) + ": the catalogue and the library do not match");
}
