// Where featurize's values come from: the suite's version and the feature
// set in every JSON document, and beside a CSV table written with --output
// a sidecar <table>.json holding them with the catalogue's and the
// libraries' paths and digests and the run's start and end, as the Python
// package's batch table keeps one.
#pragma once

#include <string>
#include <vector>

#include "document.h"
#include "output.h"

// The feature set of featurize's blocks as the package's sidecar records
// one: {"families": [{"family": key, "chain": [transform keys]}, ...],
// "descriptors": [keys]}. A family block's JSON path is (transform, family),
// a descriptor's (key).
Document feature_set_document(const std::vector<const std::vector<Block>*>& sections);

// {"version": ..., "feature_set": ...}, for each JSON document.
Document provenance_document(const std::string& version, const Document& feature_set);

struct LibraryFile {
  std::string name;  // "_VarrowLib.so"
  std::string path;
};

// The sidecar of a table at its start ("status": "running"); `finish_sidecar`
// records the end ("complete" or "stopped").
Document start_sidecar(const std::string& version, const Document& feature_set, std::size_t columns,
                       const std::string& catalogue_path, const std::vector<LibraryFile>& libraries);
void finish_sidecar(Document& sidecar, bool complete);

std::string sidecar_path(const std::string& table_path);
// Replaces the sidecar whole (written beside it, then renamed); throws
// std::runtime_error when it cannot.
void write_sidecar(const std::string& table_path, const Document& sidecar);

// The time now, UTC, as 2027-01-05T01:02:03Z.
std::string utc_now();
