// A two-call read whose answer grows in between. tvapi reaches DeviceIoControl through the
// dynamic linker, and a definition in this program comes before the system's: it passes
// every call on and, once armed, lets another process add a volume right after the size
// call of the volume list.
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>

#include <windows.h>

#include "client.h"
#include "protocol/control_codes.h"
#include "tvapi.h"

extern char **environ;

namespace {

const char *GrowWith = nullptr; // tvcmd, while armed
const char *GrowLetter = nullptr;

void AddVolumeElsewhere() {
    char create[] = "create", size[] = "--size", mb[] = "64M", fsOption[] = "--fs", fs[] = "exfat",
         letterOption[] = "--letter";
    char *argv[] = {const_cast<char *>(GrowWith),   create, size, mb, fsOption, fs, letterOption,
                    const_cast<char *>(GrowLetter), nullptr};
    // Its own output would mix with this program's.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int status = 0;
    if (posix_spawn(&pid, GrowWith, &actions, nullptr, argv, environ) == 0)
        waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    std::printf("added elsewhere: exit %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

} // namespace

extern "C" BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                                LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                                LPOVERLAPPED lpOverlapped) {
    using Real = BOOL (*)(HANDLE, DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
    static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "DeviceIoControl"));
    BOOL ok = real(hDevice, dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer, nOutBufferSize, lpBytesReturned,
                   lpOverlapped);
    if (GrowWith && ok && dwIoControlCode == IOCTL_TV_ENUM_VOLUMES && nOutBufferSize == 0) {
        DWORD error = GetLastError();
        AddVolumeElsewhere();
        GrowWith = nullptr;
        SetLastError(error);
    }
    return ok;
}

int RunGrowth(const char *tvcmd, const char *letter) {
    if (!TvapiInitialize([](TvVolumeHandle, ULONG) -> ULONG { return 0; })) {
        std::printf("cannot initialise tvapi (err %lu)\n", (unsigned long)TvapiGetErrorCode());
        return 1;
    }
    ULONG count = 0;
    TvVolumeHandle *handles = nullptr;
    GrowWith = tvcmd;
    GrowLetter = letter;
    BOOL8 ok = TvapiGetVolumes(&count, &handles);
    std::printf("grown list: %s, error %lu, list %s\n", ok ? "TRUE" : "FALSE", (unsigned long)TvapiGetErrorCode(),
                handles ? "given" : "none");
    TvapiFree((PVOID *)&handles);
    ok = TvapiGetVolumes(&count, &handles);
    std::printf("next list: %s, %lu volumes\n", ok ? "TRUE" : "FALSE", (unsigned long)count);
    TvapiFree((PVOID *)&handles);
    return 0;
}
