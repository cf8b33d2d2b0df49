// tvcmd: one command on the engine per run.
#include <cstdio>

#include <tvwin32/transport.h>

#include "cli_main.h"
#include "machine_starter.h"

int main(int argc, char **argv) {
    // Where the engine's machine is not running yet, the first request starts it, as the
    // service manager would have started the drivers at boot.
    tvwin32::SetMachineStarter(tvhost::StartDefaultMachine);
    CliRun run{stdout, stderr};
    run.MachineServes = tvhost::DefaultMachineServes;
    int code = CliMain(run, argc, argv);
    fflush(stdout);
    return code;
}
