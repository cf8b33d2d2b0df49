// Whole style sheets into the engine's sheet objects, against postcss and lightningcss parsing the
// same files under Node in the same run.
#pragma once

#include <filesystem>

// Prints the figures; false when the packages or Node cannot be had.
bool ReportSheetFigures(const std::filesystem::path &nodeDir, const std::filesystem::path &nodeScript);
