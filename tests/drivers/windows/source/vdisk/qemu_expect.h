// What qemu-img says of an image a test wrote: check finds no errors (where the format has a
// check) and the conversion to raw gives exactly the expected bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "fixtures.h"

// qemu-img check (where the format has one) and convert back to raw.
// qemu's probe takes a fixed VHD for raw, so the format is always named.
inline std::string QemuFormat(const std::string &image) {
    Bytes head = ReadFile(image);
    return head.size() >= 8 && std::memcmp(head.data(), "vhdxfile", 8) == 0 ? "vhdx" : "vpc";
}

inline void ExpectQemuAccepts(const std::string &image, const Bytes &expected, const std::string &scratch) {
    std::string format = " -f " + QemuFormat(image) + " ";
    CommandResult check = RunCommand("qemu-img check" + format + "'" + image + "'");
    bool unsupported = check.Output.find("does not support checks") != std::string::npos;
    EXPECT_TRUE(unsupported || check.Status == 0) << check.Output;
    if (!unsupported) {
        EXPECT_NE(check.Output.find("No errors were found"), std::string::npos) << check.Output;
    }
    std::string raw = scratch + ".out.raw";
    CommandResult convert = RunCommand("qemu-img convert" + format + "-O raw '" + image + "' '" + raw + "'");
    ASSERT_EQ(convert.Status, 0) << convert.Output;
    Bytes got = ReadFile(raw);
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
    std::filesystem::remove(raw);
}
