/*
 * Turns the old parameters into words for the control tool, prints the deprecation line and runs
 * the tool from this program's own folder; a std::exception on the way becomes an error line and
 * exit code 1.
 */
#include "legacy_program.h"

#include <cstdio>
#include <exception>
#include <sys/stat.h>

#include "child_process.h"
#include "legacy_arguments.h"

namespace tvlegacy {

const char ControlToolName[] = "tvcmd";

void WriteErrorLine(const std::string &text) {
    std::fprintf(stderr, "%s\n", text.c_str());
}

int RunControlTool(const std::string &folder, const std::vector<std::string> &words) {
    // Plain concatenation, so folder must already end in a separator.
    std::string path = folder + ControlToolName;
    struct stat facts {};
    if (::stat(path.c_str(), &facts) != 0 || !S_ISREG(facts.st_mode)) {
        WriteErrorLine("Error: " + path + " not found");
        return 1;
    }
    return RunAndWait(path, words);
}

int LegacyMain(const std::vector<std::string> &parameters) {
    std::vector<std::string> words;
    try {
        // With no parameters nothing is parsed and the tool runs with an empty word list;
        // otherwise a command must have been seen.
        if (!parameters.empty()) {
            bool seen = false;
            BuildToolArguments(parameters, words, seen);
            if (!seen)
                throw EArgError("no /add or /del command given");
        }
        WriteErrorLine("This CLI is deprecated. Use tvcmd -- same grammar as Linux/macOS.");
        return RunControlTool(OwnFolder(), words);
    } catch (const std::exception &error) {
        WriteErrorLine(std::string("Error: ") + error.what());
        return 1;
    }
}

} // namespace tvlegacy
