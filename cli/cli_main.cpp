/*
 * Looks the command word up in a fixed table and returns its handler's result as the exit code.
 * The handler gets only the words after the command, so its word 0 is its own first argument. The
 * usage goes to run.Err even when help was asked for, but only then with exit code 0.
 */
#include "cli_main.h"

#include <cstdio>
#include <cstring>

#include "cli_usage.h"
#include "commands.h"

namespace {

struct CliCommand {
    const char *Name;
    int (*Handler)(CliRun &run, CliWords words);
};

// Matched exactly and case-sensitively.
constexpr CliCommand kCommands[] = {
    {"create", CmdCreate},
    {"destroy", CmdDestroy},
    {"list", CmdList},
    {"status", CmdStatus},
    {"save", CmdSave},
    {"load", CmdLoad},
    {"save-all", CmdSaveAll},
    {"resize", CmdResizeVolume},
    {"resize-image", CmdResizeImage},
    {"get-settings", CmdGetSettings},
    {"set-settings", CmdSetSettings},
    {"create-image", CmdCreateImage},
    {"mount-image", CmdMountImage},
    {"unmount-image", CmdUnmountImage},
};

} // namespace

int CliMain(CliRun &run, int argc, char **argv) {
    if (argc < 2) {
        CliPrintUsage(run.Err);
        return 1;
    }
    const char *command = argv[1];
    // For "tvcmd save R: --to=x" argc is 4, so Count is 2 and Words[0] is "R:".
    CliWords words = {argc - 2, argv + 2};
    for (const CliCommand &entry : kCommands)
        if (strcmp(command, entry.Name) == 0)
            return entry.Handler(run, words);
    if (strcmp(command, "-h") == 0 || strcmp(command, "--help") == 0) {
        CliPrintUsage(run.Err);
        return 0;
    }
    fprintf(run.Err, "tvcmd: unknown command: %s\n", command);
    CliPrintUsage(run.Err);
    return 1;
}
