// Formatting a mounted volume and the helpers that need no engine: memory figures, the
// restart, and whether a path names a file.
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "protocol/bit_words.h"
#include "protocol/control_codes.h"
#include "test_files.h"
#include "tvapi_fixture.h"

namespace {

using namespace tvapi_test;
namespace fs = std::filesystem;

std::u16string WidePath(const std::string &path) {
    return std::u16string(path.begin(), path.end());
}

TEST_F(TvapiTest, FormatRequestsByteForByte) {
    TvVolumeHandle volume = Create();
    struct Case {
        const char *Name;
        std::function<BOOL8()> Call;
        Bytes Input;
    } cases[] = {
        {"null label: the head alone",
         [&] { return TvapiFormatVolume(volume, TV_ALL_PARTITIONS, 1, TvMakeFormatSpec(TV_FS_NTFS, 12), nullptr); },
         Builder{}.Put<ULONG>(1).Put(volume).Put<ULONG>(0xC0003).Put<USHORT>(0).Put<ULONG>(TV_ALL_PARTITIONS).Out},
        {"a label, partition 2", [&] { return TvapiFormatVolume(volume, 2, 0, TV_FS_EXFAT, "Data"); },
         Builder{}.Put<ULONG>(0).Put(volume).Put<ULONG>(4).Put<USHORT>(4).Put<ULONG>(2).Ansi("Data").Out},
        {"file-system code 0 is sent", [&] { return TvapiFormatVolume(volume, 0, 0, TV_FS_NONE, ""); },
         Builder{}.Put<ULONG>(0).Put(volume).Put<ULONG>(0).Put<USHORT>(0).Put<ULONG>(0).Out},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        ExpectRequest(c.Call, IOCTL_TV_FORMAT_VOLUME, c.Input, 0);
    }
    EXPECT_EQ(cases[0].Input.size(), 22u);
    // Refused before any request: no handle, a file-system code beyond exFAT.
    for (auto call : {std::function<BOOL8()>([] { return TvapiFormatVolume(0, 0, 0, TV_FS_FAT32, nullptr); }),
                      std::function<BOOL8()>([&] { return TvapiFormatVolume(volume, 0, 0, 5, nullptr); }),
                      std::function<BOOL8()>([&] { return TvapiFormatVolume(volume, 0, 0, 0xC0005, nullptr); })}) {
        EXPECT_FALSE(call());
        EXPECT_EQ(TvapiGetErrorCode(), (ULONG)ERROR_INVALID_PARAMETER);
    }
    EXPECT_TRUE(fake_engine::TakeRequests().empty());
    fake_engine::FailNext(IOCTL_TV_FORMAT_VOLUME, STATUS_ACCESS_DENIED);
    EXPECT_FALSE(TvapiFormatVolume(volume, 0, 0, TV_FS_FAT32, nullptr));
    EXPECT_EQ(TvapiGetErrorCode(), (ULONG)ERROR_ACCESS_DENIED);
}

TEST(TvapiUtilities, MemoryFigures) {
    ULONGLONG available = 0, total = 0;
    ASSERT_TRUE(TvapiGetMemoryInformation(&available, &total));
    EXPECT_GT(total, 0u);
    EXPECT_GT(available, 0u);
    EXPECT_LE(available, total);
    EXPECT_TRUE(TvapiGetMemoryInformation(nullptr, nullptr));
}

// A "no" is only ever an answer: a path that could not be checked is an error of its own.
TEST(TvapiUtilities, FileExistsAnswersOnlyWhatItChecked) {
    std::string folder = MakeTempFolder("tvapi-files");
    ASSERT_FALSE(folder.empty());
    std::ofstream(folder + "/file") << "x";
    fs::create_directory(folder + "/closed");
    std::ofstream(folder + "/closed/inner") << "x";
    fs::permissions(folder + "/closed", fs::perms::none);
    bool root = ::geteuid() == 0; // root reads any folder
    struct Case {
        std::string Path;
        BOOL8 Result;
        ULONG Error;
    } cases[] = {
        {folder + "/file", TRUE, ERROR_SUCCESS},
        {"C:" + folder + "/file", TRUE, ERROR_SUCCESS},
        {folder, FALSE, ERROR_SUCCESS},
        {folder + "/missing", FALSE, ERROR_FILE_NOT_FOUND},
        {folder + "/missing/deeper", FALSE, ERROR_PATH_NOT_FOUND},
        {folder + "/closed/inner", (BOOL8)(root ? TRUE : FALSE),
         root ? (ULONG)ERROR_SUCCESS : (ULONG)ERROR_ACCESS_DENIED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Path);
        SetLastError(ERROR_SUCCESS);
        std::u16string path = WidePath(c.Path);
        EXPECT_EQ(TvapiIsFileExists(path.c_str()), c.Result);
        EXPECT_EQ(TvapiGetErrorCode(), c.Error);
    }
    EXPECT_FALSE(TvapiIsFileExists(nullptr));
    EXPECT_EQ(TvapiGetErrorCode(), (ULONG)ERROR_INVALID_PARAMETER);
    fs::permissions(folder + "/closed", fs::perms::owner_all);
    fs::remove_all(folder);
}

// A kernel inside the process has no machine to restart: a permitted request is refused as not
// supported, one without the privilege as not permitted, and nothing stops.
TEST(TvapiUtilities, RebootNeedsTheShutdownPrivilege) {
    EXPECT_FALSE(TvapiReboot(0));
    ULONG error = TvapiGetErrorCode();
    EXPECT_TRUE(error == ERROR_NOT_SUPPORTED || error == ERROR_NOT_ALL_ASSIGNED) << error;
    if (::geteuid() == 0)
        return;
    // A state folder another user owns: this process is no administrator of that machine.
    const char *before = std::getenv("TELLVANE_HOME");
    std::string saved = before ? before : "";
    ::setenv("TELLVANE_HOME", "/", 1);
    EXPECT_FALSE(TvapiReboot(1));
    EXPECT_EQ(TvapiGetErrorCode(), (ULONG)ERROR_NOT_ALL_ASSIGNED);
    if (before)
        ::setenv("TELLVANE_HOME", saved.c_str(), 1);
    else
        ::unsetenv("TELLVANE_HOME");
}

} // namespace
