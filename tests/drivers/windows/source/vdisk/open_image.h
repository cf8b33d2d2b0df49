// Helpers of the writer's tests: an image opened through the host binding, the volume it holds,
// patterned bytes and file lengths.
#pragma once

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include "fixtures.h"
#include "host_file_io.h"
#include "vd_context.h"

inline ULONGLONG FileLength(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (ULONGLONG)st.st_size : 0;
}

inline Bytes Pattern(size_t length, unsigned seed) {
    Bytes b(length);
    unsigned long long state = 0x9E3779B97F4A7C15ull * (seed + 1);
    for (auto &c : b) {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        c = (unsigned char)(state >> 24);
    }
    return b;
}

// An image file opened through the host binding.
struct OpenImage {
    HostFile File;
    VdIoOps Io = {};
    VdContext *Context = nullptr;
    NTSTATUS Status = STATUS_UNSUCCESSFUL;
    // replayLog: a VHDX log left in use is replayed (VdOpenReplayingLog).
    explicit OpenImage(const std::string &path, bool replayLog = false) {
        if (!HostFileOpen(&File, path))
            return;
        Io = HostFileOps(&File);
        ULONG problem = 0;
        Status = replayLog ? VdOpenReplayingLog(&Io, nullptr, &Context, &problem)
                           : VdOpenWithBinding(&Io, nullptr, &Context, &problem);
    }
    ~OpenImage() {
        VdClose(&Context);
        HostFileClose(&File);
    }
};

// The volume of an opened image, read through the reader.
inline Bytes VolumeOf(VdContext *c) {
    Bytes v(c->Partition.Length);
    EXPECT_EQ(VdReadAt(c->Disk, c->Partition.Offset, v.data(), (ULONG)v.size()), VD_OK);
    return v;
}
