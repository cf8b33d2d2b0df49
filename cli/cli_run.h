// The state of one tvcmd run: where results and errors go, and whether the engine
// connection has been made (at most once per run).
#pragma once

#include <cstdio>

struct CliRun {
    FILE *Out;
    FILE *Err;
    bool Initialised = false; // CliInitialised: set by the first successful TvapiInitialize
};

// The words after the command word.
struct CliWords {
    int Count;
    char **Words;
};
