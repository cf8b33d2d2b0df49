// The machine's log: one line per event on stderr (host.log when started by a tool).
#pragma once

#include <cstdio>

#define TVHOST_LOG(...)                                                                                                \
    do {                                                                                                               \
        std::fprintf(stderr, "tellvane-host: " __VA_ARGS__);                                                           \
        std::fputc('\n', stderr);                                                                                      \
        std::fflush(stderr);                                                                                           \
    } while (0)
