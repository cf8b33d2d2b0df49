/*
 * Reads suite files and expectation lists, and keeps the score of a run. A harness loads the
 * expectations into a map from case id to reason and passes that map to Record for each case.
 * Finish must come last, because it compares the map with the ids collected in Seen.
 */
#include "suite_files.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace tvtest {

std::string ReadSuiteFile(const std::filesystem::path &path, bool &ok) {
    std::ifstream in(path, std::ios::binary);
    // Tells only whether the file opened, so an empty file counts as read.
    ok = bool(in);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool ReadSuiteExpectations(const char *program, const std::filesystem::path &path, const std::set<std::string> &reasons,
                           std::map<std::string, std::string> &out) {
    bool ok;
    std::string text = ReadSuiteFile(path, ok);
    if (!ok) {
        std::fprintf(stderr, "%s: cannot read %s\n", program, path.c_str());
        return false;
    }
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        std::istringstream words(line);
        std::string id, reason;
        // Only a first word starting with "#" makes a comment, so the "#" inside an id is
        // harmless.
        if (!(words >> id) || id[0] == '#')
            continue;
        if (!(words >> reason) || !reasons.count(reason)) {
            std::fprintf(stderr, "%s:%d: unknown or missing reason code\n", path.c_str(), number);
            return false;
        }
        // A repeated id keeps its last reason. Words after the reason are ignored.
        out[id] = reason;
    }
    return true;
}

void SuiteTally::Record(const std::string &id, bool match, const std::map<std::string, std::string> &expectations,
                        const std::string &input, const std::string &expected, const std::string &got) {
    // Noted before the verdict, so a failed case also counts as seen in Finish.
    Seen.insert(id);
    auto known = expectations.find(id);
    if (match && known == expectations.end()) {
        ++Passed;
    } else if (!match && known != expectations.end()) {
        ++Skipped;
        std::printf("known %s: %s %s\n", known->second.c_str(), id.c_str(), input.c_str());
    } else {
        // Reached by an unlisted difference and by a listed case that now matches, which keeps
        // outdated entries from staying in the list.
        ++Failed;
        std::printf("FAIL %s%s\n  input:    %s\n  expected: %s\n  got:      %s\n", id.c_str(),
                    match ? " (listed as known, but passes)" : "", input.c_str(), expected.c_str(), got.c_str());
    }
}

int SuiteTally::Finish(const char *name, const std::map<std::string, std::string> &expectations) {
    for (const auto &[id, reason] : expectations) {
        if (!Seen.count(id)) {
            ++Failed;
            std::printf("FAIL %s: listed in the expectations but not in the suite\n", id.c_str());
        }
    }
    std::printf("%s: %d passed, %d failed, %d skipped\n", name, Passed, Failed, Skipped);
    return Failed ? 1 : 0;
}

} // namespace tvtest
