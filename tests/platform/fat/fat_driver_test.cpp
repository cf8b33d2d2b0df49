// The FAT driver mounted over images of every FAT type and cluster size from 512 bytes to
// 64 KiB: a random workload of writes, reads forwards and backwards, truncations, appends,
// renames (over open files too) and dropped caches gives the same bytes as a copy on tmpfs,
// SQLite finds its database whole, a full volume refuses the write that does not fit, and
// each unmounted image passes fsck.fat and holds every file as mtools reads it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fat_mount.h"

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

std::string ReadAll(const std::string &path) {
    std::string out;
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return "<" + std::string(std::strerror(errno)) + ">";
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    char buffer[65536];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        out.append(buffer, (size_t)n);
    close(fd);
    return out;
}

// The same file on the drive and on tmpfs, through up to two handles each.
struct Twin {
    std::string Name; // relative to either root; empty once replaced by a rename
    int Fat[2] = {-1, -1};
    int Copy[2] = {-1, -1};
};

class Workload {
public:
    Workload(const std::string &drive, const std::string &copy, uint64_t maxSize, unsigned seed)
        : Drive(drive), Copy(copy), MaxSize(maxSize), Random(seed) {
        for (const std::string &root : {Drive, Copy})
            EXPECT_EQ(mkdir((root + "/sub folder").c_str(), 0755), 0) << root;
        for (int i = 0; i < 4; i++) {
            Twin twin;
            twin.Name = NewName();
            OpenHandle(twin, 0, O_CREAT);
            Files.push_back(twin);
        }
    }

    void Run(int steps) {
        std::vector<uint8_t> data, fatBack, copyBack;
        for (int step = 0; step < steps && !testing::Test::HasFailure(); step++) {
            Twin &t = Files[Pick(Files.size())];
            int h = t.Fat[1] >= 0 && Pick(2) == 1 ? 1 : 0;
            off_t size = lseek(t.Copy[0], 0, SEEK_END);
            switch (Pick(9)) {
            case 0:
            case 1: { // a write anywhere, past the end too
                off_t at = (off_t)Pick((uint64_t)size + MaxSize / 4);
                size_t length = 1 + Pick(std::min<uint64_t>(MaxSize / 2, 200000));
                if ((uint64_t)at + length > MaxSize)
                    break;
                data.resize(length);
                for (uint8_t &b : data)
                    b = (uint8_t)Random();
                ASSERT_EQ(pwrite(t.Fat[h], data.data(), length, at), (ssize_t)length)
                    << "write " << length << " at " << at << ": " << std::strerror(errno);
                ASSERT_EQ(pwrite(t.Copy[h], data.data(), length, at), (ssize_t)length);
                break;
            }
            case 2:
            case 3: { // a read, forwards or backwards of the last
                off_t at = (off_t)Pick((uint64_t)size + 100);
                size_t length = 1 + Pick(70000);
                fatBack.assign(length, 0);
                copyBack.assign(length, 0);
                ssize_t got = pread(t.Fat[h], fatBack.data(), length, at);
                ASSERT_EQ(got, pread(t.Copy[h], copyBack.data(), length, at)) << "read at " << at;
                ASSERT_TRUE(got <= 0 || std::memcmp(fatBack.data(), copyBack.data(), (size_t)got) == 0)
                    << t.Name << ": " << length << " bytes at " << at << " differ";
                break;
            }
            case 4: { // truncation, shorter or longer
                off_t to = (off_t)Pick(MaxSize / 2);
                ASSERT_EQ(ftruncate(t.Fat[h], to), 0) << std::strerror(errno);
                ASSERT_EQ(ftruncate(t.Copy[h], to), 0);
                break;
            }
            case 5: { // an append through a handle of its own
                if (t.Name.empty() || (uint64_t)size + 70000 > MaxSize)
                    break;
                data.resize(1 + Pick(65536));
                for (uint8_t &b : data)
                    b = (uint8_t)Random();
                for (const std::string &root : {Drive, Copy}) {
                    int fd = open((root + "/" + t.Name).c_str(), O_WRONLY | O_APPEND);
                    ASSERT_GE(fd, 0) << root << "/" << t.Name;
                    ASSERT_EQ(write(fd, data.data(), data.size()), (ssize_t)data.size());
                    ASSERT_EQ(close(fd), 0);
                }
                break;
            }
            case 6: { // a rename, sometimes over another file that stays open
                if (t.Name.empty())
                    break;
                std::string to = Pick(3) == 0 && Files.size() > 1 ? Files[Pick(Files.size())].Name : NewName();
                if (to.empty() || to == t.Name)
                    break;
                for (const std::string &root : {Drive, Copy})
                    ASSERT_EQ(rename((root + "/" + t.Name).c_str(), (root + "/" + to).c_str()), 0)
                        << t.Name << " -> " << to << ": " << std::strerror(errno);
                for (Twin &other : Files)
                    if (other.Name == to)
                        other.Name.clear();
                t.Name = to;
                break;
            }
            case 7: // a second handle, or one closed
                if (t.Fat[1] >= 0) {
                    close(t.Fat[1]);
                    close(t.Copy[1]);
                    t.Fat[1] = t.Copy[1] = -1;
                } else if (!t.Name.empty()) {
                    OpenHandle(t, 1, 0);
                }
                break;
            case 8: // what the kernel holds of the file goes
                ASSERT_EQ(fsync(t.Fat[h]), 0);
                posix_fadvise(t.Fat[h], 0, 0, POSIX_FADV_DONTNEED);
                break;
            }
            // A replaced file lives on in its handles; now and then a new one joins.
            if (t.Name.empty() && Pick(4) == 0) {
                Close(t);
                t = Twin{};
                t.Name = NewName();
                OpenHandle(t, 0, O_CREAT | O_EXCL);
            }
        }
    }

    // Closes everything and compares each named file whole.
    void Finish() {
        for (Twin &t : Files)
            Close(t);
        for (Twin &t : Files) {
            if (!t.Name.empty()) {
                EXPECT_EQ(ReadAll(Drive + "/" + t.Name), ReadAll(Copy + "/" + t.Name)) << t.Name;
            }
        }
    }

    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const Twin &t : Files)
            if (!t.Name.empty())
                names.push_back(t.Name);
        return names;
    }

private:
    uint64_t Pick(uint64_t below) { return below == 0 ? 0 : Random() % below; }

    std::string NewName() {
        static const char *const patterns[] = {"F%d", "file %d.txt", "A rather long name, number %d.data",
                                               "sub folder/Inner %d", "UP%d.BIN", "sub folder/x%d.y"};
        char name[80];
        int n = Counter++;
        std::snprintf(name, sizeof name, patterns[n % 6], n);
        return name;
    }

    void OpenHandle(Twin &t, int h, int flags) {
        t.Fat[h] = open((Drive + "/" + t.Name).c_str(), O_RDWR | flags, 0644);
        t.Copy[h] = open((Copy + "/" + t.Name).c_str(), O_RDWR | flags, 0644);
        ASSERT_GE(t.Fat[h], 0) << t.Name << ": " << std::strerror(errno);
        ASSERT_GE(t.Copy[h], 0);
    }

    void Close(Twin &t) {
        for (int h = 0; h < 2; h++) {
            if (t.Fat[h] >= 0) {
                EXPECT_EQ(close(t.Fat[h]), 0) << t.Name;
            }
            if (t.Copy[h] >= 0)
                close(t.Copy[h]);
            t.Fat[h] = t.Copy[h] = -1;
        }
    }

    std::string Drive, Copy;
    uint64_t MaxSize;
    std::mt19937_64 Random;
    std::vector<Twin> Files;
    int Counter = 0;
};

// fsck.fat finds nothing, and mtools reads each file as the copy holds it.
void CheckImage(const std::string &image, const std::string &copy, const std::vector<std::string> &names) {
    std::string out;
    EXPECT_EQ(Shell("fsck.fat -n '" + image + "'", &out), 0) << out;
    for (const std::string &name : names) {
        std::string read;
        EXPECT_EQ(Shell("MTOOLS_SKIP_CHECK=1 mtype -i '" + image + "' '::/" + name + "'", &read), 0) << name;
        EXPECT_TRUE(read == ReadAll(copy + "/" + name)) << name << ": mtype reads " << read.size() << " bytes";
    }
    out.clear();
    Shell("mlabel -s -i '" + image + "' ::", &out);
    EXPECT_NE(out.find("TESTVOL"), std::string::npos) << out;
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
        Workload load(drive, copy.Path(), maxSize, 1000 + c.Bits * 100 + c.ClusterBytes);
        load.Run(400);
        load.Finish();
        names = load.Names();
        // The volume label is the volume's, not a file of the root.
        DIR *root = opendir(drive.c_str());
        ASSERT_NE(root, nullptr);
        while (dirent *entry = readdir(root))
            EXPECT_STRNE(entry->d_name, "TESTVOL");
        closedir(root);
        ASSERT_EQ(mount.Unmount(), 0);
    }
    CheckImage(image, copy.Path(), names);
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

} // namespace
} // namespace fattest
