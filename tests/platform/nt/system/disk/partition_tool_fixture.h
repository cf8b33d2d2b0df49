// Disk images made by the partitioning tools (sfdisk, sgdisk), and the tools' own reading of
// an image, for the partition manager's tests.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <ntddk.h>

namespace partition_tools {

// A file of size bytes after command ran on it (the command ends with the file's path). Each
// command runs once: the images are kept for the cases that change them.
inline std::vector<UCHAR> ImageByTool(const std::string &command, size_t size) {
    static std::map<std::pair<std::string, size_t>, std::vector<UCHAR>> made;
    if (auto it = made.find({command, size}); it != made.end())
        return it->second;
    char path[] = "/dev/shm/tvnt-table-XXXXXX"; // tmpfs: the tools sync what they write
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(ftruncate(fd, (off_t)size), 0);
    close(fd);
    std::string line = command + " " + path + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(line.c_str()), 0) << line;
    std::vector<UCHAR> bytes(size);
    std::ifstream(path, std::ios::binary).read(reinterpret_cast<char *>(bytes.data()), (std::streamsize)size);
    std::remove(path);
    made[{command, size}] = bytes;
    return bytes;
}

// What command (ending with the image's path) prints about the disk's bytes.
inline std::string ToolOutput(const std::vector<UCHAR> &disk, const std::string &command) {
    char path[] = "/dev/shm/tvnt-read-XXXXXX";
    int fd = mkstemp(path);
    EXPECT_EQ(ftruncate(fd, (off_t)disk.size()), 0);
    // Only the blocks that hold something: the rest stays a hole, which reads as zeros.
    constexpr size_t block = 64 * 1024;
    static const UCHAR zeros[block] = {};
    for (size_t at = 0; at < disk.size(); at += block) {
        const size_t length = std::min(block, disk.size() - at);
        if (std::memcmp(disk.data() + at, zeros, length) != 0) {
            EXPECT_EQ(pwrite(fd, disk.data() + at, length, (off_t)at), (ssize_t)length);
        }
    }
    close(fd);
    std::string output;
    if (FILE *pipe = popen((command + " " + path + " 2>&1").c_str(), "r")) {
        char chunk[512];
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) != 0;)
            output.append(chunk, n);
        pclose(pipe);
    }
    std::remove(path);
    return output;
}

struct Listed {
    ULONGLONG Start, Sectors;
    UCHAR Type;
};

// The partitions sfdisk lists in its dump of the disk, extended partitions left out.
inline std::vector<Listed> ListedBySfdisk(const std::vector<UCHAR> &disk) {
    std::vector<Listed> listed;
    std::string dump = ToolOutput(disk, "sfdisk -d");
    for (size_t at = dump.find("start="); at != std::string::npos; at = dump.find("start=", at + 1)) {
        unsigned long long start = 0, size = 0;
        unsigned type = 0;
        if (std::sscanf(dump.c_str() + at, "start= %llu, size= %llu, type=%x", &start, &size, &type) != 3)
            continue;
        if (type != 0x05 && type != 0x0F && type != 0x85)
            listed.push_back({start, size, (UCHAR)type});
    }
    return listed;
}

} // namespace partition_tools
