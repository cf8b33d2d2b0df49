// Runs this test program again for one of its disabled tests: the side of a window test that
// needs a process of its own (another display, scale or font set, or a role to play).
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace tvui::testing {

// The child's environment is the caller's with the NAME=value entries of set put in place and
// the variables named in drop left out. Answers the child's exit status, or -1 when it could not
// start or did not exit.
inline int RunDisabledTest(const std::string &test, std::vector<std::string> set,
                           const std::vector<std::string> &drop = {}) {
    std::vector<std::string> names = drop;
    for (const std::string &entry : set)
        names.push_back(entry.substr(0, entry.find('=')));
    const auto named = [](const char *entry, const std::string &name) {
        return std::strncmp(entry, name.c_str(), name.size()) == 0 && entry[name.size()] == '=';
    };
    std::vector<char *> env;
    for (char **e = environ; *e; ++e)
        if (std::none_of(names.begin(), names.end(), [&](const std::string &name) { return named(*e, name); }))
            env.push_back(*e);
    for (std::string &entry : set)
        env.push_back(entry.data());
    env.push_back(nullptr);
    std::string filter = "--gtest_filter=" + test;
    char self[] = "/proc/self/exe", disabled[] = "--gtest_also_run_disabled_tests";
    char *argv[] = {self, filter.data(), disabled, nullptr};
    pid_t pid;
    if (posix_spawn(&pid, self, nullptr, nullptr, argv, env.data()) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace tvui::testing
