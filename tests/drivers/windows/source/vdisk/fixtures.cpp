/*
 * Builds disk images for the tests by running command-line tools through the shell. One path lays
 * out a raw disk, formats it, adds data patterns and converts it with qemu-img, keeping the result
 * for the life of the program; the other creates an image and writes into it with qemu-io.
 * Builders pass errors as text, where an empty string means success, and each step runs only while
 * the text is still empty, so the first failure is the one reported.
 */
#include "fixtures.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

CommandResult RunCommand(const std::string &command) {
    // Stderr joins whatever stdout is at that point, so a failure message normally carries the
    // tool's own words. A command that already ends in >/dev/null loses both, and only its status
    // tells.
    std::string full = command + " 2>&1";
    FILE *pipe = popen(full.c_str(), "r");
    if (!pipe)
        return {-1, "popen failed"};
    std::string output;
    char buffer[4096];
    size_t n;
    // The output is drained to its end before pclose, which waits for the child: a child blocked
    // on a full pipe would never exit.
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    int status = pclose(pipe);
    // An exit code exists only after a normal exit; a child killed by a signal gives -1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

std::string MissingTools(const std::vector<std::string> &tools) {
    std::string missing;
    for (const auto &tool : tools) {
        // sfdisk, sgdisk and mkfs.fat live in sbin, which may not be on a user's PATH.
        if (RunCommand("PATH=\"$PATH:/usr/sbin:/sbin\" command -v " + tool).Status != 0)
            missing += (missing.empty() ? "" : ", ") + tool;
    }
    return missing.empty()
               ? ""
               : "missing tool(s) on PATH: " + missing + " (apt-get install qemu-utils fdisk gdisk dosfstools)";
}

Bytes ReadFile(const std::string &path) {
    // Opening at the end makes tellg return the file's size. A file that cannot be opened gives an
    // empty vector, just as an empty file does.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return {};
    Bytes bytes((size_t)in.tellg());
    in.seekg(0);
    in.read(reinterpret_cast<char *>(bytes.data()), (std::streamsize)bytes.size());
    return bytes;
}

void WriteFile(const std::string &path, const Bytes &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), (std::streamsize)bytes.size());
}

ScratchDir::ScratchDir() {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/tv-vdisk-XXXXXX";
    dir_ = mkdtemp(pattern) ? pattern : "/tmp";
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // The constructor falls back to /tmp itself when no folder could be made; that must not be
    // deleted.
    if (dir_ != "/tmp")
        std::filesystem::remove_all(dir_, ec);
}

namespace {

constexpr unsigned long kDiskBytes = 12ul << 20;
// As a prefix the assignment reaches just the one command after it. Pipelines are therefore
// wrapped in sh -c, so that sfdisk on the right-hand side inherits the PATH too.
const std::string kPath = "PATH=\"$PATH:/usr/sbin:/sbin\" ";

std::string Step(const std::string &command) {
    CommandResult r = RunCommand(kPath + command);
    return r.Status == 0 ? "" : "'" + command + "' failed: " + r.Output;
}

} // namespace

std::string MakeRawDisk(RawLayout layout, const std::string &path) {
    std::string missing = MissingTools({"sfdisk", "sgdisk", "mkfs.fat"});
    if (!missing.empty())
        return missing;
    // Emptying the file first makes the next truncate extend it with zeros only, with nothing left
    // from an earlier disk. A missing file is fine, since that step creates it.
    if (truncate(path.c_str(), 0) != 0 && errno != ENOENT)
        return "cannot reset " + path;
    std::string err = Step("truncate -s " + std::to_string(kDiskBytes) + " '" + path + "'");
    // The (first) partition starts at 1 MiB and is 6 MiB long.
    std::string fat;
    // The units differ: sfdisk and --offset count 512-byte sectors (2048 is 1 MiB, 12288 is 6
    // MiB), mkfs.fat's size is in KiB (6144 is 6 MiB), and sgdisk takes an inclusive last sector
    // (2048 + 12288 - 1 = 14335).
    switch (layout) {
    case RawLayout::WholeDisk:
        fat = "mkfs.fat -F 16 '" + path + "'";
        break;
    case RawLayout::MbrOne:
        if (err.empty())
            err = Step("sh -c \"echo 'start=2048, size=12288, type=c' | sfdisk -q '" + path + "'\"");
        fat = "mkfs.fat --offset 2048 '" + path + "' 6144";
        break;
    case RawLayout::MbrTwo:
        if (err.empty())
            err = Step(
                "sh -c \"printf 'start=2048, size=12288, type=c\\nstart=16384, size=4096, type=83\\n' | sfdisk -q '" +
                path + "'\"");
        fat = "mkfs.fat --offset 2048 '" + path + "' 6144";
        break;
    case RawLayout::GptOne:
        if (err.empty())
            err = Step("sgdisk -n 1:2048:14335 -t 1:0700 '" + path + "'");
        fat = "mkfs.fat --offset 2048 '" + path + "' 6144";
        break;
    case RawLayout::GptTwo:
        if (err.empty())
            err = Step("sgdisk -n 1:2048:14335 -t 1:0700 -n 2:16384:20479 -t 2:8300 '" + path + "'");
        fat = "mkfs.fat --offset 2048 '" + path + "' 6144";
        break;
    }
    if (err.empty())
        err = Step(fat + " >/dev/null");
    if (!err.empty())
        return err;
    // Patterns: a full 2 MiB run, a short run inside a block, and one sector near the end.
    Bytes disk = ReadFile(path);
    // A fixed nonzero start makes the pattern the same on every run; from zero, the shifts and
    // XORs below would give only zeros.
    unsigned long long state = 0x9E3779B97F4A7C15ull;
    auto fill = [&](unsigned long offset, unsigned long length) {
        for (unsigned long i = 0; i < length; i++) {
            state ^= state << 13, state ^= state >> 7, state ^= state << 17;
            disk[offset + i] = (unsigned char)(state >> 24);
        }
    };
    fill(4ul << 20, 2ul << 20);
    fill((6ul << 20) + 3 * 512, 5 * 512);
    fill(kDiskBytes - 1024, 512);
    WriteFile(path, disk);
    return "";
}

std::string ConvertRaw(const std::string &raw, const std::string &format, const std::string &out,
                       unsigned blockSizeMiB) {
    std::string missing = MissingTools({"qemu-img"});
    if (!missing.empty())
        return missing;
    std::string options;
    std::string target = format;
    // force_size keeps the virtual size exactly the raw size instead of a CHS-rounded one.
    if (format == "vpc")
        options = "-o force_size=on";
    if (format == "vpc-fixed")
        target = "vpc", options = "-o subformat=fixed,force_size=on";
    if (format == "vhdx-fixed")
        target = "vhdx", options = "-o subformat=fixed";
    // "vhdx" with 1 gives "-o block_size=1M"; "vhdx-fixed" with 1 gives "-o
    // subformat=fixed,block_size=1M".
    if (blockSizeMiB)
        options += (options.empty() ? "-o " : ",") + std::string("block_size=") + std::to_string(blockSizeMiB) + "M";
    return Step("qemu-img convert -f raw -O " + target + " " + options + " '" + raw + "' '" + out + "'");
}

Fixture CachedFixture(RawLayout layout, const std::string &format, unsigned blockSizeMiB) {
    // Both statics last until the program exits, when the destructor removes the folder with all
    // images in it.
    static ScratchDir dir;
    static std::map<std::string, Fixture> made;
    std::string rawName = "layout" + std::to_string((int)layout) + ".raw";
    std::string key = rawName + "." + format + "." + std::to_string(blockSizeMiB);
    auto found = made.find(key);
    if (found != made.end())
        return found->second;
    Fixture f;
    f.Raw = dir.Path(rawName);
    // The raw name holds the layout alone, so all formats of one layout share a single raw disk.
    if (!std::filesystem::exists(f.Raw))
        f.Error = MakeRawDisk(layout, f.Raw);
    f.Image = dir.Path(key);
    if (f.Error.empty())
        f.Error = ConvertRaw(f.Raw, format, f.Image, blockSizeMiB);
    // Failures are kept as well: a later request for the same key returns the same error without
    // running the tools again.
    made[key] = f;
    return f;
}

std::string MakeQemuWrittenImage(QemuLayout layout, const std::string &format, unsigned blockSizeMiB,
                                 const std::string &out) {
    std::string missing = MissingTools({"qemu-img", "qemu-io", "sfdisk", "sgdisk"});
    if (!missing.empty())
        return missing;
    constexpr unsigned long kBytes = 24ul << 20, kSectors = kBytes / 512;
    std::string target = format, options;
    if (format == "vpc")
        options = "subformat=dynamic,force_size=on";
    if (format == "vpc-fixed")
        target = "vpc", options = "subformat=fixed,force_size=on";
    if (format == "vhdx-fixed")
        target = "vhdx", options = "subformat=fixed";
    if (blockSizeMiB) {
        if (!options.empty())
            options += ',';
        options += "block_size=";
        options += std::to_string(blockSizeMiB);
        options += 'M';
    }
    std::string err = Step("qemu-img create -q -f " + target + (options.empty() ? "" : " -o " + options) + " '" + out +
                           "' " + std::to_string(kBytes));
    std::string io = "qemu-io -f " + target + " '" + out + "'";
    // The table: laid out on a raw disk of the same size, then its first and (GPT) last 33
    // sectors written into the image.
    std::string table;
    // This is the shortest partition, sectors 63 to 40062, ending near 20031 KiB. The last data
    // run below ends at 19459 KiB, so it stays inside every layout's partition.
    if (layout == QemuLayout::MbrAt63)
        table = "sh -c \"echo 'start=63, size=40000, type=7' | sfdisk -q '" + out + ".pt'\"";
    if (layout == QemuLayout::MbrAt2048)
        table = "sh -c \"echo 'start=2048, size=40960, type=7' | sfdisk -q '" + out + ".pt'\"";
    if (layout == QemuLayout::Gpt)
        table = "sgdisk -n 1:2048:45055 -t 1:0700 '" + out + ".pt'";
    if (err.empty() && !table.empty()) {
        err = Step("truncate -s " + std::to_string(kBytes) + " '" + out + ".pt'");
        if (err.empty())
            err = Step(table + " >/dev/null");
        // The disk has 49152 sectors, so the tail starts at 49119. The head is 34 sectors (17408
        // bytes): the MBR, the GPT header and 32 sectors of entries; the tail is 33 (16896 bytes),
        // the backup entries and header.
        std::string tail = std::to_string(kSectors - 33);
        if (err.empty())
            err = Step("dd status=none if='" + out + ".pt' of='" + out + ".head' bs=512 count=34");
        if (err.empty())
            err = Step("dd status=none if='" + out + ".pt' of='" + out + ".tail' bs=512 skip=" + tail);
        if (err.empty())
            err = Step(io + " -c 'write -q -s " + out + ".head 0 17408' -c 'write -q -s " + out + ".tail " +
                       std::to_string((kSectors - 33) * 512) + " 16896'");
        // These run after a failed step too; remove just returns false for a file that was never
        // made.
        std::filesystem::remove(out + ".pt");
        std::filesystem::remove(out + ".head");
        std::filesystem::remove(out + ".tail");
    }
    // Data across a 2 MiB boundary of the disk and the piece boundaries of any volume start, a
    // run over an 8 MiB boundary, 3 MiB in full blocks, and a short run near the partitions' end.
    if (err.empty())
        err = Step(io + " -c 'write -q -P 0x5a 2560k 1024k' -c 'write -q -P 0xa5 3840k 256k'" +
                   " -c 'write -q -P 0x3c 8191k 1536k' -c 'write -q -P 0xc3 12m 3m'" +
                   " -c 'write -q -P 0x77 19457k 2k'");
    return err;
}
