// The option grammar every command shares: "--name=value" or "--name value" (the second
// only when a word follows), flags written exactly, later values winning. Values longer
// than their limit are refused rather than cut, so that a path never turns into another.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "cli_run.h"

// Limits of a letter word or label, and of a path or any other value, in bytes.
constexpr size_t CLI_MAX_NAME_BYTES = 63;
constexpr size_t CLI_MAX_VALUE_BYTES = 255;

enum CliOptionKind { CLI_OPTION_VALUE, CLI_OPTION_FLAG };

struct CliOptionSpec {
    const char *Name;
    CliOptionKind Kind;
    int Id;
    size_t MaxLength; // of the value
};

enum CliOptionResult { CLI_OPTION_FOUND, CLI_OPTION_END, CLI_OPTION_FAILED };

class CliOptionReader {
public:
    template <size_t N>
    CliOptionReader(CliRun &run, CliWords words, int first, const CliOptionSpec (&specs)[N])
        : run_(run), words_(words), next_(first), specs_(specs), specCount_(N) {}

    // The next option and its value (empty for a flag). FAILED means the message (unknown
    // option with the usage, a value left out or too long) was printed and the command exits 1.
    CliOptionResult Next(int &id, std::string &value);

private:
    CliRun &run_;
    CliWords words_;
    int next_;
    const CliOptionSpec *specs_;
    size_t specCount_;
};

// A positional word checked against its limit; prints "<what> is too long" when it is not.
bool CliCheckLength(CliRun &run, std::string_view word, size_t maxLength, const char *what);

// "tvcmd: unknown option: WORD" and the usage, on standard error.
void CliUnknownOption(CliRun &run, const char *word);
