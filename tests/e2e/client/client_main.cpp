/*
 * Picks a subcommand by its name together with its number of arguments and returns the chosen
 * function's result as the exit code. The tests run from top to bottom and the first match wins. A
 * known name with the wrong number of arguments matches nothing and ends at the usage text on
 * stderr with code 2, except for the names handed to RunTvapiCall, which checks the counts itself.
 */
#include <cstdio>
#include <cstring>

#include "client.h"

int main(int argc, char **argv) {
    if (argc == 2 && std::strcmp(argv[1], "events") == 0)
        return RunEvents();
    if (argc == 4 && std::strcmp(argv[1], "grow") == 0)
        return RunGrowth(argv[2], argv[3]);
    if (argc == 3 && std::strcmp(argv[1], "create-local") == 0)
        return RunCreateSessionLocal(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "add-auto") == 0)
        return RunAddAutoVolume(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "save-at-shutdown") == 0)
        return RunSaveAtShutdown(argv[2]);
    if (argc == 5 && std::strcmp(argv[1], "autoflush") == 0)
        return RunAutoflush(argv[2], argv[3], argv[4]);
    if (argc == 4 && std::strcmp(argv[1], "save") == 0)
        return RunSave(argv[2], argv[3]);
    // Without a cluster exponent "0" is passed, which RunFormat takes as the default cluster size.
    if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "format") == 0)
        return RunFormat(argv[2], argv[3], argc == 5 ? argv[4] : "0");
    if (argc == 2 && std::strcmp(argv[1], "create-unlettered") == 0)
        return RunCreateUnlettered();
    if (argc >= 2 && (std::strncmp(argv[1], "auto-", 5) == 0 || std::strcmp(argv[1], "install") == 0 ||
                      std::strcmp(argv[1], "uninstall") == 0 || std::strcmp(argv[1], "start-engine") == 0 ||
                      std::strcmp(argv[1], "reboot") == 0 || std::strcmp(argv[1], "unlink") == 0))
        return RunTvapiCall(argc, argv);
    // Shifted by one so that "frames" stands in argv[0] and the tvcmd words start at argv[1]:
    // "frames list" arrives as argc 2.
    if (argc >= 3 && std::strcmp(argv[1], "frames") == 0)
        return RunCountedTvcmd(argc - 1, argv + 1);
    std::fprintf(stderr, "usage: e2e_client events | grow TVCMD LETTER | create-local LETTER | add-auto LETTER | "
                         "save-at-shutdown LETTER | autoflush LETTER PERIOD FLAGS | save LETTER FLAGS | "
                         "format LETTER ntfs|exfat [CLUSTER-EXPONENT] | create-unlettered | unlink LETTER | reboot | "
                         "frames TVCMD-WORD...\n");
    return 2;
}
