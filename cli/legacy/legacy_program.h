// The front-end's run: the words built, the deprecation line, the control tool run from this
// program's folder, and its exit code passed on.
#pragma once

#include <string>
#include <vector>

namespace tvlegacy {

// The control tool, found beside this program.
extern const char ControlToolName[];

void WriteErrorLine(const std::string &text);

// Runs folder + ControlToolName with the words: its exit code, or 1 with "Error: PATH not
// found" when there is no such file.
int RunControlTool(const std::string &folder, const std::vector<std::string> &words);

// The whole program for these parameters (argv without the program's own name).
int LegacyMain(const std::vector<std::string> &parameters);

} // namespace tvlegacy
