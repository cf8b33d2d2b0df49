// How many machines run for a state folder: processes whose command line is exactly the
// machine program and the folder, as a test or a tool starts it.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

inline int CountMachines(const std::string &program, const std::string &folder) {
    const std::string wanted = program + '\0' + folder + '\0';
    const std::string started = program + '\0' + "--report-to-starter" + '\0' + folder + '\0';
    int machines = 0;
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator("/proc", ec)) {
        std::string text;
        try {
            std::ifstream cmdline(entry.path() / "cmdline");
            text.assign(std::istreambuf_iterator<char>(cmdline), std::istreambuf_iterator<char>());
        } catch (const std::ios_base::failure &) {
            continue; // the process ended while we read it
        }
        if (text == wanted || text == started)
            ++machines;
    }
    return machines;
}
