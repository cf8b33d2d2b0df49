// tvmanager: the graphical manager of the memory disks.
#include <tvwin32/transport.h>

#include "machine_starter.h"
#include "os_util.h"
#include "run_manager.h"

int main() {
    // As with the tools, the first request starts the engine's machine where none runs yet.
    tvwin32::SetMachineStarter(tvhost::StartDefaultMachine);
    return mgr::RunManager(mgr::ProcessArguments());
}
