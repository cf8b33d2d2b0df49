// FormattingFormatStore and FormattingWriteStore over a real dynamic memory store: the request checks,
// the write-protect flag around the work, zero-fill, the wipe, and every file system
// formatted into the store, dumped and checked by the outside tools.
#include <algorithm>
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "format_status.h"
#include "format_test_support.h"
#include "pool.h"

namespace {

using namespace fmttest;

constexpr ULONG kSector = 512;
// The pool tag under which the formatter takes its work buffers. The tests count, fail and watch
// allocations by it, so it has to stay equal to the formatter's own tag or those checks lose their
// effect.
constexpr ULONG kXfmt = tvnt::MakePoolTag("Xfmt");

bool WriteProtected(const TvStore *store) {
    return StoreIsWriteProtected(store) != FALSE;
}

// Asks for one statistic only and passes null for the others. The store allocates in 2 MiB chunks,
// so the result moves in steps of that size.
ULONGLONG AllocatedBytes(TvStore *store) {
    ULONGLONG bytes = 0;
    EXPECT_TRUE(StoreGetStatistics(store, nullptr, nullptr, &bytes, nullptr, nullptr, nullptr, nullptr, nullptr));
    return bytes;
}

// Copies [offset, offset + length) of the store into a sparse file (zero pieces stay
// holes) and returns how many 2 MiB store chunks hold a non-zero byte.
ULONGLONG Dump(TvStore *store, ULONGLONG offset, ULONGLONG length, SparseImage *image) {
    constexpr ULONG kPiece = 1u << 20;
    std::vector<UCHAR> piece(kPiece);
    // The extra slot takes a last chunk that is only partly inside the store.
    std::vector<bool> chunks((StoreGetSize(store) >> 21) + 1);
    for (ULONGLONG at = 0; at < length; at += kPiece) {
        ULONG take = ULONG(std::min<ULONGLONG>(kPiece, length - at));
        StoreStatusBlock block = {};
        EXPECT_EQ(StoreRead(store, piece.data(), offset + at, take, &block, StoreCopyPlain), STATUS_SUCCESS);
        EXPECT_EQ(block.Status, STATUS_SUCCESS);
        EXPECT_EQ(block.Information, take);
        // Looks at 4 KiB at a time. A span is credited to the chunk it starts in, so offset must
        // be a multiple of 4 KiB to keep a span from straddling two chunks.
        for (ULONG i = 0; i < take; i += 4096) {
            ULONG span = std::min<ULONG>(4096, take - i);
            if (!std::all_of(&piece[i], &piece[i] + span, [](UCHAR b) { return b == 0; })) {
                // Chunks are counted from the start of the store, not of the range: with an offset
                // of 1 MiB, byte 1 MiB of the range is already in chunk 1.
                chunks[(offset + at + i) >> 21] = true;
            }
        }
        // The image is addressed from the start of the range, so the outside tools find the volume
        // at byte 0.
        EXPECT_EQ(SparseImage::Io(image, piece.data(), take, at, FMT_MODE_WRITE), STATUS_SUCCESS);
    }
    return std::count(chunks.begin(), chunks.end(), true);
}

using FormatDispatch = EngineTest;

TEST_F(FormatDispatch, RequestsOutsideTheStoreAreRefusedBeforeTheFlagIsSet) {
    TvStore *store = Make(kDynamic, 64 * kMiB)->store;
    struct Case {
        const char *Name;
        TvStore *Store;
        ULONG Spec;
        // Length 0 stands for the rest of the store. In the wrapping case 1 MiB + ~0 comes out as
        // 1 MiB - 1, which a plain check of the sum against the size would let through.
        ULONGLONG Offset, Length;
    } cases[] = {
        {"null store", nullptr, Spec(1), 0, 0},
        {"file-system code 5", store, Spec(5), 0, 0},
        {"code 0xFFFF", store, Spec(0xFFFF), 0, 0},
        {"offset past the end", store, Spec(1), 64 * kMiB + 1, 0},
        {"length past the end", store, Spec(1), kMiB, 63 * kMiB + 1},
        {"length wrapping", store, Spec(1), kMiB, ~0ull},
    };
    for (const Case &c : cases) {
        // An unchanged allocation count shows that the refusal came before the formatter took a
        // work buffer.
        ULONGLONG buffers = tvnt::QueryPoolTag(kXfmt).Allocations;
        EXPECT_EQ(FormattingFormatStore(c.Store, 0, c.Spec, "X", c.Offset, c.Length), STATUS_INVALID_PARAMETER)
            << c.Name;
        EXPECT_EQ(tvnt::QueryPoolTag(kXfmt).Allocations, buffers) << c.Name;
        // Looks at the real store even in the null-store case, where it must be untouched as well.
        EXPECT_FALSE(WriteProtected(store)) << c.Name;
    }
    EXPECT_EQ(AllocatedBytes(store), 0u);
}

// Whatever way the request ends, the flag is down again and outside writes go through.
TEST_F(FormatDispatch, WriteProtectFlagIsClearedOnEveryWayOut) {
    // The cases share one store, so a flag left up by one would also break those after it. The
    // refused exponents fall outside the limits: 8 means 256 bytes, less than a sector, 26 means
    // 64 MiB, above exFAT's 32 MiB, and 17 means 128 KiB.
    TvStore *store = Make(kDynamic, 64 * kMiB)->store;
    struct Case {
        const char *Name;
        ULONG Options, Spec;
        ULONG FailTag; // the first allocation of this tag fails; 0 none
        NTSTATUS Expected;
    } cases[] = {
        {"FAT16 formatted", 0, Spec(1), 0, STATUS_SUCCESS},
        {"exFAT formatted", 0, Spec(4), 0, STATUS_SUCCESS},
        {"NTFS formatted", 0, Spec(3), 0, STATUS_SUCCESS},
        {"wipe", 0, Spec(0), 0, STATUS_SUCCESS},
        {"cluster exponent 8", 0, Spec(1, 8), 0, STATUS_INVALID_PARAMETER},
        {"cluster exponent 26", 0, Spec(4, 26), 0, STATUS_INVALID_PARAMETER},
        {"NTFS cluster above 64 KiB", 0, Spec(3, 17), 0, STATUS_INVALID_PARAMETER},
        {"exFAT label too long", 0, Spec(4), 0, STATUS_INVALID_VOLUME_LABEL},
        {"exFAT work buffer missing", 0, Spec(4), kXfmt, STATUS_INSUFFICIENT_RESOURCES},
        {"NTFS work buffer missing", 0, Spec(3), kXfmt, STATUS_INSUFFICIENT_RESOURCES},
        {"zero-fill piece buffer missing", FORMATTING_OPTION_ZERO_FILL, Spec(1), PX_TAG_COPY,
         STATUS_INSUFFICIENT_RESOURCES},
    };
    for (const Case &c : cases) {
        // "TWELVE CHARS" is one character over the 11 an exFAT label may have.
        const char *label = c.Expected == STATUS_INVALID_VOLUME_LABEL ? "TWELVE CHARS" : "FLAG";
        if (c.FailTag != 0) {
            tvnt::FailPoolAllocationAfter(1, c.FailTag);
        }
        EXPECT_EQ(FormattingFormatStore(store, c.Options, c.Spec, label, 0, 0), c.Expected) << c.Name;
        // Disarms the failure before the checks below, so that it cannot hit the outside write or
        // the next case.
        tvnt::FailPoolAllocationAfter(0);
        EXPECT_FALSE(WriteProtected(store)) << c.Name;
        // An actual outside write proves the flag is down by its effect, not only by its reported
        // value.
        EXPECT_EQ(Write(store, 63 * kMiB, Pattern(kSector, 3)), STATUS_SUCCESS) << c.Name;
    }
}

// The flag is up whenever the writer takes a work buffer, and an outside writer racing the
// format is refused until it ends.
TEST_F(FormatDispatch, OutsideWritesAreRefusedWhileTheFormatterWorks) {
    // At 2 TiB with the default 16 KiB clusters there are about 2^27 clusters, so each FAT covers
    // about 512 MiB. That keeps the formatter busy long enough for the outside writer to meet it.
    TvStore *store = Make(kDynamic, 2 * kTiB)->store;
    std::atomic<ULONG> buffersTaken{0}, takenUnprotected{0};
    // The predicate is used as a probe: it returns false, so no allocation fails, but it sees each
    // one at the moment it is made and notes whether the flag was up. The counters are atomic
    // because two threads are running.
    tvnt::SetPoolFailurePredicate([&](POOL_TYPE, SIZE_T, ULONG tag) {
        if (tag == kXfmt) {
            buffersTaken++;
            takenUnprotected += WriteProtected(store) ? 0 : 1;
        }
        return false;
    });
    std::atomic<bool> started{false}, done{false};
    std::atomic<ULONG> refused{0}, other{0};
    std::thread outside([&] {
        std::vector<UCHAR> zeros(kSector); // zeros on an absent chunk: nothing to undo
        while (!done) {
            started = true;
            StoreStatusBlock block = {};
            // Aims at the store's last sector, away from the file system's structures at the
            // front. Writes that land before the flag goes up or after it comes down are counted
            // in other.
            NTSTATUS status = StoreWrite(store, 0, zeros.data(), 2 * kTiB - kSector, kSector, &block, StoreCopyPlain);
            (status == STATUS_MEDIA_WRITE_PROTECTED ? refused : other)++;
        }
    });
    // The format may start only once the outside thread is in its loop; otherwise it could be over
    // before the first outside write.
    while (!started) {
        std::this_thread::yield();
    }
    NTSTATUS status = FormattingFormatStore(store, 0, Spec(2), "RACE", 0, 0);
    // Both the stop flag and the join have to come before the locals used by the thread are read
    // or go away.
    done = true;
    outside.join();
    // The predicate holds references to locals of this test, so it must be removed before they go
    // out of scope.
    tvnt::SetPoolFailurePredicate({});
    EXPECT_EQ(status, STATUS_SUCCESS);
    EXPECT_GT(buffersTaken.load(), 0u);
    EXPECT_EQ(takenUnprotected.load(), 0u);
    EXPECT_GT(refused.load(), 0u) << "no outside write met the format";
    EXPECT_FALSE(WriteProtected(store));
    EXPECT_EQ(Write(store, 2 * kTiB - kSector, Pattern(kSector, 1)), STATUS_SUCCESS);
}

// Bit 0 zero-fills the range once the whole request has passed its checks: a refused
// request leaves the range as it was.
TEST_F(FormatDispatch, ZeroFillClearsTheRangeOnlyForAFormatThatWillBeMade) {
    TvStore *store = Make(kDynamic, 64 * kMiB)->store;
    // At 60 MiB the pattern lies in the data area, which a plain format does not write.
    const std::vector<UCHAR> old = Pattern(4096, 9);
    std::vector<UCHAR> data;
    ASSERT_EQ(Write(store, 60 * kMiB, old), STATUS_SUCCESS);
    ASSERT_EQ(FormattingFormatStore(store, 0, Spec(1), "KEEP", 0, 0), STATUS_SUCCESS);
    ASSERT_EQ(Read(store, 60 * kMiB, 4096, &data), STATUS_SUCCESS);
    EXPECT_EQ(data, old) << "without bit 0 the data area stays";
    // Keeps the boot sector of the first format, to show later that the refused requests left it
    // alone.
    std::vector<UCHAR> boot;
    ASSERT_EQ(Read(store, 0, kSector, &boot), STATUS_SUCCESS);

    // Three refusals, each found at a different point: a FAT cluster smaller than a sector, an
    // NTFS cluster above 64 KiB, and a label that is short enough but contains a dot, which FAT
    // labels may not. All of them must be found before the zero-fill starts.
    EXPECT_EQ(FormattingFormatStore(store, FORMATTING_OPTION_ZERO_FILL, Spec(1, 8), "WIPE", 0, 0),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(FormattingFormatStore(store, FORMATTING_OPTION_ZERO_FILL, Spec(3, 17), "WIPE", 0, 0),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(FormattingFormatStore(store, FORMATTING_OPTION_ZERO_FILL, Spec(1), "MY.DISK", 0, 0),
              STATUS_INVALID_VOLUME_LABEL);
    ASSERT_EQ(Read(store, 60 * kMiB, 4096, &data), STATUS_SUCCESS);
    EXPECT_EQ(data, old) << "a refused request zero-fills nothing";
    ASSERT_EQ(Read(store, 0, kSector, &data), STATUS_SUCCESS);
    EXPECT_EQ(data, boot) << "the file system is still there";

    // The same option with a valid request now has to clear the pattern, which shows that the
    // earlier survival was due to the refusals.
    ASSERT_EQ(FormattingFormatStore(store, FORMATTING_OPTION_ZERO_FILL, Spec(1), "WIPE", 0, 0), STATUS_SUCCESS);
    ASSERT_EQ(Read(store, 60 * kMiB, 4096, &data), STATUS_SUCCESS);
    EXPECT_EQ(data, std::vector<UCHAR>(4096, 0));
}

TEST_F(FormatDispatch, CodeZeroWipesTheFirstSectorOfTheRangeOnly) {
    TvStore *store = Make(kDynamic, 64 * kMiB)->store;
    const std::vector<UCHAR> old = Pattern(2 * kSector, 5);
    std::vector<UCHAR> data;
    ASSERT_EQ(Write(store, kMiB, old), STATUS_SUCCESS);
    // A null label is accepted here. Length 0 makes the range run to the store's end, yet only its
    // first sector may be cleared.
    ASSERT_EQ(FormattingFormatStore(store, 0, Spec(0), nullptr, kMiB, 0), STATUS_SUCCESS);
    ASSERT_EQ(Read(store, kMiB, 2 * kSector, &data), STATUS_SUCCESS);
    EXPECT_EQ(std::vector<UCHAR>(data.begin(), data.begin() + kSector), std::vector<UCHAR>(kSector, 0));
    // The second sector of the pattern must survive next to the wiped one.
    EXPECT_EQ(std::vector<UCHAR>(data.begin() + kSector, data.end()),
              std::vector<UCHAR>(old.begin() + kSector, old.end()));

    // An empty range at the very end: success and nothing written.
    ULONGLONG chunks = AllocatedBytes(store);
    ASSERT_EQ(Write(store, 64 * kMiB - kSector, Pattern(kSector, 6)), STATUS_SUCCESS);
    // An offset equal to the store's size is still valid and leaves an empty range; one byte more
    // is refused.
    EXPECT_EQ(FormattingFormatStore(store, 0, Spec(0), nullptr, 64 * kMiB, 0), STATUS_SUCCESS);
    ASSERT_EQ(Read(store, 64 * kMiB - kSector, kSector, &data), STATUS_SUCCESS);
    EXPECT_EQ(data, Pattern(kSector, 6));
    // The 2 MiB come from the test's own write to the last sector, which opened one new chunk. The
    // wipe of the empty range must add none.
    EXPECT_EQ(AllocatedBytes(store), chunks + 2 * kMiB);
}

TEST_F(FormatDispatch, WriteVolumeWritesInternallyAndBouncesUnalignedReads) {
    TvStore *store = Make(kDynamic, 8 * kMiB)->store;
    // The second member is the base offset added to each request: offset 0 here means 1 MiB in the
    // store.
    FormattingIoContext io = {store, kMiB};
    std::vector<UCHAR> sector = Pattern(kSector, 7);
    // With the flag up, the formatter's own path must still write while the ordinary path to the
    // same place is refused.
    StoreSetWriteProtected(store, TRUE);
    EXPECT_EQ(FormattingWriteStore(&io, sector.data(), kSector, 0, FMT_MODE_WRITE), STATUS_SUCCESS);
    EXPECT_EQ(Write(store, kMiB, sector), STATUS_MEDIA_WRITE_PROTECTED);
    StoreSetWriteProtected(store, FALSE);
    std::vector<UCHAR> data;
    ASSERT_EQ(Read(store, kMiB, kSector, &data), STATUS_SUCCESS);
    EXPECT_EQ(data, sector) << "written at base offset + offset";

    // Bounces counts the temporary buffers a read takes. An unaligned read must fit in one sector:
    // 510 + 2 = 512 does, 510 + 4 = 514 does not and is refused before a buffer is taken. Offset 7
    // MiB plus the 1 MiB base is the store's end, and there the unaligned read has taken its
    // buffer before it fails.
    struct Case {
        const char *Name;
        ULONG Length;
        ULONGLONG Offset;
        NTSTATUS Expected;
        ULONG Bounces;
    } cases[] = {
        {"aligned sector", kSector, 0, STATUS_SUCCESS, 0},
        {"2 bytes at 510", 2, 510, STATUS_SUCCESS, 1},
        {"1 byte at 0", 1, 0, STATUS_SUCCESS, 1},
        {"4 bytes at 510 cross the sector", 4, 510, STATUS_INVALID_PARAMETER, 0},
        {"600 bytes at 0", 600, 0, STATUS_INVALID_PARAMETER, 0},
        {"aligned past the end", kSector, 7 * kMiB, STATUS_END_OF_FILE, 0},
        {"unaligned past the end", 2, 7 * kMiB + 2, STATUS_END_OF_FILE, 1},
    };
    for (const Case &c : cases) {
        // The 0xEE fill makes bytes that the read left out show up in the comparison.
        std::vector<UCHAR> out(c.Length, 0xEE);
        ULONGLONG bounces = tvnt::QueryPoolTag(PX_TAG_COPY).Allocations;
        EXPECT_EQ(FormattingWriteStore(&io, out.data(), c.Length, c.Offset, FMT_MODE_READ), c.Expected) << c.Name;
        EXPECT_EQ(tvnt::QueryPoolTag(PX_TAG_COPY).Allocations - bounces, c.Bounces) << c.Name;
        if (c.Expected == STATUS_SUCCESS) {
            EXPECT_EQ(out, std::vector<UCHAR>(sector.begin() + c.Offset, sector.begin() + c.Offset + c.Length))
                << c.Name;
        }
    }
    FormattingIoContext none = {nullptr, 0};
    EXPECT_EQ(FormattingWriteStore(&none, sector.data(), kSector, 0, FMT_MODE_WRITE), STATUS_INVALID_PARAMETER);
}

// Each file system into the store, the store dumped and checked; the store holds no chunk
// that the layout did not put data in.
TEST_F(FormatDispatch, EveryFileSystemFormattedIntoTheStoreIsClean) {
    struct Case {
        const char *Name;
        ULONG Spec;
        ULONGLONG StoreSize, Offset, Length;
        const char *FatType; // fsck.fat's verdict; null for exFAT and NTFS
    } cases[] = {
        {"FAT12 2 MiB", Spec(1), 2 * kMiB, 0, 0, "12 bit entries"},
        {"FAT16 64 MiB", Spec(1), 64 * kMiB, 0, 0, "16 bit entries"},
        {"FAT16 at 1 MiB into the store", Spec(1, 12), 40 * kMiB, kMiB, 32 * kMiB, "16 bit entries"},
        {"FAT32 256 MiB", Spec(2), 256 * kMiB, 0, 0, "32 bit entries"},
        {"NTFS 256 MiB", Spec(3), 256 * kMiB, 0, 0, nullptr},
        {"NTFS 4 KiB clusters at 2 MiB", Spec(3, 12), 130 * kMiB, 2 * kMiB, 128 * kMiB, nullptr},
        {"exFAT 256 MiB", Spec(4), 256 * kMiB, 0, 0, nullptr},
    };
    for (const Case &c : cases) {
        // The checks inside Dump do not name the case, so the trace adds it to their messages.
        SCOPED_TRACE(c.Name);
        TvStore *store = Make(kDynamic, c.StoreSize)->store;
        ASSERT_NE(store, nullptr);
        ASSERT_EQ(FormattingFormatStore(store, FORMATTING_OPTION_ZERO_FILL, c.Spec, "TV DISK", c.Offset, c.Length),
                  STATUS_SUCCESS);
        // Mirrors the rule that length 0 means the rest of the store after the offset.
        ULONGLONG length = c.Length != 0 ? c.Length : c.StoreSize - c.Offset;
        SparseImage image(length);
        ULONGLONG chunks = Dump(store, c.Offset, length, &image);
        // Each allocated chunk must hold some non-zero byte. Since the zero-fill option is on,
        // this also shows that clearing a range does not allocate chunks for zeros.
        EXPECT_EQ(AllocatedBytes(store), chunks << 21) << "chunks without data";
        EXPECT_EQ(ULONGLONG(StatsAllocatedMemory), chunks << 21);
        std::string output;
        // The low 16 bits are the file system code; the cluster exponent lies above them and must
        // be masked off.
        switch (c.Spec & 0xFFFF) {
        case 1:
        case 2:
            EXPECT_TRUE(FsckFatClean(image.Path(), &output)) << output;
            EXPECT_NE(output.find(std::string(c.FatType)), std::string::npos) << output;
            break;
        case 3: {
            // With -n the tool only reports and leaves the image unchanged.
            ToolResult fix = RunTool("ntfsfix", "-n '" + image.Path() + "'");
            EXPECT_EQ(fix.Exit, 0) << fix.Output;
            break;
        }
        default:
            EXPECT_TRUE(FsckExfatClean(image.Path(), &output)) << output;
        }
        // Releases this case's store at once, because the global memory count above must cover a
        // single store. Removing it from the list keeps the fixture from releasing it a second
        // time.
        ImgReleaseBackend(&backends_.back());
        backends_.pop_back();
    }
}

} // namespace
