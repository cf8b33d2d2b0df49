/*
 * Turns the list into a map from key to code, looks codes up by key, and after a run prints the
 * listed keys that never got into the met set.
 */
#include "conformance_expectations.h"

#include <cstdio>
#include <fstream>

namespace tvtest {

bool ConformanceExpectations::Read(const std::string &path) {
    std::ifstream in(path);
    if (!in)
        return false;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        size_t space = line.find(' ');
        if (space == std::string::npos)
            continue;
        // Without a note find gives npos, and the length, still huge, takes the rest of the line.
        // "F a:3 // x" gives 5 - 1 - 1 = 3 characters, "a:3".
        std::string key = line.substr(space + 1, line.find(" //") - space - 1);
        while (!key.empty() && key.back() == ' ')
            key.pop_back();
        codes_[key] = line.substr(0, space);
    }
    return true;
}

const std::string *ConformanceExpectations::Code(const std::string &key) const {
    auto it = codes_.find(key);
    return it == codes_.end() ? nullptr : &it->second;
}

int ConformanceExpectations::ReportUnmet() const {
    int unmet = 0;
    for (const auto &[key, code] : codes_)
        if (!met_.count(key)) {
            std::printf("UNKNOWN EXPECTATION %s %s\n", code.c_str(), key.c_str());
            ++unmet;
        }
    return unmet;
}

} // namespace tvtest
