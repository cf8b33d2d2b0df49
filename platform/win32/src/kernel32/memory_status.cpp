// Memory figures of the host, as the system's memory manager would give them.
#include <cstdio>
#include <cstring>

#include "errhandlingapi.h"
#include "sysinfoapi.h"
#include "winerror.h"

namespace {

// The "Name:   N kB" lines of /proc/meminfo this call needs, in bytes.
struct HostMemory {
    ULONGLONG Total = 0, Available = 0, SwapTotal = 0, SwapFree = 0;
};

// Succeeds only when all four fields were found and the total is not zero, because the caller
// divides by it. Without that, the structure may be only partly filled.
bool ReadHostMemory(HostMemory *memory) {
    std::FILE *file = std::fopen("/proc/meminfo", "re");
    if (!file)
        return false;
    char line[256];
    int found = 0;
    while (std::fgets(line, sizeof(line), file)) {
        char name[64];
        unsigned long long kib = 0;
        // The width 63 leaves room for the terminator in name. Lines of any other shape are
        // skipped.
        if (std::sscanf(line, "%63[^:]: %llu kB", name, &kib) != 2)
            continue;
        struct {
            const char *Name;
            ULONGLONG *Value;
        } fields[] = {{"MemTotal", &memory->Total},
                      {"MemAvailable", &memory->Available},
                      {"SwapTotal", &memory->SwapTotal},
                      {"SwapFree", &memory->SwapFree}};
        for (auto &field : fields)
            if (std::strcmp(name, field.Name) == 0) {
                *field.Value = kib * 1024;
                found++;
            }
    }
    std::fclose(file);
    return found == 4 && memory->Total != 0;
}

} // namespace

extern "C" BOOL GlobalMemoryStatusEx(LPMEMORYSTATUSEX lpBuffer) {
    // The caller must set dwLength before the call; a different size is refused before anything is
    // written.
    if (!lpBuffer || lpBuffer->dwLength != sizeof(MEMORYSTATUSEX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    HostMemory memory;
    if (!ReadHostMemory(&memory)) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    lpBuffer->ullTotalPhys = memory.Total;
    // Capped at the total, so the load below cannot fall under zero and wrap around as an unsigned
    // number.
    lpBuffer->ullAvailPhys = memory.Available < memory.Total ? memory.Available : memory.Total;
    // With 16 GiB in total and 4 GiB available, 4 * 100 / 16 is 25, so the load is 75 percent.
    lpBuffer->dwMemoryLoad = (DWORD)(100 - lpBuffer->ullAvailPhys * 100 / memory.Total);
    // The page file figures are physical memory plus swap, not swap alone.
    lpBuffer->ullTotalPageFile = memory.Total + memory.SwapTotal;
    lpBuffer->ullAvailPageFile = lpBuffer->ullAvailPhys + memory.SwapFree;
    // A 64-bit process's user address space (128 TiB), all of it counted free.
    lpBuffer->ullTotalVirtual = 0x7FFFFFFE0000ull;
    lpBuffer->ullAvailVirtual = lpBuffer->ullTotalVirtual;
    lpBuffer->ullAvailExtendedVirtual = 0;
    return TRUE;
}
