// The random workload: the same calls on the drive and on a copy on tmpfs, compared as they go.
#include "fat_workload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include <gtest/gtest.h>

#include "fat_mount.h"

namespace fattest {
namespace {

// One file as it stands in both trees, with matching descriptors at the same index. Index 0 is the
// handle that stays open through the run, index 1 an optional second one, and -1 means closed.
// Copying a Twin copies the bare descriptor numbers, and nothing closes them but Workload::Close.
struct Twin {
    std::string Name; // relative to either root; empty once replaced by a rename
    int Fat[2] = {-1, -1};
    int Copy[2] = {-1, -1};
};

class Workload {
public:
    Workload(const std::string &drive, const std::string &copy, uint64_t maxSize, unsigned seed)
        : Drive(drive), Copy(copy), MaxSize(maxSize), Random(seed) {
        // Some of the names NewName makes lie in this folder, so it must exist in both trees
        // before a file is opened.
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
        // An ASSERT inside OpenHandle returns only from OpenHandle, so the loop looks for failures
        // itself before it takes another step.
        for (int step = 0; step < steps && !testing::Test::HasFailure(); step++) {
            // The reference holds for the whole step because Run replaces elements of Files but
            // never adds or removes one.
            Twin &t = Files[Pick(Files.size())];
            int h = t.Fat[1] >= 0 && Pick(2) == 1 ? 1 : 0;
            // The copy is the reference for the size. Moving this handle's position is harmless,
            // as the reads and writes through kept handles give their own offsets.
            off_t size = lseek(t.Copy[0], 0, SEEK_END);
            switch (Pick(9)) {
            case 0:
            case 1: { // a write anywhere, past the end too
                // The offset may lie up to MaxSize / 4 past the end, which leaves a gap that must
                // read as zeros. With MaxSize 1048576 and a size of 1000000 it goes up to 1262143,
                // and a write that would end beyond MaxSize is skipped.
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
                // Up to 99 bytes past the end, so short reads and reads of nothing occur too, and
                // their counts must agree as well as their bytes.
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
                // A replaced file has no path left to open. The margin of 70000 covers the longest
                // append, 65536 bytes, and keeps the file within MaxSize.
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
                // About one time in three the target is drawn from the existing files. That can
                // give t's own name or the empty name of a replaced file, and both are skipped.
                std::string to = Pick(3) == 0 && Files.size() > 1 ? Files[Pick(Files.size())].Name : NewName();
                if (to.empty() || to == t.Name)
                    break;
                for (const std::string &root : {Drive, Copy})
                    ASSERT_EQ(rename((root + "/" + t.Name).c_str(), (root + "/" + to).c_str()), 0)
                        << t.Name << " -> " << to << ": " << std::strerror(errno);
                // Must run before t takes the new name, or t would match and lose its own. The
                // replaced twin keeps its descriptors, so later steps go on reading and writing a
                // file that no longer has a name.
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
                // Dirty pages are not dropped by POSIX_FADV_DONTNEED, so they are written out
                // first. Only the drive's side needs this, since the contents do not change.
                ASSERT_EQ(fsync(t.Fat[h]), 0);
                posix_fadvise(t.Fat[h], 0, 0, POSIX_FADV_DONTNEED);
                break;
            }
            // A replaced file lives on in its handles; now and then a new one joins.
            if (t.Name.empty() && Pick(4) == 0) {
                // Closing the last handles lets the nameless file go in both trees. O_EXCL then
                // insists that the new name is unused on either side.
                Close(t);
                t = Twin{};
                t.Name = NewName();
                OpenHandle(t, 0, O_CREAT | O_EXCL);
            }
        }
    }

    // Closes everything and compares each named file whole.
    void Finish() {
        // All handles are closed before the first comparison, so the files are read back through
        // fresh opens.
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
    // A bound of 0 gives 0 without drawing a number. The sequence depends on the seed and on the
    // steps taken, so the same seed repeats a run as long as the results agree.
    uint64_t Pick(uint64_t below) { return below == 0 ? 0 : Random() % below; }

    std::string NewName() {
        static const char *const patterns[] = {
            "F%d",      "file %d.txt",     "A rather long name, number %d.data", "sub folder/Inner %d",
            "UP%d.BIN", "sub folder/x%d.y"};
        char name[80];
        // The counter never repeats, so neither does a name: 7 gives "file 7.txt" (7 % 6 = 1), and
        // 9 gives "sub folder/Inner 9".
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
            // Marks both as closed, so closing the same twin again does nothing.
            t.Fat[h] = t.Copy[h] = -1;
        }
    }

    std::string Drive, Copy;
    uint64_t MaxSize;
    std::mt19937_64 Random;
    std::vector<Twin> Files;
    int Counter = 0;
};

} // namespace

std::string ReadAll(const std::string &path) {
    std::string out;
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        // A failed open comes back as the error text in angle brackets, so it shows in the message
        // of a failed comparison.
        std::string text(1, '<');
        text += std::strerror(errno);
        text += '>';
        return text;
    }
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    char buffer[65536];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        out.append(buffer, (size_t)n);
    close(fd);
    return out;
}

// The same file on the drive and on tmpfs, through up to two handles each.
std::vector<std::string> RunWorkload(const std::string &drive, const std::string &copy, uint64_t maxSize, unsigned seed,
                                     int steps) {
    Workload load(drive, copy, maxSize, seed);
    load.Run(steps);
    // Runs even when Run stopped at a failure, so the descriptors are closed in that case too.
    load.Finish();
    return load.Names();
}

// fsck.fat finds nothing, and mtools reads each file as the copy holds it.
void CheckImage(const std::string &image, const std::string &copy, const std::vector<std::string> &names,
                const std::string &label) {
    std::string out;
    EXPECT_EQ(Shell("fsck.fat -n '" + image + "'", &out), 0) << out;
    for (const std::string &name : names) {
        std::string read;
        EXPECT_EQ(Shell("MTOOLS_SKIP_CHECK=1 mtype -i '" + image + "' '::/" + name + "'", &read), 0) << name;
        EXPECT_TRUE(read == ReadAll(copy + "/" + name)) << name << ": mtype reads " << read.size() << " bytes";
    }
    // Shell appends, so without this the label could be found in what fsck.fat printed.
    out.clear();
    Shell("mlabel -s -i '" + image + "' ::", &out);
    EXPECT_NE(out.find(label), std::string::npos) << out;
}

} // namespace fattest
