// A file of the host opened for reading through the platform's file calls, so that both
// Windows paths ("C:\...") and the host's own paths work as everywhere else in the system.
#pragma once

#include <cstdint>
#include <string>

#include <windows.h>

namespace mgr {

class THostFile {
public:
    // Read-only, others may read and write; Opened() tells whether it worked.
    explicit THostFile(const std::string &path);
    ~THostFile();
    THostFile(const THostFile &) = delete;
    THostFile &operator=(const THostFile &) = delete;

    bool Opened() const { return Handle != INVALID_HANDLE_VALUE; }
    // -1 when the size cannot be read.
    int64_t Size() const;
    // The number of bytes read at offset; -1 on a failure.
    int64_t ReadAt(uint64_t offset, void *buffer, uint32_t length) const;

private:
    HANDLE Handle = INVALID_HANDLE_VALUE;
};

bool HostFileExists(const std::string &path);

} // namespace mgr
