// The FAT driver mounted over images of every FAT type and cluster size from 512 bytes to
// 64 KiB: a random workload of writes, reads forwards and backwards, truncations, appends,
// renames (over open files too) and dropped caches gives the same bytes as a copy on tmpfs,
// SQLite finds its database whole, a full volume refuses the write that does not fit, and
// each unmounted image passes fsck.fat and holds every file as mtools reads it.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fat_mount.h"
#include "fat_workload.h"

namespace fattest {
namespace {

struct VolumeCase {
    int Bits;
    unsigned ClusterBytes;
};

std::string CaseName(const testing::TestParamInfo<VolumeCase> &info) {
    return "Fat" + std::to_string(info.param.Bits) + "Cluster" + std::to_string(info.param.ClusterBytes);
}

std::vector<VolumeCase> EveryCase() {
    std::vector<VolumeCase> cases;
    for (int bits : {12, 16, 32})
        for (unsigned bytes = 512; bytes <= 65536; bytes *= 2)
            cases.push_back({bits, bytes});
    return cases;
}

// A size with a cluster count well inside the type's range.
unsigned long ImageKib(const VolumeCase &c) {
    unsigned long clusters = c.Bits == 12 ? 3000 : c.Bits == 16 ? 20000 : 70000;
    return clusters * c.ClusterBytes / 1024 + 64;
}

class FatDriver : public testing::TestWithParam<VolumeCase> {};

TEST_P(FatDriver, RandomWorkloadMatchesTmpfsAndTheImageChecksClean) {
    const VolumeCase &c = GetParam();
    TempFolder folder, copy("/dev/shm");
    std::string image = folder.Path() + "/volume.img", drive = folder.Path() + "/drive";
    ASSERT_TRUE(MakeImage(image, c.Bits, c.ClusterBytes, ImageKib(c)));
    std::vector<std::string> names;
    {
        FatMount mount(image, drive);
        ASSERT_TRUE(mount.Mounted());
        // Four files of at most an eighth of the volume each, and room for the folders.
        uint64_t maxSize = std::min<uint64_t>(1u << 20, ImageKib(c) * 1024 / 8);
        names = RunWorkload(drive, copy.Path(), maxSize, 1000 + c.Bits * 100 + c.ClusterBytes, 400);
        // The volume label is the volume's, not a file of the root.
        DIR *root = opendir(drive.c_str());
        ASSERT_NE(root, nullptr);
        while (dirent *entry = readdir(root))
            EXPECT_STRNE(entry->d_name, "TESTVOL");
        closedir(root);
        ASSERT_EQ(mount.Unmount(), 0);
    }
    CheckImage(image, copy.Path(), names, "TESTVOL");
}

INSTANTIATE_TEST_SUITE_P(EveryTypeAndClusterSize, FatDriver, testing::ValuesIn(EveryCase()), CaseName);

class FatSqlite : public testing::TestWithParam<VolumeCase> {};

TEST_P(FatSqlite, TwentyThousandRowsPassTheIntegrityCheck) {
    const VolumeCase &c = GetParam();
    TempFolder folder;
    std::string image = folder.Path() + "/volume.img", drive = folder.Path() + "/drive";
    ASSERT_TRUE(MakeImage(image, c.Bits, c.ClusterBytes, ImageKib(c)));
    FatMount mount(image, drive);
    ASSERT_TRUE(mount.Mounted());
    std::string db = "'" + drive + "/rows.db'", out;
    ASSERT_EQ(Shell("sqlite3 " + db +
                        " 'CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT);"
                        " WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000)"
                        " INSERT INTO t SELECT i, printf(\"%0200d\", i * 7919) FROM n;"
                        " UPDATE t SET v = v || v WHERE id % 3 = 0; DELETE FROM t WHERE id % 11 = 0;'",
                    &out),
              0)
        << out;
    // The database read back from the volume, not from what the kernel kept of it.
    int fd = open((drive + "/rows.db").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
    out.clear();
    ASSERT_EQ(Shell("sqlite3 " + db + " 'PRAGMA integrity_check; SELECT count(*) FROM t;'", &out), 0) << out;
    EXPECT_EQ(out, "ok\n18182\n");
    std::string saved = folder.Path() + "/saved.db";
    ASSERT_EQ(Shell("cp " + db + " '" + saved + "'"), 0);
    ASSERT_EQ(mount.Unmount(), 0);
    out.clear();
    EXPECT_EQ(Shell("fsck.fat -n '" + image + "'", &out), 0) << out;
    EXPECT_EQ(Shell("MTOOLS_SKIP_CHECK=1 mtype -i '" + image + "' ::/rows.db | cmp - '" + saved + "'", &out), 0) << out;
}

INSTANTIATE_TEST_SUITE_P(LargeClusters, FatSqlite,
                         testing::Values(VolumeCase{12, 32768}, VolumeCase{16, 65536}, VolumeCase{32, 16384}),
                         CaseName);

TEST(FatDriverFull, AWriteThatDoesNotFitFailsAndTheFileKeepsWhatWasWritten) {
    TempFolder folder;
    std::string image = folder.Path() + "/volume.img", drive = folder.Path() + "/drive";
    ASSERT_TRUE(MakeImage(image, 16, 2048, 16384));
    FatMount mount(image, drive);
    ASSERT_TRUE(mount.Mounted());
    std::string path = drive + "/fill.bin";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> chunk(65536, 0x5A);
    off_t written = 0;
    ssize_t n;
    while ((n = write(fd, chunk.data(), chunk.size())) > 0)
        written += n;
    EXPECT_EQ(n, -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(close(fd), 0);
    struct stat facts {};
    ASSERT_EQ(stat(path.c_str(), &facts), 0);
    EXPECT_EQ(facts.st_size, written);
    EXPECT_GT(written, 15 * 1024 * 1024);
    ASSERT_EQ(mount.Unmount(), 0);
    std::string out;
    EXPECT_EQ(Shell("fsck.fat -n '" + image + "'", &out), 0) << out;
    EXPECT_EQ(Shell("MTOOLS_SKIP_CHECK=1 mtype -i '" + image + "' ::/fill.bin | wc -c", &out), 0);
    EXPECT_NE(out.find(std::to_string(written)), std::string::npos) << out;
}

// Large writes that go past the device's cache, small ones that go through it over the same
// sectors, and reads between them: every read sees the last write, and after a sync and a
// kill of the driver the image holds all of it.
TEST(FatDriverKilled, WhatASyncPromisedIsInTheImage) {
    TempFolder folder;
    std::string image = folder.Path() + "/volume.img", drive = folder.Path() + "/drive";
    ASSERT_TRUE(MakeImage(image, 32, 4096, 307200));
    FatMount mount(image, drive);
    ASSERT_TRUE(mount.Mounted());
    std::string path = drive + "/mixed.bin";
    int fd = open(path.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    std::string model;
    std::mt19937 random(5);
    auto put = [&](size_t offset, size_t bytes) {
        std::string data(bytes, '\0');
        for (char &c : data)
            c = (char)('a' + random() % 26);
        ASSERT_EQ(pwrite(fd, data.data(), bytes, (off_t)offset), (ssize_t)bytes);
        if (model.size() < offset + bytes)
            model.resize(offset + bytes, '\0');
        model.replace(offset, bytes, data);
    };
    auto check = [&] {
        ASSERT_EQ(fdatasync(fd), 0);
        ASSERT_EQ(posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0); // reads reach the driver
        std::string read(model.size(), '\0');
        ASSERT_EQ(pread(fd, read.data(), read.size(), 0), (ssize_t)read.size());
        EXPECT_TRUE(read == model);
    };
    for (size_t at = 0; at < (3u << 20); at += 1u << 20)
        put(at, 1u << 20);
    put(4000, 100);
    check();
    put(1536, 256u << 10);
    put(3u << 20, 8192);
    check();
    put(5000, 3);
    put(2u << 20, 128u << 10);
    ASSERT_EQ(fsync(fd), 0);
    put(0, 1u << 20); // after the sync: promised nothing
    mount.Kill();
    close(fd);
    std::string read;
    EXPECT_EQ(Shell("MTOOLS_SKIP_CHECK=1 mtype -i '" + image + "' ::/mixed.bin", &read), 0);
    EXPECT_EQ(read.size(), model.size());
    EXPECT_TRUE(read.compare(1u << 20, std::string::npos, model, 1u << 20) == 0);
    // The volume is marked in use and its free count is stale, as a stop without unmount
    // leaves it; no chain may be broken.
    std::string out;
    Shell("fsck.fat -n '" + image + "'", &out);
    EXPECT_EQ(out.find("free cluster"), std::string::npos) << out;
    EXPECT_EQ(out.find("shared"), std::string::npos) << out;
}

// A stop by SIGTERM or SIGINT right after an answer, while the driver still looks for the next
// request, ends it with every write on the volume and the volume marked clean.
TEST(FatDriverStopped, ASignalAfterARequestEndsTheDriverWithTheVolumeClean) {
    TempFolder folder;
    for (int signal : {SIGTERM, SIGINT}) {
        std::string image = folder.Path() + "/volume.img", drive = folder.Path() + "/drive";
        ASSERT_TRUE(MakeImage(image, 32, 4096, 307200));
        FatMount mount(image, drive);
        ASSERT_TRUE(mount.Mounted());
        std::string path = drive + "/open.bin", data(100000, 'q');
        int fd = open(path.c_str(), O_RDWR | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, data.data(), data.size(), 0), (ssize_t)data.size());
        char byte = 0;
        ASSERT_EQ(pread(fd, &byte, 1, 0), 1);
        EXPECT_EQ(mount.Stop(signal), 0) << strsignal(signal);
        close(fd);
        std::string out, read;
        EXPECT_EQ(Shell("fsck.fat -n '" + image + "'", &out), 0) << out;
        EXPECT_EQ(Shell("MTOOLS_SKIP_CHECK=1 mtype -i '" + image + "' ::/open.bin", &read), 0);
        EXPECT_TRUE(read == data) << strsignal(signal);
    }
}

} // namespace
} // namespace fattest
