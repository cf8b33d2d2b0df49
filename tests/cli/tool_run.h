// Runs tvcmd's entry in the test process with its output captured.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "cli_main.h"
#include "cli_run.h"

struct ToolResult {
    int Code;
    std::string Out;
    std::string Err;
};

// Returns all that was written and closes the file, so it works once per stream. The rewind is
// needed because writing leaves the position at the end.
inline std::string ReadBack(FILE *file) {
    std::string text;
    fflush(file);
    rewind(file);
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, n);
    fclose(file);
    return text;
}

// Captured streams for the helpers that print.
struct CapturedRun {
    // tmpfile gives streams that can be written and then read back, and that vanish when closed.
    CliRun Run{tmpfile(), tmpfile()};
    std::string Out() { return ReadBack(Run.Out); }
    std::string Err() { return ReadBack(Run.Err); }
};

// The result points into both vectors, so they must outlive it. The closing null isn't counted, as
// with argv.
inline CliWords WordsOf(std::vector<std::string> &words, std::vector<char *> &pointers) {
    pointers.clear();
    for (std::string &word : words)
        pointers.push_back(word.data());
    pointers.push_back(nullptr);
    return CliWords{(int)words.size(), pointers.data()};
}

inline ToolResult RunTool(std::vector<std::string> args) {
    args.insert(args.begin(), "tvcmd");
    std::vector<char *> argv;
    // Only argv is wanted here; its count includes the "tvcmd" put in front.
    WordsOf(args, argv);
    CliRun run{tmpfile(), tmpfile()};
    int code = CliMain(run, (int)args.size(), argv.data());
    ToolResult result{code, ReadBack(run.Out), ReadBack(run.Err)};
    return result;
}
