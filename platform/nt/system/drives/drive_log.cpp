/*
 * Filters a driver's error output by line: a detached thread reads the pipe, joins split lines and
 * copies to descriptor 2 those that start with no known prefix.
 */
#include "system/drives/drive_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace tvnt::drives {
namespace {

constexpr std::string_view ChatterPrefixes[] = {
    "Version ",    "Mounted ", "Cmdline options: ", "Mount options: ", "Global ownership and permissions enforced",
    "Unmounting ",
};

void WriteAll(int fd, std::string_view text) {
    // A write may take only part of the text, so the rest is tried again; an error drops it.
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0)
            return;
        text.remove_prefix((size_t)n);
    }
}

void Relay(int from) {
    std::string pending;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n <= 0)
            break;
        pending.append(buffer, (size_t)n);
        size_t start = 0;
        for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
            std::string_view line(pending.data() + start, end + 1 - start);
            if (!IsMountChatter(line))
                WriteAll(2, line);
        }
        // A read can end inside a line: "ab\ncd" passes on "ab\n" and keeps "cd" for the next read
        // to complete.
        pending.erase(0, start);
    }
    if (!pending.empty() && !IsMountChatter(pending))
        WriteAll(2, pending + "\n");
    ::close(from);
}

} // namespace

bool IsMountChatter(std::string_view line) {
    for (std::string_view prefix : ChatterPrefixes)
        if (line.substr(0, prefix.size()) == prefix)
            return true;
    return false;
}

int DriveErrorStream() {
    if (const char *wanted = std::getenv("TELLVANE_DRIVE_LOG"); wanted != nullptr && std::strcmp(wanted, "all") == 0)
        return -1;
    int fds[2];
    // Close-on-exec keeps stray copies of the write end out of other programs, which would hold
    // off the end of file that ends Relay.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    std::thread(Relay, fds[0]).detach();
    return fds[1];
}

} // namespace tvnt::drives
