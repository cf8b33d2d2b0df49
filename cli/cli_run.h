// The state of one tvcmd run: where results and errors go, and whether the engine
// connection has been made (at most once per run).
#pragma once

#include <cstdio>
#include <string>

struct CliRun {
    FILE *Out;
    FILE *Err;
    bool Initialised = false; // CliInitialised: set by the first successful TvapiInitialize
    // Whether a machine serves the tool; reason is then why its engine did not start, in its own
    // words (empty when it gave none).
    bool (*MachineServes)(std::string &reason) = nullptr;
};

// The words after the command word.
struct CliWords {
    int Count;
    char **Words;
};
