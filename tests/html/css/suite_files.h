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

// Counts the cases of a run against the expectations: a match that is not listed passes, a
// listed difference is skipped, anything else fails and is printed.
class SuiteTally {
public:
    void Record(const std::string &id, bool match, const std::map<std::string, std::string> &expectations,
                const std::string &input, const std::string &expected, const std::string &got);
    // Fails every listed case that was not seen, prints "NAME: P passed, F failed, S skipped" and
    // returns the exit code of the run.
    int Finish(const char *name, const std::map<std::string, std::string> &expectations);

private:
    int Passed = 0, Failed = 0, Skipped = 0;
    std::set<std::string> Seen;
};

} // namespace tvtest
