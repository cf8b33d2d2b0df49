// What a conformance harness does when the folder of its outside suite is not there. Outside this
// project's CI the suites are optional: the harness says where it looked and how to provide the
// suite, and exits with the code its CTest test counts as a skip. Under CI=true a missing suite
// fails the run instead.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

namespace tvtest {

// Empty when the folder exists (whatever it holds); otherwise the code main returns.
inline std::optional<int> MissingSuiteExitCode(const char *program, const std::filesystem::path &folder) {
    std::error_code ec;
    if (std::filesystem::status(folder, ec).type() != std::filesystem::file_type::not_found)
        return std::nullopt;
    const char *ci = std::getenv("CI");
    bool required = ci && std::strcmp(ci, "true") == 0;
    std::fprintf(stderr,
                 "%s: the suite folder %s is missing; %s\n"
                 "%s: provide it as testdata/ in TV_SHARED_DIR (by default ../shared beside the "
                 "checkout), or configure with -DTV_SHARED_DIR=FOLDER naming a folder that holds testdata/\n",
                 program, folder.c_str(), required ? "failing (CI=true)" : "skipped", program);
    return required ? 2 : TV_SUITE_SKIP_CODE;
}

} // namespace tvtest
