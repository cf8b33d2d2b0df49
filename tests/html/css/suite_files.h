// What the css-parsing-tests harnesses share: reading a suite file whole, and the
// expectations file in which every listed case names the reason it differs.
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>

namespace tvtest {

// The file's bytes; ok is false when it cannot be read.
std::string ReadSuiteFile(const std::filesystem::path &path, bool &ok);

// "file.json#N REASON" lines into out (id to reason); "#" starts a comment, blank lines are
// ignored. A reason not in reasons, or a missing one, fails with a line naming the place.
bool ReadSuiteExpectations(const char *program, const std::filesystem::path &path, const std::set<std::string> &reasons,
                           std::map<std::string, std::string> &out);

} // namespace tvtest
