// Test fixtures built at run time with the peer tools: raw disks laid out with sfdisk and sgdisk,
// FAT put in with mkfs.fat, converted to VHD and VHDX with qemu-img. Nothing is committed.
#pragma once

#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

constexpr unsigned long long kMiB = 1ull << 20;

struct CommandResult {
    int Status;
    std::string Output;
};

CommandResult RunCommand(const std::string &command);
// Empty when every tool is on PATH, else a message naming the missing ones.
std::string MissingTools(const std::vector<std::string> &tools);

Bytes ReadFile(const std::string &path);
void WriteFile(const std::string &path, const Bytes &bytes);

// A fresh folder for one test, removed by the destructor.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    std::string Path(const std::string &name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
};

enum class RawLayout { WholeDisk, MbrOne, GptOne, MbrTwo, GptTwo };

// Builds a 12 MiB raw disk: the layout, FAT in the (first) partition, and a few random
// patterns so that some blocks are full, some partial and some empty. Returns "" or an error.
std::string MakeRawDisk(RawLayout layout, const std::string &path);

// qemu-img convert from raw: format "vpc" (dynamic), "vpc-fixed", "vhdx" or "vhdx-fixed";
// blockSize 0 leaves qemu's default. Returns "" or an error.
std::string ConvertRaw(const std::string &raw, const std::string &format, const std::string &out,
                       unsigned blockSizeMiB = 0);

// Built once per test program (sgdisk alone takes a second): the raw disk of a layout and its
// conversions. They sit in a folder of their own; tests copy before they change anything.
struct Fixture {
    std::string Error; // empty on success
    std::string Raw;
    std::string Image;
};
Fixture CachedFixture(RawLayout layout, const std::string &format, unsigned blockSizeMiB = 0);

// The partition tables of the images qemu-img makes for the save-back tests.
enum class QemuLayout { WholeDisk, MbrAt63, MbrAt2048, Gpt };

// A 24 MiB image made by qemu-img create (format as for ConvertRaw), its partition table laid out
// by sfdisk or sgdisk on a scratch raw disk and copied in, and runs of data written by qemu-io
// that cross block boundaries and the 2 MiB pieces of the volume. Returns "" or an error.
std::string MakeQemuWrittenImage(QemuLayout layout, const std::string &format, unsigned blockSizeMiB,
                                 const std::string &out);
