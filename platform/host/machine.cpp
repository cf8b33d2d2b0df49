#include "machine.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "device_files.h"
#include "log.h"
#include "machine_context.h"
#include "machine_lock.h"
#include "nt/io.h"
#include "nt/kernel.h"
#include "services.h"
#include "socket_server.h"
#include "stale_mounts.h"
#include "state_folder.h"

namespace tvhost {
namespace {

// Sends standard output and error to the folder's host.log; the descriptor they had before
// (the starting tool's pipe), kept open, or -1.
int LogToFolder(const std::string &folder) {
    int log = ::open((folder + "/host.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (log < 0) {
        TVHOST_LOG("cannot open %s/host.log: %s", folder.c_str(), std::strerror(errno));
        return -1;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    int starter = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
    ::dup2(log, 1);
    ::dup2(log, 2);
    ::close(log);
    return starter;
}

} // namespace

constexpr int DyingMachineWaitMs = 10000;

int RunMachine(const MachineOptions &options, bool *restart) {
    if (restart != nullptr)
        *restart = false;
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, MachineRestartSignal);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN); // a client that went away is a failed write, not our end

    if (!EnsureStateFolder(options.StateFolder)) {
        TVHOST_LOG("cannot use state folder %s: %s", options.StateFolder.c_str(), std::strerror(errno));
        return 1;
    }
    // From here the folder is named by its path without links, the one that was checked.
    std::string folder;
    if (std::string problem = StateFolderProblem(options.StateFolder, &folder); !problem.empty()) {
        TVHOST_LOG("refusing state folder %s: %s", options.StateFolder.c_str(), problem.c_str());
        return 1;
    }
    // A dying machine lets go of the lock once its connections are aborted.
    bool dying = AbortDeadMachineMounts(folder) > 0;
    MachineLock lock;
    MachineLock::Result locked = lock.Acquire(folder);
    for (int wait = 0; dying && locked == MachineLock::Result::Busy && wait < DyingMachineWaitMs; wait += 20) {
        ::usleep(20000);
        locked = lock.Acquire(folder);
    }
    switch (locked) {
    case MachineLock::Result::Busy:
        TVHOST_LOG("a machine already runs for %s", folder.c_str());
        return 0;
    case MachineLock::Result::Failed:
        TVHOST_LOG("cannot lock %s: %s", folder.c_str(), std::strerror(errno));
        return 1;
    case MachineLock::Result::Acquired:
        break;
    }
    // The folder is this machine's: what follows is logged there, and the tool that started
    // it hears only that it serves or ended.
    int starter = options.ReportToStarter ? LogToFolder(folder) : -1;
    MachineContext machine;
    machine.MachineUser = ::geteuid();
    if (!lock.WritePidFile()) {
        TVHOST_LOG("cannot write %s: %s", PidFilePath(folder).c_str(), std::strerror(errno));
        return 1;
    }
    tvnt::BootOptions boot;
    boot.StateFolder = folder;
    boot.ClockRate = options.ClockRate;
    NTSTATUS status = tvnt::Boot(boot);
    if (!NT_SUCCESS(status)) {
        TVHOST_LOG("kernel boot failed: 0x%08X", (unsigned)status);
        lock.RemovePidFile();
        return 1;
    }
    TVHOST_LOG("booted from %s", folder.c_str());
    // Drives before the services: the engine's auto volumes come up with their folders.
    tvnt::DriveFolders drives{folder + "/devices", folder + "/drives"};
    tvnt::ClearDriveMounts(drives);
    DeviceFiles deviceFiles;
    if (deviceFiles.Start(drives.Devices))
        tvnt::EnableDrives(drives);
    else
        TVHOST_LOG("drives are off: volumes get no folder in %s", drives.Drives.c_str());
    status = RecordPackagedServices(options.ModuleFolder);
    if (!NT_SUCCESS(status))
        TVHOST_LOG("cannot record the services: 0x%08X", (unsigned)status);
    ServiceManager services(options.ModuleFolder);
    machine.Services = &services;
    services.StartRecorded();

    int code = 0;
    {
        SocketServer server(&machine);
        if (server.Start(SocketFilePath(folder))) {
            TVHOST_LOG("serving %s", SocketFilePath(folder).c_str());
            if (starter >= 0)
                ::close(starter);
            int received = 0;
            // The restart signal counts only when a client asked for the restart.
            while (sigwait(&signals, &received) != 0 ||
                   (received == MachineRestartSignal && !machine.RestartRequested)) {
            }
            if (received == MachineRestartSignal) {
                TVHOST_LOG("restarting: shutting down");
                if (restart != nullptr)
                    *restart = true;
            } else {
                TVHOST_LOG("signal %d: shutting down", received);
            }
        } else {
            TVHOST_LOG("cannot serve %s: %s", SocketFilePath(folder).c_str(), std::strerror(errno));
            code = 1;
        }
        // Clients go first: their handles close before the drivers hear of the shutdown.
        server.Stop();
    }
    // Every drive writes out and unmounts before the engine saves what it must; the device
    // files go then, while the drivers whose devices they held are loaded.
    tvnt::UnmountAllDrives();
    deviceFiles.Stop();
    tvnt::IoRunSystemShutdown();
    services.UnloadAll();
    SIZE_T leaked = tvnt::Shutdown();
    if (leaked != 0)
        TVHOST_LOG("%zu pool blocks still allocated at shutdown", (size_t)leaked);
    lock.RemovePidFile();
    TVHOST_LOG("stopped");
    return code;
}

} // namespace tvhost
