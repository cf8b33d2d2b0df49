// The documentation HTML corpus the HTML benchmarks read: every regular .html file under a folder
// (/usr/share/doc by default), each bench choosing which of them to take and in what order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct TDocFile {
    uintmax_t Size;
    std::filesystem::path Path;
};

// Every regular .html file below folder, in walk order; the walk stops at the first error.
std::vector<TDocFile> ListHtmlFiles(const std::filesystem::path &folder);

// The whole content of path; empty where it cannot be read.
std::string ReadWholeFile(const std::filesystem::path &path);
