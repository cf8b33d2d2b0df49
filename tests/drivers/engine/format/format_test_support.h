// Targets the formatters write into from the tests (a memory buffer, a sparse host file),
// and the outside checkers run over the result. The writers take their buffers, time and
// random numbers from the kernel: every test runs in EngineTest, which boots it and fails
// on pool left behind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "formatting/format_store.h"

namespace fmttest {

// A format request's file-system code with its cluster exponent (0: the formatter's default).
inline ULONG Spec(ULONG code, ULONG exponent = 0) {
    return code | (exponent << 16);
}

// A whole volume in memory; for small sizes and byte-for-byte checks.
struct MemoryTarget {
    std::vector<uint8_t> Bytes;
    unsigned Writes = 0;
    unsigned FailAtWrite = 0; // 1-based write number that fails; 0 never

    explicit MemoryTarget(uint64_t size) : Bytes(size) {}
    static NTSTATUS Io(PVOID context, PVOID buffer, ULONG length, ULONGLONG offset, UCHAR mode);
    uint32_t U32(uint64_t at) const;
    uint16_t U16(uint64_t at) const;
};

// A sparse file of the volume's size in a fresh temporary folder. Zero writes punch holes,
// as the memory store leaves all-zero chunks unallocated, so a file holds what the layout
// really writes.
class SparseImage {
public:
    explicit SparseImage(uint64_t size, const std::string &name = "volume.img");
    ~SparseImage();
    SparseImage(const SparseImage &) = delete;
    SparseImage &operator=(const SparseImage &) = delete;

    static NTSTATUS Io(PVOID context, PVOID buffer, ULONG length, ULONGLONG offset, UCHAR mode);
    const std::string &Path() const { return path_; }
    uint64_t AllocatedBytes() const;
    std::vector<uint8_t> Read(uint64_t offset, size_t length) const;

private:
    std::string folder_;
    std::string path_;
    int fd_ = -1;
};

struct ToolResult {
    int Exit = -1;
    std::string Output;
};

// Runs a command line through the shell, output and errors together. The tool named first
// must be on PATH; a missing one fails the calling test with a clear message.
ToolResult RunTool(const std::string &tool, const std::string &arguments);
bool HaveTool(const std::string &tool);

// The checkers' verdicts: true when the tool reports the volume clean.
bool FsckFatClean(const std::string &image, std::string *output = nullptr);
bool FsckExfatClean(const std::string &image, std::string *output = nullptr);

} // namespace fmttest
