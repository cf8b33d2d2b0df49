#include "suite_files.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace tvtest {

std::string ReadSuiteFile(const std::filesystem::path &path, bool &ok) {
    std::ifstream in(path, std::ios::binary);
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
        if (!(words >> id) || id[0] == '#')
            continue;
        if (!(words >> reason) || !reasons.count(reason)) {
            std::fprintf(stderr, "%s:%d: unknown or missing reason code\n", path.c_str(), number);
            return false;
        }
        out[id] = reason;
    }
    return true;
}

} // namespace tvtest
