/*
 * Supplies the grid interface's destructor and a default that discards level sizes.
 */
#include "wavelet/DataGrid.h"

DataGrid::~DataGrid() = default;

void DataGrid::set_level_sizes(const std::vector<LevelSize>&) {}
