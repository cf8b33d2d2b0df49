/*
 * Gives the formatters two interchangeable volumes, a byte vector and a sparse host file, and runs
 * outside tools over the file. Both Io callbacks find their object through the context pointer and
 * treat every mode but FMT_MODE_WRITE as a read. The checkers take an image path, go through
 * RunTool to a shell and judge by the exit code alone. An image must outlive its check, because
 * its destructor deletes the folder. Set-up problems are recorded as test failures without
 * stopping the caller.
 */
#include "format_test_support.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

namespace fmttest {

NTSTATUS MemoryTarget::Io(PVOID context, PVOID buffer, ULONG length, ULONGLONG offset, UCHAR mode) {
    auto *self = static_cast<MemoryTarget *>(context);
    // The offset is tested first so that the subtraction cannot wrap. With 4096 bytes, offset 4000
    // and length 100 are refused because only 96 bytes remain.
    if (offset > self->Bytes.size() || length > self->Bytes.size() - offset) {
        return STATUS_END_OF_FILE;
    }
    if (mode == FMT_MODE_WRITE) {
        // Counting comes before the comparison, so the first write is number 1. The failing write
        // is counted but leaves Bytes untouched.
        if (++self->Writes == self->FailAtWrite) {
            return STATUS_DEVICE_DATA_ERROR;
        }
        std::memcpy(self->Bytes.data() + offset, buffer, length);
    } else {
        std::memcpy(buffer, self->Bytes.data() + offset, length);
    }
    return STATUS_SUCCESS;
}

uint32_t MemoryTarget::U32(uint64_t at) const {
    // Little-endian: 34 12 00 00 reads as 0x1234. The top byte is widened to unsigned before its
    // shift, as a value from 0x80 up would not fit a signed int. The caller must keep at + 3
    // inside Bytes.
    return Bytes[at] | Bytes[at + 1] << 8 | Bytes[at + 2] << 16 | uint32_t(Bytes[at + 3]) << 24;
}

uint16_t MemoryTarget::U16(uint64_t at) const {
    return static_cast<uint16_t>(Bytes[at] | Bytes[at + 1] << 8);
}

SparseImage::SparseImage(uint64_t size, const std::string &name) {
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/tvformat-XXXXXX";
    const char *made = mkdtemp(pattern);
    if (made == nullptr) {
        ADD_FAILURE() << "cannot make a temporary folder";
        return;
    }
    folder_ = made;
    path_ = folder_ + "/" + name;
    fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd_ < 0 || ftruncate(fd_, static_cast<off_t>(size)) != 0) {
        ADD_FAILURE() << "cannot make the sparse file " << path_;
    }
}

SparseImage::~SparseImage() {
    if (fd_ >= 0) {
        close(fd_);
    }
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

NTSTATUS SparseImage::Io(PVOID context, PVOID buffer, ULONG length, ULONGLONG offset, UCHAR mode) {
    auto *self = static_cast<SparseImage *>(context);
    auto *bytes = static_cast<uint8_t *>(buffer);
    if (mode != FMT_MODE_WRITE) {
        return pread(self->fd_, bytes, length, static_cast<off_t>(offset)) == ssize_t(length) ? STATUS_SUCCESS
                                                                                              : STATUS_END_OF_FILE;
    }
    // If the first byte is zero and every byte equals its successor, all are zero. The length test
    // comes first so that an empty buffer is never read.
    bool zero = length == 0 || (bytes[0] == 0 && std::memcmp(bytes, bytes + 1, length - 1) == 0);
    if (zero) {
        return fallocate(self->fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset), length) == 0
                   ? STATUS_SUCCESS
                   : STATUS_DEVICE_DATA_ERROR;
    }
    return pwrite(self->fd_, bytes, length, static_cast<off_t>(offset)) == ssize_t(length) ? STATUS_SUCCESS
                                                                                           : STATUS_DEVICE_DATA_ERROR;
}

uint64_t SparseImage::AllocatedBytes() const {
    struct stat info = {};
    fstat(fd_, &info);
    return uint64_t(info.st_blocks) * 512;
}

std::vector<uint8_t> SparseImage::Read(uint64_t offset, size_t length) const {
    std::vector<uint8_t> bytes(length);
    if (pread(fd_, bytes.data(), length, static_cast<off_t>(offset)) != ssize_t(length)) {
        ADD_FAILURE() << "short read from " << path_;
    }
    return bytes;
}

bool HaveTool(const std::string &tool) {
    std::string probe = "command -v " + tool + " >/dev/null 2>&1";
    return std::system(probe.c_str()) == 0;
}

ToolResult RunTool(const std::string &tool, const std::string &arguments) {
    ToolResult result;
    if (!HaveTool(tool)) {
        ADD_FAILURE() << tool << " is not on PATH: install dosfstools, exfatprogs, mtools and ntfs-3g";
        return result;
    }
    std::string command = tool + " " + arguments + " 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return result;
    }
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof(chunk), pipe)) > 0) {
        result.Output.append(chunk, got);
    }
    int status = pclose(pipe);
    // A tool ended by a signal has no exit code; -1 keeps it from passing for the 0 that means
    // clean.
    result.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool FsckFatClean(const std::string &image, std::string *output) {
    ToolResult run = RunTool("fsck.fat", "-n -v '" + image + "'");
    if (output != nullptr) {
        *output = run.Output;
    }
    return run.Exit == 0;
}

bool FsckExfatClean(const std::string &image, std::string *output) {
    ToolResult run = RunTool("fsck.exfat", "-n '" + image + "'");
    if (output != nullptr) {
        *output = run.Output;
    }
    return run.Exit == 0;
}

} // namespace fmttest
