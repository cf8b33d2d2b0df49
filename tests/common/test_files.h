// Files the tests of the library, the tools and the whole programs share: a temporary folder
// of the test's own, and a file's whole content.
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

// A new folder /tmp/PREFIX-XXXXXX (mode 0700); empty when none could be made.
inline std::string MakeTempFolder(const std::string &prefix) {
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    return ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

// The file's bytes; empty when it cannot be read.
inline std::string ReadWholeFile(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}
