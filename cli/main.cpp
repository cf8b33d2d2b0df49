// tvcmd: one command on the engine per run.
#include <cstdio>

#include "cli_main.h"

int main(int argc, char **argv) {
    CliRun run{stdout, stderr};
    int code = CliMain(run, argc, argv);
    fflush(stdout);
    return code;
}
