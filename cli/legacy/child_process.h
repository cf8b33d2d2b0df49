// Running a program as a child process with an argument vector (each word one argument,
// nothing re-quoted) and waiting for its end.
#pragma once

#include <string>
#include <vector>

namespace tvlegacy {

// The folder of this program's own executable, with its trailing "/".
std::string OwnFolder();

// Runs program with the words and returns its exit code. Throws std::runtime_error with the
// system's message when it cannot be started, and when it ended by a signal.
int RunAndWait(const std::string &program, const std::vector<std::string> &words);

} // namespace tvlegacy
