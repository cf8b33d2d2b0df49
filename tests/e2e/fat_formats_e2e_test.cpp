// FAT drives as the machine formats them, of every cluster size from 512 bytes to 64 KiB at
// 64 and 256 MiB (so FAT12, FAT16 and FAT32): the random workload gives the bytes a copy on
// tmpfs holds, SQLite finds its database whole on large clusters, and each saved image passes
// fsck.fat and reads back under mtools.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "drive_support.h"
#include "fat_boot.h"
#include "fat_mount.h"
#include "fat_workload.h"

namespace e2e {
namespace {

class FatFormats : public E2eTest {};

// SQLite's database of 20,000 rows passes the integrity check read back from the volume.
void CheckSqlite(const std::string &drive) {
    std::string db = "'" + drive + "/rows.db'";
    ProgramResult made = Shell("sqlite3 " + db +
                               " 'CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT);"
                               " WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000)"
                               " INSERT INTO t SELECT i, printf(\"%0200d\", i) FROM n;"
                               " UPDATE t SET v = v || v WHERE id % 3 = 0;'");
    ASSERT_EQ(made.Code, 0) << made.Out;
    int fd = ::open((drive + "/rows.db").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
    ProgramResult checked = Shell("sqlite3 " + db + " 'PRAGMA integrity_check; SELECT count(*) FROM t;'");
    EXPECT_EQ(checked.Out, "ok\n20000\n");
}

// The FAT type the volume's boot sector gives (0: none).
int FatBitsOf(const std::string &volume) {
    uint8_t boot[512] = {};
    std::ifstream(volume, std::ios::binary).read(reinterpret_cast<char *>(boot), sizeof boot);
    std::string problem;
    std::optional<tvfat::Geometry> geometry = tvfat::ParseBoot(boot, UINT64_MAX, &problem);
    return geometry ? geometry->FatBits : 0;
}

TEST_F(FatFormats, EveryClusterSizeKeepsTheWorkloadAndSavesClean) {
    StartMachine();
    std::set<int> types;
    const std::string drive = Folder + "/drives/R";
    for (const char *size : {"64M", "256M"}) {
        for (unsigned cluster = 512; cluster <= 65536; cluster *= 2) {
            SCOPED_TRACE(std::string(size) + " with clusters of " + std::to_string(cluster));
            ProgramResult made = Tvcmd(Folder, {"create", "--size", size, "--fs", "fat32", "--cluster-size",
                                                std::to_string(cluster), "--letter", "R"});
            ASSERT_EQ(made.Code, 0) << made.Err;
            std::string name, label;
            ASSERT_TRUE(FileSystemOf(Folder, 'R', name, label));
            fattest::TempFolder copy("/dev/shm");
            uint64_t bytes = std::string(size) == "64M" ? 64ull << 20 : 256ull << 20;
            std::vector<std::string> names =
                fattest::RunWorkload(drive, copy.Path(), std::min<uint64_t>(1u << 20, bytes / 16), cluster, 200);
            if (cluster >= 16384)
                CheckSqlite(drive);
            const std::string saved = Root + "/saved.img", volume = Root + "/saved.vol";
            ProgramResult save = Tvcmd(Folder, {"save", "R", "--to", saved});
            ASSERT_EQ(save.Code, 0) << save.Err;
            ASSERT_TRUE(ExtractVolume(saved, volume));
            fattest::CheckImage(volume, copy.Path(), names, label);
            types.insert(FatBitsOf(volume));
            ASSERT_EQ(Tvcmd(Folder, {"destroy", "R"}).Code, 0);
            ::unlink(saved.c_str());
            ::unlink(volume.c_str());
        }
    }
    EXPECT_EQ(types, (std::set<int>{12, 16, 32}));
}

} // namespace
} // namespace e2e
