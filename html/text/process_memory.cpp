/*
 * Takes the second field of /proc/self/statm, the count of resident pages, times the page size; a
 * failed open, read or parse gives 0.
 */
#include "process_memory.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace zendra {

uint64_t ResidentBytes() {
    const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[128] = {};
    const ssize_t length = read(fd, text, sizeof text - 1);
    close(fd);
    unsigned long long size = 0, resident = 0;
    if (length <= 0 || std::sscanf(text, "%llu %llu", &size, &resident) != 2)
        return 0;
    return uint64_t(resident) * uint64_t(sysconf(_SC_PAGESIZE));
}

} // namespace zendra
