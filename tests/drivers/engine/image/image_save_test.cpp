// Saving memory volumes: full saves as sparse files, incremental saves into the bound
// image only, raw saves, saves to a path or into the bound image that replace the target
// only when complete, and failures of automatic saves counted.
#include "image_fixture.h"

#include <fcntl.h>
#include <sys/resource.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "image/image_file.h"
#include "image/image_save.h"
#include "statistics/statistics_slots.h"
#include "protocol/bit_words.h"

namespace {

// Puts changes into volumes, saves them with ImgSaveImage and compares the files on disk. A full
// save builds a new file and swaps it in for the target when complete; an incremental one writes
// the dirty sectors into the bound image in place, by way of a journal that the next load can
// finish. Passing no path means the bound image. Failures are provoked through the file-size
// limit, the pool allocation hook, a second open handle or a swapped folder; they must leave the
// target usable and the changes still marked for the next save.
class ImageSaveTest : public ImageTest {};

// A running total: a test takes it before and after a save to see whether anything was written.
ULONGLONG DiskWritten() {
    StatsTotals totals = {};
    StatsSumSlots(&totals);
    return totals.diskWrite;
}

TEST_F(ImageSaveTest, LoadWriteSaveLandsAtTheOffsets) {
    const ULONGLONG v = 32 * kMiB;
    MakeNative("a.img", v);
    WriteAt("a.img", 4096 + 5 * kMiB, Pattern(kMiB, 1));
    // The second round loads what the first one saved, so the full save has to carry over the
    // incremental one's work.
    for (ULONG save : {(ULONG)TV_SAVE_INCREMENTAL, 0u}) {
        TvBackend *b = Load(kDynamic, "a.img");
        ASSERT_NE(b, nullptr);
        auto data = Pattern(3000, (UCHAR)(7 + save));
        ASSERT_EQ(Write(b, 20 * kMiB + 100, data), STATUS_SUCCESS);
        // Zeros over old data have to reach the file; were they skipped as if they were a hole, an
        // incremental save would leave the old pattern there.
        ASSERT_EQ(Write(b, 5 * kMiB, std::vector<UCHAR>(4096, 0)), STATUS_SUCCESS);
        ASSERT_EQ(ImgSaveImage(b, save, nullptr), STATUS_SUCCESS) << save;
        EXPECT_EQ(b->lastSaveStatus, STATUS_SUCCESS);
        EXPECT_EQ(ReadAt("a.img", 4096 + 20 * kMiB + 100, 3000), data) << save;
        EXPECT_EQ(ReadAt("a.img", 4096 + 5 * kMiB, 4096), std::vector<UCHAR>(4096, 0)) << save;
        auto kept = Pattern(kMiB, 1);
        EXPECT_EQ(ReadAt("a.img", 4096 + 5 * kMiB + 4096, kMiB - 4096),
                  std::vector<UCHAR>(kept.begin() + 4096, kept.end()))
            << save;
        EXPECT_EQ(std::filesystem::file_size(Host("a.img")), 4096 + v);
        TvImageHeader h;
        ULONG stage = 99;
        EXPECT_EQ(ImgOpenAndProbe(Nt("a.img"), &h, &stage), STATUS_SUCCESS);
        ImgReleaseBackend(&backends_.back());
        backends_.pop_back();
    }
}

TEST_F(ImageSaveTest, FullSaveOfOneChunkIsSparse) {
    TvBackend *b = Make(kDynamic, kGiB);
    auto data = Pattern(2 * kMiB, 3);
    ASSERT_EQ(Write(b, 300 * kMiB, data), STATUS_SUCCESS);
    ASSERT_EQ(ImgSaveImage(b, 0, Nt("full.img")), STATUS_SUCCESS);
    EXPECT_EQ(std::filesystem::file_size(Host("full.img")), kGiB + 4096);
    EXPECT_LE(Stat("full.img").st_blocks * 512, 2 * kMiB + 8192);
    int fd = open(Host("full.img").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // Directly behind the header the file is a hole up to the data at 300 MiB; the data ends after
    // 2 MiB, at 302 MiB, where the next hole starts.
    EXPECT_EQ(lseek(fd, 4096, SEEK_HOLE), 4096);
    EXPECT_EQ(lseek(fd, 4096, SEEK_DATA), (off_t)(4096 + 300 * kMiB));
    EXPECT_EQ(lseek(fd, 4096 + 300 * kMiB, SEEK_HOLE), (off_t)(4096 + 302 * kMiB));
    close(fd);
    EXPECT_EQ(ReadAt("full.img", 4096 + 300 * kMiB, 2 * kMiB), data);
    auto block = ReadAt("full.img", 0, 4096);
    auto expected = HeaderBytes(kGiB);
    expected.resize(4096, 0);
    std::memcpy(expected.data() + 96, block.data() + 96, 8);
    EXPECT_EQ(block, expected);
    TvBackend *again = Load(kDynamic, "full.img");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(Chunks(again), 1u);
}

TEST_F(ImageSaveTest, IncrementalRightAfterLoadWritesNothing) {
    MakeNative("b.img", 8 * kMiB);
    WriteAt("b.img", 4096 + 4096, Pattern(8192, 2));
    TvBackend *b = Load(kFull, "b.img");
    ASSERT_NE(b, nullptr);
    auto before = ReadFile("b.img");
    struct stat st = Stat("b.img");
    // Counter, contents and modification time each catch a different kind of write: the contents
    // alone would miss the same bytes written back.
    ULONGLONG written = DiskWritten();
    ASSERT_EQ(ImgSaveImage(b, TV_SAVE_INCREMENTAL, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(DiskWritten(), written);
    EXPECT_EQ(ReadFile("b.img"), before);
    struct stat after = Stat("b.img");
    EXPECT_EQ(after.st_mtim.tv_sec, st.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, st.st_mtim.tv_nsec);
}

TEST_F(ImageSaveTest, IncrementalSavesEndWhereverTheChangesLie) {
    const ULONGLONG v = 4 * kMiB;
    const ULONGLONG last = v - 512;
    // The edges for a search through the dirty sectors: a run at the very start, one at the very
    // end, no clean sector left, and no dirty one at all.
    struct Case {
        const char *name;
        std::vector<std::pair<ULONGLONG, ULONGLONG>> writes; // offset, length
    } cases[] = {
        {"last sector", {{last, 512}}},
        {"first sector", {{0, 512}}},
        {"first and last", {{0, 512}, {last, 512}}},
        {"whole volume", {{0, v}}},
        {"nothing", {}},
    };
    for (const Case &c : cases) {
        MakeNative("e.img", v);
        TvBackend *b = Load(kDynamic, "e.img");
        ASSERT_NE(b, nullptr) << c.name;
        auto expected = ReadFile("e.img");
        UCHAR seed = 10;
        for (auto [offset, length] : c.writes) {
            auto data = Pattern((size_t)length, seed++);
            ASSERT_EQ(Write(b, offset, data), STATUS_SUCCESS) << c.name;
            std::copy(data.begin(), data.end(), expected.begin() + (ptrdiff_t)(4096 + offset));
        }
        ASSERT_EQ(ImgSaveImage(b, TV_SAVE_INCREMENTAL, nullptr), STATUS_SUCCESS) << c.name;
        EXPECT_EQ(ReadFile("e.img"), expected) << c.name;
        // The store and the image are free again: a second save finds nothing left.
        auto again = Pattern(512, 99);
        // The last sector is dirtied again, so this save must work after each of the endings
        // above, even after the one that had nothing to write.
        ASSERT_EQ(Write(b, last, again), STATUS_SUCCESS) << c.name;
        std::copy(again.begin(), again.end(), expected.begin() + (ptrdiff_t)(4096 + last));
        ASSERT_EQ(ImgSaveImage(b, TV_SAVE_INCREMENTAL, nullptr), STATUS_SUCCESS) << c.name;
        EXPECT_EQ(ReadFile("e.img"), expected) << c.name;
        ImgReleaseBackend(&backends_.back());
        backends_.pop_back();
    }
}

TEST_F(ImageSaveTest, BoundImageGoneFromItsPathIsSavedThereAnew) {
    const ULONGLONG v = 4 * kMiB;
    for (bool replaced : {false, true}) {
        MakeNative("g.img", v);
        WriteAt("g.img", 4096 + kMiB, Pattern(4096, 1));
        TvBackend *b = Load(kDynamic, "g.img");
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(Write(b, 2 * kMiB, Pattern(512, 2)), STATUS_SUCCESS);
        // On a POSIX system the removed file lives on through the backend's open handle. Writing
        // the changes there would succeed and yet leave nothing at the path, so even an
        // incremental save has to write the whole volume.
        std::filesystem::remove(Host("g.img"));
        if (replaced) {
            MakeFile("g.img", 100);
        }
        for (ULONG save : {(ULONG)TV_SAVE_INCREMENTAL, 0u}) {
            ASSERT_EQ(ImgSaveImage(b, save, nullptr), STATUS_SUCCESS) << replaced << save;
            // The whole volume is at the path, not only what changed since the load.
            EXPECT_EQ(std::filesystem::file_size(Host("g.img")), 4096 + v) << replaced << save;
            EXPECT_EQ(ReadAt("g.img", 4096 + kMiB, 4096), Pattern(4096, 1)) << replaced << save;
            EXPECT_EQ(ReadAt("g.img", 4096 + 2 * kMiB, 512), Pattern(512, 2)) << replaced << save;
            // The next save finds the path empty once more, now for an image that a save has
            // written; the 100-byte file is met by the first save of its round only.
            std::filesystem::remove(Host("g.img"));
        }
        ImgReleaseBackend(&backends_.back());
        backends_.pop_back();
    }
}

TEST_F(ImageSaveTest, IncrementalOnlyIntoTheBoundImage) {
    MakeNative("c.img", 8 * kMiB);
    TvBackend *b = Load(kDynamic, "c.img");
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(Write(b, kMiB, Pattern(4096, 4)), STATUS_SUCCESS);
    // Another file lacks the unchanged sectors, so the changes alone would not make a complete
    // image there.
    EXPECT_EQ(ImgSaveImage(b, TV_SAVE_INCREMENTAL, Nt("other.img")), STATUS_INVALID_PARAMETER);
    EXPECT_FALSE(std::filesystem::exists(Host("other.img")));
    TvBackend *plain = Make(kDynamic, 8 * kMiB);
    EXPECT_EQ(ImgSaveImage(plain, TV_SAVE_INCREMENTAL, Nt("other.img")), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ImgSaveImage(plain, 0, nullptr), STATUS_INVALID_DEVICE_STATE);
    // The refused save kept the dirty sectors for the real one.
    ASSERT_EQ(ImgSaveImage(b, TV_SAVE_INCREMENTAL, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(ReadAt("c.img", 4096 + kMiB, 4096), Pattern(4096, 4));
    // The bound image's own path given explicitly is the bound image too.
    ASSERT_EQ(Write(b, 2 * kMiB, Pattern(512, 5)), STATUS_SUCCESS);
    // The argument is the backend's own string, so the save must not free or replace it while it
    // still needs the path.
    PCUNICODE_STRING same = b->imagePath;
    ASSERT_EQ(ImgSaveImage(b, TV_SAVE_INCREMENTAL, same), STATUS_SUCCESS);
    EXPECT_EQ(ReadAt("c.img", 4096 + 2 * kMiB, 512), Pattern(512, 5));
}

TEST_F(ImageSaveTest, RawSaveAndReload) {
    // The raw flag given at creation decides the layout of the save: no header block, so the file
    // is exactly 4 MiB and volume offset 512 is file offset 512.
    TvBackend *b = Make(kDynamic | TV_MOUNT_RAW_IMAGE, 4 * kMiB);
    ASSERT_EQ(Write(b, 512, Pattern(1024, 6)), STATUS_SUCCESS);
    ASSERT_EQ(ImgSaveImage(b, 0, Nt("r.bin")), STATUS_SUCCESS);
    EXPECT_EQ(std::filesystem::file_size(Host("r.bin")), 4 * kMiB);
    EXPECT_EQ(ReadAt("r.bin", 512, 1024), Pattern(1024, 6));
    EXPECT_EQ(ReadAt("r.bin", 0, 512), std::vector<UCHAR>(512, 0));
}

TEST_F(ImageSaveTest, UnalignedVolumeSavesAsALoadableImage) {
    TvBackend *b = Make(kFull, 3 * kMiB + 512);
    ASSERT_EQ(Write(b, 3 * kMiB, Pattern(512, 8)), STATUS_SUCCESS);
    ASSERT_EQ(ImgSaveImage(b, 0, Nt("u.img")), STATUS_SUCCESS);
    TvBackend *again = Load(kDynamic, "u.img");
    ASSERT_NE(again, nullptr);
    // A native image holds whole 4096-byte blocks, so the last 512 bytes are followed by 3584 more
    // and the reloaded volume is larger than the saved one.
    EXPECT_EQ(StoreGetSize(again->store), 3 * kMiB + 4096);
    std::vector<UCHAR> got;
    ASSERT_EQ(Read(again, 3 * kMiB, 512, &got), STATUS_SUCCESS);
    EXPECT_EQ(got, Pattern(512, 8));
}

// Copy buffers fail (the header block, the rename record): a save that fails midway.
PVOID FailCopyBuffers(SIZE_T size, ULONG tag, POOL_TYPE type) {
    // Only this tag fails; other allocations go through, so the save gets under way first. Mind
    // the order: the hook takes size, tag, type, but ExAllocatePoolWithTag takes type, size, tag.
    return tag == PX_TAG_COPY ? nullptr : ExAllocatePoolWithTag(type, size, tag);
}

// Matches anywhere in the name, in this folder only and not below it. The default finds the
// temporary files of replacing saves; a journal needs its own kind.
bool LeftoversIn(const std::string &dir, const char *kind = ".tvsave-") {
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().filename().string().find(kind) != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST_F(ImageSaveTest, SaveToAPathReplacesTheTargetOnlyWhenComplete) {
    const ULONGLONG v = 4 * kMiB;
    struct Case {
        const char *name;
        bool sizeLimit; // the file's length is refused, as on a full disk
        bool poolFails; // a buffer of the save cannot be had
        bool succeeds;
    } cases[] = {
        {"saved", false, false, true},
        {"size limit", true, false, false},
        {"pool failure", false, true, false},
    };
    TvBackend *b = Make(kDynamic, v);
    ASSERT_EQ(Write(b, kMiB, Pattern(4096, 3)), STATUS_SUCCESS);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MakeFile("t.img", 10000); // the old copy
        WriteAt("t.img", 0, Pattern(10000, 9));
        auto old = ReadFile("t.img");
        struct rlimit saved = {};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        if (c.sizeLimit) {
            struct rlimit limit = saved;
            // The new file needs 4 MiB + 4096 bytes and cannot pass 1 MiB. Only the soft limit is
            // lowered, which an ordinary process may raise again. Linux also sends SIGXFSZ at the
            // limit, so the process has to ignore or block that signal to see a status instead.
            limit.rlim_cur = kMiB;
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        }
        PX_ALLOC_ROUTINE hook = PxAllocHook;
        if (c.poolFails) {
            PxAllocHook = FailCopyBuffers;
        }
        NTSTATUS status = ImgSaveImage(b, TV_SAVE_PATH_GIVEN, Nt("t.img"));
        // Hook and limit go back before the checks, so that a failed check does not leave later
        // tests running under them.
        PxAllocHook = hook;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
        EXPECT_EQ(NT_SUCCESS(status), c.succeeds) << std::hex << status;
        EXPECT_FALSE(LeftoversIn(dir_));
        if (c.succeeds) {
            EXPECT_EQ(std::filesystem::file_size(Host("t.img")), 4096 + v);
            EXPECT_EQ(ReadAt("t.img", 4096 + kMiB, 4096), Pattern(4096, 3));
        } else {
            EXPECT_EQ(ReadFile("t.img"), old);
        }
        std::filesystem::remove(Host("t.img"));
    }
}

TEST_F(ImageSaveTest, KilledSavesLeftoversGoAtTheNextSaveAndLoad) {
    const ULONGLONG v = 4 * kMiB;
    struct Case {
        const char *name;
        ULONG flags;
        bool saveToAPath; // else the image is loaded
    } cases[] = {
        {"save to a path", TV_SAVE_PATH_GIVEN, true},
        {"load", 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MakeNative("t.img", v);
        // What is swept: the target's name, .tvsave- and exactly four lower-case hex digits.
        for (const char *name : {"t.img.tvsave-1a2b", "t.img.tvsave-0f9e"}) {
            MakeFile(name, 8192);
        }
        // Kept: other names, a folder, a link and what it points to, and a save's file at work.
        const char *kept[] = {"t.img.tvsave-1A2B", "t.img.tvsave-12345", "t.img.tvsave-12g4",
                              "u.img.tvsave-1a2b", "xt.img.tvsave-1a2b", "elsewhere"};
        for (const char *name : kept) {
            MakeFile(name, 4096);
        }
        std::filesystem::create_directory(Host("t.img.tvsave-beef"));
        std::filesystem::create_symlink(Host("elsewhere"), Host("t.img.tvsave-dead"));
        MakeFile("t.img.tvsave-cafe", 4096);
        HANDLE atWork = nullptr;
        // Its name fits the pattern, but the open handle shares reading only, so nobody else can
        // open the file to delete it.
        ASSERT_EQ(ImgFileOpen(Nt("t.img.tvsave-cafe"), FILE_OPEN, IMG_FILE_ACCESS | DELETE, FILE_SHARE_READ,
                              FILE_RANDOM_ACCESS, FALSE, &atWork),
                  STATUS_SUCCESS);
        if (c.saveToAPath) {
            TvBackend *b = Make(kDynamic, v);
            EXPECT_EQ(ImgSaveImage(b, c.flags, Nt("t.img")), STATUS_SUCCESS);
        } else {
            EXPECT_NE(Load(kDynamic, "t.img"), nullptr);
        }
        ZwClose(atWork);
        EXPECT_FALSE(std::filesystem::exists(Host("t.img.tvsave-1a2b")));
        EXPECT_FALSE(std::filesystem::exists(Host("t.img.tvsave-0f9e")));
        for (const char *name : kept) {
            EXPECT_TRUE(std::filesystem::exists(Host(name))) << name;
        }
        EXPECT_TRUE(std::filesystem::is_directory(Host("t.img.tvsave-beef")));
        EXPECT_TRUE(std::filesystem::is_symlink(Host("t.img.tvsave-dead")));
        EXPECT_TRUE(std::filesystem::exists(Host("t.img.tvsave-cafe")));
        // Released before the folder is emptied, so that no backend still holds a file when the
        // next case uses the name again.
        while (!backends_.empty()) {
            ImgReleaseBackend(&backends_.back());
            backends_.pop_back();
        }
        for (const auto &entry : std::filesystem::directory_iterator(dir_)) {
            std::filesystem::remove_all(entry.path());
        }
    }
}

TEST_F(ImageSaveTest, SaveIntoTheBoundImageReplacesItOnlyWhenComplete) {
    const ULONGLONG v = 4 * kMiB;
    struct Case {
        const char *name;
        ULONG flags;
        bool sizeLimit; // the new file's length is refused, as on a full disk
        bool poolFails; // a buffer of the save cannot be had
        bool heldOpen;  // another open keeps the image from being replaced
    } cases[] = {
        {"full", 0, false, false, false},
        {"incremental", TV_SAVE_INCREMENTAL, false, false, false},
        {"full, size limit", 0, true, false, false},
        {"incremental, size limit", TV_SAVE_INCREMENTAL, true, false, false},
        {"incremental, pool failure", TV_SAVE_INCREMENTAL, false, true, false},
        {"full, held open", 0, false, false, true},
        {"incremental, held open", TV_SAVE_INCREMENTAL, false, false, true}, // saved in place
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MakeNative("own.img", v);
        WriteAt("own.img", 4096 + kMiB, Pattern(8192, 1));
        TvBackend *b = Load(kDynamic, "own.img");
        ASSERT_NE(b, nullptr);
        auto old = ReadFile("own.img");
        // The inode number tells a replaced image from one written in place.
        ino_t oldInode = Stat("own.img").st_ino;
        auto expected = old;
        auto change = Pattern(4096, 2);
        // The change is the last block, at file offset 4 MiB. That lies past the 1 MiB limit, so
        // the incremental save is stopped by it as well.
        ASSERT_EQ(Write(b, v - 4096, change), STATUS_SUCCESS);
        std::copy(change.begin(), change.end(), expected.begin() + (ptrdiff_t)(4096 + v - 4096));
        // An incremental save writes into the image in place: another open does not keep it.
        bool incremental = (c.flags & TV_SAVE_INCREMENTAL) != 0;
        bool fails = c.sizeLimit || c.poolFails || (c.heldOpen && !incremental);
        struct rlimit saved = {};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        if (c.sizeLimit) {
            struct rlimit limit = saved;
            limit.rlim_cur = kMiB;
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        }
        PX_ALLOC_ROUTINE hook = PxAllocHook;
        if (c.poolFails) {
            PxAllocHook = FailCopyBuffers;
        }
        HANDLE other = nullptr;
        if (c.heldOpen) {
            // Shares reading and writing but not deletion: replacing the file under its name is
            // refused, writing into it is allowed.
            ASSERT_EQ(ImgFileOpen(Nt("own.img"), FILE_OPEN, FILE_READ_DATA | SYNCHRONIZE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, 0, FALSE, &other),
                      STATUS_SUCCESS);
        }
        NTSTATUS status = ImgSaveImage(b, c.flags, nullptr);
        PxAllocHook = hook;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
        if (other != nullptr) {
            ZwClose(other);
        }
        EXPECT_EQ(NT_SUCCESS(status), !fails) << std::hex << status;
        EXPECT_FALSE(LeftoversIn(dir_));
        // The path holds the old image or the new one, and the backend is bound to it.
        EXPECT_EQ(ReadFile("own.img"), fails ? old : expected);
        // The same inode if the save failed or wrote in place, a new one after a full save that
        // went through.
        EXPECT_EQ(Stat("own.img").st_ino == oldInode, fails || incremental);
        ASSERT_NE(b->imageHandle, nullptr);
        // After a replacement the old handle would belong to a file no longer at the path, and
        // later saves through it would go astray.
        EXPECT_TRUE(ImgFileIsAt(b->imageHandle, nullptr, b->imagePath));
        // What a failed save did not write, the next one does.
        ASSERT_EQ(ImgSaveImage(b, TV_SAVE_INCREMENTAL, nullptr), STATUS_SUCCESS);
        EXPECT_EQ(ReadFile("own.img"), expected);
        EXPECT_TRUE(ImgFileIsAt(b->imageHandle, nullptr, b->imagePath));
        // Checked only now: an incremental save stopped partway may leave its journal for the next
        // save to deal with.
        EXPECT_FALSE(LeftoversIn(dir_, ".tvjournal"));
        ImgReleaseBackend(&backends_.back());
        backends_.pop_back();
        TvImageHeader h;
        ULONG stage = 99;
        EXPECT_EQ(ImgOpenAndProbe(Nt("own.img"), &h, &stage), STATUS_SUCCESS);
    }
}

// A save into the volume's image goes into the folder the image was loaded from: that
// folder's path swapped for a link to another folder, or for another folder, is refused, full
// or incremental, and nothing is written where the path now leads. Put back, the saves go on.
TEST_F(ImageSaveTest, ImageFolderSwappedSinceTheLoadIsRefused) {
    const ULONGLONG v = 4 * kMiB;
    std::filesystem::create_directories(Host("d"));
    std::filesystem::create_directories(Host("other"));
    MakeNative("d/a.img", v);
    auto theirs = Pattern(5000, 9);
    std::ofstream(Host("other/a.img"), std::ios::binary)
        .write(reinterpret_cast<const char *>(theirs.data()), (std::streamsize)theirs.size());
    TvBackend *b = Load(kDynamic, "d/a.img");
    ASSERT_NE(b, nullptr);
    auto old = ReadFile("d/a.img");
    auto change = Pattern(4096, 3);
    ASSERT_EQ(Write(b, kMiB, change), STATUS_SUCCESS);
    for (bool link : {true, false}) {
        SCOPED_TRACE(link ? "a link" : "another folder");
        // The image stays the file that the backend holds open; only the path that leads to it
        // changes.
        std::filesystem::rename(Host("d"), Host("d.moved"));
        if (link) {
            std::filesystem::create_directory_symlink(Host("other"), Host("d"));
        } else {
            std::filesystem::create_directories(Host("d"));
        }
        for (ULONG flags : {(ULONG)TV_SAVE_INCREMENTAL, 0u}) {
            EXPECT_EQ(ImgSaveImage(b, flags, nullptr), STATUS_ACCESS_DENIED) << flags;
        }
        EXPECT_EQ(ReadFile("other/a.img"), theirs);
        // Nor may a temporary file or a journal have been created beside it.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Host("other")), {}), 1);
        // Through the link this would look into the other folder, which holds a file, so it is
        // asked for a real folder only.
        EXPECT_TRUE(link || std::filesystem::is_empty(Host("d")));
        EXPECT_EQ(ReadFile("d.moved/a.img"), old);
        std::filesystem::remove(Host("d"));
        std::filesystem::rename(Host("d.moved"), Host("d"));
    }
    ASSERT_EQ(ImgSaveImage(b, 0, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(ReadAt("d/a.img", 4096 + kMiB, 4096), change);
    // Bound again by its whole name, which is what the volume reports as its image.
    PFILE_OBJECT bound = ImgReferenceImageFile(b);
    ASSERT_NE(bound, nullptr);
    std::u16string name(bound->FileName.Buffer, bound->FileName.Length / sizeof(WCHAR));
    ObDereferenceObject(bound);
    std::u16string whole(Nt("d/a.img")->Buffer, Nt("d/a.img")->Length / sizeof(WCHAR));
    // The file object's name may lack the front of the path, so its end is compared. The bare
    // a.img has 5 characters and d/a.img has 7, so neither would pass for the whole name.
    EXPECT_TRUE(whole.ends_with(name) && name.size() > 8) << std::string(name.begin(), name.end());
}

// Saves while the image's folder is swapped back and forth with a link to another folder (a
// bounded run): each fails or lands in the image's own folder, never in the other.
TEST_F(ImageSaveTest, SavesRacingAFolderSwapNeverLeaveTheImagesFolder) {
    const ULONGLONG v = 4 * kMiB;
    std::filesystem::create_directories(Host("d"));
    std::filesystem::create_directories(Host("other"));
    MakeNative("d/a.img", v);
    // A valid image of the same size: a save that strayed here could report success, and only the
    // comparison with these bytes would tell.
    MakeNative("other/a.img", v);
    auto theirs = ReadFile("other/a.img");
    std::filesystem::create_directory_symlink(Host("other"), Host("swap"));
    TvBackend *b = Load(kDynamic, "d/a.img");
    ASSERT_NE(b, nullptr);
    std::atomic<bool> done{false};
    std::thread swapper([&] {
        for (int i = 0; i < 20000 && !done; i++) {
            // Exchanges both names in one step, so d exists at any moment, either as the real
            // folder or as the link.
            renameat2(AT_FDCWD, Host("d").c_str(), AT_FDCWD, Host("swap").c_str(), RENAME_EXCHANGE);
        }
    });
    int saved = 0;
    for (int i = 0; i < 150; i++) {
        ASSERT_EQ(Write(b, (ULONGLONG)(i % 4) * kMiB, Pattern(4096, (UCHAR)i)), STATUS_SUCCESS);
        // A walk of the path meets the swaps in any state: what matters is where a save lands.
        saved += ImgSaveImage(b, i % 2 ? (ULONG)TV_SAVE_INCREMENTAL : 0u, nullptr) == STATUS_SUCCESS;
    }
    done = true;
    swapper.join();
    // The real folder under its own name again, wherever the swaps left it.
    struct stat facts {};
    // lstat looks at the name itself; stat would follow the link and report a folder either way. A
    // link here means that the real folder is under swap, and one more exchange brings it back.
    if (lstat(Host("d").c_str(), &facts) == 0 && S_ISLNK(facts.st_mode)) {
        renameat2(AT_FDCWD, Host("d").c_str(), AT_FDCWD, Host("swap").c_str(), RENAME_EXCHANGE);
    }
    EXPECT_EQ(ReadFile("other/a.img"), theirs);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Host("other")), {}), 1);
    ASSERT_EQ(ImgSaveImage(b, 0, nullptr), STATUS_SUCCESS);
    // The last write at 3 MiB came from the highest i below 150 with i % 4 == 3, which is 147.
    // Whether or not the save of that round went through, this one must have put it on disk.
    EXPECT_EQ(ReadAt("d/a.img", 4096 + 3 * kMiB, 4096), Pattern(4096, 147));
    // Depends on timing, so it is recorded and not checked.
    RecordProperty("saved", saved);
}

// An incremental save whose journal is complete but not yet in the image (here: the image's
// writes are refused past 1 MiB, as a kill would stop them) is finished by the next load; a
// damaged journal refuses the load and leaves both files; a journal of a file since replaced
// is dropped.
TEST_F(ImageSaveTest, TheNextLoadFinishesAJournalledSave) {
    const ULONGLONG v = 4 * kMiB;
    enum Kind { Whole, Damaged, Stale };
    for (Kind kind : {Whole, Damaged, Stale}) {
        SCOPED_TRACE(kind);
        MakeNative("j.img", v);
        TvBackend *b = Load(kDynamic, "j.img");
        ASSERT_NE(b, nullptr);
        auto old = ReadFile("j.img"), expected = old;
        auto change = Pattern(8192, 4);
        ASSERT_EQ(Write(b, 2 * kMiB, change), STATUS_SUCCESS);
        std::copy(change.begin(), change.end(), expected.begin() + (ptrdiff_t)(4096 + 2 * kMiB));
        struct rlimit saved = {};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        struct rlimit limit = saved;
        // The change goes to file offset 4096 + 2 MiB, past the limit, while the journal for its
        // 8192 bytes fits below it: the journal gets written, the image does not.
        limit.rlim_cur = kMiB;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        EXPECT_NE(ImgSaveImage(b, TV_SAVE_INCREMENTAL, nullptr), STATUS_SUCCESS);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
        ImgReleaseBackend(&backends_.back());
        backends_.pop_back();
        ASSERT_TRUE(std::filesystem::exists(Host("j.img.tvjournal")));
        EXPECT_EQ(ReadFile("j.img"), old);
        if (kind == Damaged) {
            auto journal = ReadFile("j.img.tvjournal");
            // Flips one bit near the end and keeps the length, so only a check of the journal's
            // contents can find it.
            WriteAt("j.img.tvjournal", journal.size() - 40, {(UCHAR)(journal[journal.size() - 40] ^ 1)});
        }
        if (kind == Stale) {
            // The copy has the same bytes but is another file, so the journal must be told stale
            // by the file's identity, not by its contents.
            std::filesystem::copy_file(Host("j.img"), Host("j.copy"));
            std::filesystem::rename(Host("j.copy"), Host("j.img"));
        }
        NTSTATUS status = STATUS_SUCCESS;
        ULONG problem = 0;
        TvBackend *again = Load(kDynamic, "j.img", &problem, &status);
        EXPECT_EQ(status, kind == Damaged ? STATUS_FILE_CORRUPT_ERROR : STATUS_SUCCESS);
        EXPECT_EQ(again != nullptr, kind != Damaged);
        EXPECT_EQ(ReadFile("j.img"), kind == Whole ? expected : old);
        EXPECT_EQ(std::filesystem::exists(Host("j.img.tvjournal")), kind == Damaged);
        // A damaged journal is left in place by the load and would spoil the next round, which
        // uses the same name; where there is none, this does nothing.
        std::filesystem::remove(Host("j.img.tvjournal"));
        if (again != nullptr) {
            ImgReleaseBackend(&backends_.back());
            backends_.pop_back();
        }
    }
}

TEST_F(ImageSaveTest, FailedAutomaticSavesAreCounted) {
    TvBackend *b = Make(kDynamic, 4 * kMiB);
    // The counter outlives a single backend, so only the difference is checked.
    LONG64 failed = StatsFailedAutomaticSaves;
    // The folder does not exist, so the save cannot succeed; with the automatic flag the failure
    // is added to the counter and also kept in lastSaveStatus.
    EXPECT_NE(ImgSaveImage(b, TV_SAVE_AUTOMATIC, Nt("nodir/x.img")), STATUS_SUCCESS);
    EXPECT_EQ(StatsFailedAutomaticSaves, failed + 1);
    EXPECT_FALSE(NT_SUCCESS(b->lastSaveStatus));
    // The same failure without the flag leaves the counter alone.
    EXPECT_NE(ImgSaveImage(b, 0, Nt("nodir/x.img")), STATUS_SUCCESS);
    EXPECT_EQ(StatsFailedAutomaticSaves, failed + 1);
}

} // namespace
