// Image tests over VHD and VHDX files made at test time with qemu-img from a raw source.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "image_fixture.h"

constexpr ULONGLONG kDisk = 24 * kMiB;

class VdiskImageTest : public ImageTest {
protected:
    // A raw disk without a partition table: data in chunks 1, 5 and the last, the rest zero.
    void MakeRaw(const std::string &name) {
        MakeFile(name, kDisk);
        WriteAt(name, 2 * kMiB + 512, Pattern(kMiB, 1));
        WriteAt(name, 10 * kMiB + 4096, Pattern(3000, 2));
        WriteAt(name, kDisk - 4096, Pattern(4096, 3));
    }
    // qemu-img convert of a raw file; format "vhdx", "vpc" or "vpc-fixed".
    bool Convert(const std::string &raw, const std::string &format, const std::string &out) {
        std::string target = format == "vhdx" ? "vhdx" : "vpc";
        // force_size keeps the virtual size the raw size instead of a CHS-rounded one.
        std::string options = format == "vpc"         ? "-o force_size=on"
                              : format == "vpc-fixed" ? "-o subformat=fixed,force_size=on"
                                                      : "";
        std::string command =
            "qemu-img convert -q -f raw -O " + target + " " + options + " '" + Host(raw) + "' '" + Host(out) + "' 2>&1";
        return std::system(command.c_str()) == 0;
    }
    // Exit status and output of a shell command.
    static std::pair<int, std::string> Shell(const std::string &command) {
        std::string out;
        FILE *pipe = popen((command + " 2>&1").c_str(), "r");
        if (!pipe)
            return {-1, out};
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        return {pclose(pipe), out};
    }
    // qemu-img's check of an image (VHD is "vpc"): true when it finds no errors.
    bool QemuAccepts(const std::string &image, const std::string &format) {
        auto [status, out] = Shell("qemu-img check -f " + format + " '" + Host(image) + "'");
        bool ok = out.find("does not support checks") != std::string::npos ||
                  (status == 0 && out.find("No errors were found") != std::string::npos);
        EXPECT_TRUE(ok) << out;
        return ok;
    }
    // The virtual disk as qemu-img reads it.
    std::vector<UCHAR> QemuRaw(const std::string &image, const std::string &format) {
        auto [status, out] =
            Shell("qemu-img convert -f " + format + " -O raw '" + Host(image) + "' '" + Host(image + ".raw") + "'");
        EXPECT_EQ(status, 0) << out;
        auto bytes = ReadFile(image + ".raw");
        std::filesystem::remove(Host(image + ".raw"));
        return bytes;
    }
    std::vector<UCHAR> Contents(TvBackend *b) {
        std::vector<UCHAR> got;
        EXPECT_EQ(Read(b, 0, (ULONG)StoreGetSize(b->store), &got), STATUS_SUCCESS);
        return got;
    }
};
