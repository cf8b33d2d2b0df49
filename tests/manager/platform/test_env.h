// An environment variable set for one test and put back after it.
#pragma once

#include <cstdlib>
#include <string>

namespace mgr::testing {

struct TEnv {
    TEnv(const char *name, const std::string &value) : Name(name) {
        const char *old = std::getenv(name);
        Had = old != nullptr;
        Old = old ? old : "";
        ::setenv(name, value.c_str(), 1);
    }
    ~TEnv() {
        if (Had)
            ::setenv(Name, Old.c_str(), 1);
        else
            ::unsetenv(Name);
    }
    TEnv(const TEnv &) = delete;
    TEnv &operator=(const TEnv &) = delete;
    const char *Name;
    bool Had;
    std::string Old;
};

} // namespace mgr::testing
