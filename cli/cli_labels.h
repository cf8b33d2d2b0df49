// Volume labels from the command line to the engine: the engine reads a label as 8-bit text
// in the host's ANSI code page, ISO 8859-1 (Latin-1), and each file system holds only so
// many characters of it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "cli_run.h"

enum CliLabelResult {
    CLI_LABEL_OK,
    CLI_LABEL_BAD_UTF8,
    CLI_LABEL_NOT_LATIN1, // a character the code page does not have
    CLI_LABEL_TOO_LONG,
};

// The most characters a label of the file system (the tool's code) may hold; 0 when the
// tool knows no limit.
size_t CliLabelLimit(int fsCode);

// The label in the engine's code page, checked against the file system's limit.
CliLabelResult CliLabelToAnsi(std::string_view utf8, int fsCode, std::string &ansi);

// CliLabelToAnsi with its message: false after printing why the label cannot be written.
// ansi may be the very string that holds the label.
bool CliConvertLabel(CliRun &run, std::string utf8, int fsCode, std::string &ansi);
