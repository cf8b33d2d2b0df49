// Saving a volume into images qemu-img made: everything, or only what changed, and the blocks of a
// dynamic disk given back when the volume is zeroed. Every file written is checked by qemu-img.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <set>

#include "fixtures.h"
#include "host_file_io.h"
#include "memory_io.h"
#include "open_image.h"
#include "qemu_expect.h"
#include "vd_bytes.h"
#include "vd_write.h"

namespace {

struct SaveFormat {
    const char *Name;
    unsigned BlockMiB;
    RawLayout Layout;
};

const SaveFormat kSaveFormats[] = {{"vpc", 0, RawLayout::MbrOne},     {"vpc-fixed", 0, RawLayout::WholeDisk},
                                   {"vhdx", 1, RawLayout::WholeDisk}, {"vhdx", 32, RawLayout::MbrOne},
                                   {"vhdx", 256, RawLayout::GptOne},  {"vhdx-fixed", 0, RawLayout::MbrOne}};

// Saves of a changed volume into images qemu-img made: only the written runs, then everything;
// the disk reads back as the volume inside the rest of the disk.
TEST(VolumeSave, ChangedVolumeSavesIntoImagesQemuMade) {
    ASSERT_EQ(MissingTools({"qemu-img", "sfdisk", "sgdisk", "mkfs.fat"}), "");
    ScratchDir dir;
    for (const SaveFormat &format : kSaveFormats) {
        // Everything once per kind of disk, only what changed for all.
        bool both = format.BlockMiB == 1;
        for (UCHAR onlyWritten : {1, 0}) {
            if (!onlyWritten && !both)
                continue;
            std::string name =
                std::string(format.Name) + "-" + std::to_string(format.BlockMiB) + "-" + std::to_string(onlyWritten);
            SCOPED_TRACE(name);
            Fixture f = CachedFixture(format.Layout, format.Name, format.BlockMiB);
            ASSERT_EQ(f.Error, "");
            std::string path = dir.Path(name);
            std::filesystem::copy_file(f.Image, path);
            Bytes expected = ReadFile(f.Raw);
            OpenImage image(path);
            ASSERT_EQ(image.Status, STATUS_SUCCESS);
            VdContext *c = image.Context;
            MemoryVolume volume;
            volume.Data = VolumeOf(c);
            volume.Tracked = true;
            ULONGLONG base = c->Partition.Offset;
            // Data into an empty region, a sector changed in the middle of a full one, the full
            // region zeroed, and the last sector.
            volume.Write(1 * kMiB + 512, Pattern(3000, 2));
            volume.Write(volume.Data.size() - 512, Pattern(512, 3));
            volume.Write((4ull << 20) - base, Bytes(2 * kMiB, 0));
            volume.Write((5ull << 20) - base + 4096, Pattern(512, 4));
            std::memcpy(&expected[base], volume.Data.data(), volume.Data.size());
            VdVolumeSource source = MemoryVolumeSource(&volume);
            Bytes buffer(VD_COPY_BUFFER_SIZE);
            ASSERT_EQ(VdCopyVolume(c, &source, buffer.data(), onlyWritten, volume.Data.size()), VD_OK);
            ASSERT_EQ(VdCommit(c->Disk, 2 * (ULONGLONG)c->BlockSize), VD_OK);
            if (onlyWritten) {
                EXPECT_LE(volume.Wrote, 3072u + 512 + 2 * kMiB); // the written runs at most
            }
            ExpectQemuAccepts(path, expected, path);
        }
    }
}

// A one-sector change writes one block at most; zeroing the volume releases every block of a
// dynamic disk and the commit gives the space back.
TEST(VolumeSave, DynamicDisksWriteLittleAndReleaseZeroedBlocks) {
    ASSERT_EQ(MissingTools({"qemu-img", "sfdisk", "sgdisk", "mkfs.fat"}), "");
    ScratchDir dir;
    for (const SaveFormat &format :
         {SaveFormat{"vhdx", 1, RawLayout::WholeDisk}, SaveFormat{"vpc", 0, RawLayout::WholeDisk}}) {
        SCOPED_TRACE(format.Name);
        Fixture f = CachedFixture(format.Layout, format.Name, format.BlockMiB);
        ASSERT_EQ(f.Error, "");
        std::string path = dir.Path(format.Name);
        std::filesystem::copy_file(f.Image, path);
        ULONGLONG before = FileLength(path);
        OpenImage image(path);
        ASSERT_EQ(image.Status, STATUS_SUCCESS);
        VdContext *c = image.Context;
        MemoryVolume volume;
        volume.Data = VolumeOf(c);
        volume.Tracked = true;
        volume.Write(4 * kMiB + 1024, Pattern(512, 5));
        VdVolumeSource source = MemoryVolumeSource(&volume);
        Bytes buffer(VD_COPY_BUFFER_SIZE);
        ASSERT_EQ(VdCopyVolume(c, &source, buffer.data(), 1, volume.Data.size()), VD_OK);
        ASSERT_EQ(VdCommit(c->Disk, 0), VD_OK);
        EXPECT_EQ(volume.Wrote, 512u);
        EXPECT_EQ(FileLength(path), before);

        std::fill(volume.Data.begin(), volume.Data.end(), 0);
        volume.Tracked = false;
        source = MemoryVolumeSource(&volume);
        ASSERT_EQ(VdCopyVolume(c, &source, buffer.data(), 0, volume.Data.size()), VD_OK);
        ASSERT_EQ(VdCommit(c->Disk, 0), VD_OK);
        EXPECT_EQ(volume.Wrote, 512u);
        EXPECT_EQ(c->Disk->AllocatedBlocks, 0u);
        EXPECT_LT(FileLength(path), before);
        EXPECT_LE(FileLength(path), c->Disk->Claimed[c->Disk->ClaimedCount - 1].End + c->Disk->Trailer);
        ExpectQemuAccepts(path, Bytes(c->VirtualSize, 0), path);
    }
}

// Images qemu-img made, data qemu-io wrote, loaded and saved back: unchanged (every block
// copied), a few sectors changed (only those copied) and every byte changed. What qemu-img reads out
// of the saved file is the original disk with the changes, byte for byte.
TEST(VolumeSave, SavedBackImagesReadAsTheVolume) {
    ASSERT_EQ(MissingTools({"qemu-img", "qemu-io", "sfdisk", "sgdisk"}), "");
    struct Kind {
        const char *Format;
        unsigned BlockMiB;
    };
    const Kind kinds[] = {{"vpc", 0}, {"vpc-fixed", 0}, {"vhdx", 1}, {"vhdx", 2}, {"vhdx", 8}};
    const QemuLayout layouts[] = {QemuLayout::WholeDisk, QemuLayout::MbrAt63, QemuLayout::MbrAt2048, QemuLayout::Gpt};
    enum Change { None, Few, All };
    ScratchDir dir;
    const Bytes everything = Pattern(24 * kMiB, 9);
    for (const Kind &kind : kinds) {
        for (QemuLayout layout : layouts) {
            std::string made = dir.Path(std::string(kind.Format) + "-" + std::to_string(kind.BlockMiB) + "-" +
                                        std::to_string((int)layout));
            ASSERT_EQ(MakeQemuWrittenImage(layout, kind.Format, kind.BlockMiB, made), "");
            std::string format = std::string(" -f ") + QemuFormat(made) + " ";
            ASSERT_EQ(RunCommand("qemu-img convert" + format + "-O raw '" + made + "' '" + made + ".raw'").Status, 0);
            const Bytes original = ReadFile(made + ".raw");
            for (Change change : {None, Few, All}) {
                std::string path = made + "." + std::to_string((int)change);
                SCOPED_TRACE(path);
                std::filesystem::copy_file(made, path);
                OpenImage image(path);
                ASSERT_EQ(image.Status, STATUS_SUCCESS);
                VdContext *c = image.Context;
                MemoryVolume volume;
                volume.Data = VolumeOf(c);
                volume.Tracked = change == Few;
                ULONGLONG size = volume.Data.size(), base = c->Partition.Offset;
                if (change == All) {
                    volume.Write(0, Bytes(everything.begin(), everything.begin() + (ptrdiff_t)size));
                } else if (change != None) {
                    volume.Write(0, Pattern(512, 6));
                    volume.Write(3 * kMiB + 512 - base, Pattern(1024, 7));
                    volume.Write(size - 512, Pattern(512, 8));
                }
                Bytes expected = original;
                std::memcpy(&expected[base], volume.Data.data(), size);
                VdVolumeSource source = MemoryVolumeSource(&volume);
                Bytes buffer(VD_COPY_BUFFER_SIZE, 0xee);
                ASSERT_EQ(VdCopyVolume(c, &source, buffer.data(), volume.Tracked, size), VD_OK);
                ASSERT_EQ(VdCommit(c->Disk, 2 * (ULONGLONG)c->BlockSize), VD_OK);
                ExpectQemuAccepts(path, expected, path);
            }
        }
    }
}

// The changes of the in-place test: a sector in the middle of data, a run into an empty region, a
// block's worth zeroed and the last sector.
void ChangeVolume(MemoryVolume &volume) {
    volume.Write(3 * kMiB + 4096, Pattern(512, 7));
    volume.Write(6 * kMiB + 512, Pattern(5000, 8));
    volume.Write(11 * kMiB, Bytes(2 * kMiB, 0));
    volume.Write(volume.Data.size() - 512, Pattern(512, 9));
}

struct InPlaceRun {
    ULONG Result;
    unsigned Writes;
    ULONGLONG Bytes;
};

// Saves the changed volume into the image in place; the file takes failWrites writes at most.
InPlaceRun SaveInPlace(const std::string &path, unsigned failWrites) {
    OpenImage image(path);
    EXPECT_EQ(image.Status, STATUS_SUCCESS);
    if (image.Context == nullptr)
        return {VD_IO_ERROR, 0, 0};
    VdContext *c = image.Context;
    MemoryVolume volume;
    volume.Data = VolumeOf(c);
    volume.Tracked = true;
    ChangeVolume(volume);
    image.File.FailAfterWrites = failWrites;
    VdVolumeSource source = MemoryVolumeSource(&volume);
    Bytes buffer(VD_COPY_BUFFER_SIZE);
    ULONG r = VdBeginInPlace(c->Disk);
    if (r == VD_OK)
        r = VdCopyVolume(c, &source, buffer.data(), 1, volume.Data.size());
    if (r == VD_OK)
        r = VdCommit(c->Disk, 0);
    return {r, image.File.Writes, c->Disk->Place.Wrote};
}

// An in-place save of a VHDX writes the changed blocks into new space and the table pages through
// the log. Cut after each of its writes, the file is one qemu-img accepts (replaying the log, as
// the format asks) and that holds the old disk or the new one, and so it is when opened here; whole,
// it wrote the changed blocks and a few pages of metadata.
TEST(VolumeSave, InPlaceVhdxSaveLeavesTheOldOrTheNewDiskAfterEveryWrite) {
    ASSERT_EQ(MissingTools({"qemu-img", "qemu-io", "sfdisk", "sgdisk"}), "");
    ScratchDir dir;
    struct Case {
        const char *Format;
        unsigned BlockMiB;
        QemuLayout Layout;
    };
    for (const Case &k : {Case{"vhdx", 1, QemuLayout::MbrAt2048}, Case{"vhdx", 2, QemuLayout::MbrAt2048},
                          Case{"vhdx", 8, QemuLayout::WholeDisk}, Case{"vhdx-fixed", 1, QemuLayout::MbrAt2048}}) {
        std::string name = std::string(k.Format) + "-" + std::to_string(k.BlockMiB);
        SCOPED_TRACE(name);
        std::string made = dir.Path(name), raw = made + ".raw";
        ASSERT_EQ(MakeQemuWrittenImage(k.Layout, k.Format, k.BlockMiB, made), "");
        ASSERT_EQ(RunCommand("qemu-img convert -f vhdx -O raw '" + made + "' '" + raw + "'").Status, 0);
        Bytes before = ReadFile(raw), after = before;
        ULONGLONG base = 0, blockSize = 0;
        {
            OpenImage image(made);
            ASSERT_EQ(image.Status, STATUS_SUCCESS);
            base = image.Context->Partition.Offset;
            blockSize = image.Context->BlockSize;
            MemoryVolume volume;
            volume.Data = VolumeOf(image.Context);
            ChangeVolume(volume);
            std::memcpy(&after[base], volume.Data.data(), volume.Data.size());
        }
        std::string whole = dir.Path(name + ".whole");
        std::filesystem::copy_file(made, whole);
        InPlaceRun run = SaveInPlace(whole, ~0u);
        ASSERT_EQ(run.Result, VD_OK);
        ExpectQemuAccepts(whole, after, whole);
        // The blocks the changed runs touch, written once each, and a few 4 KiB pages of metadata.
        std::set<ULONGLONG> touched;
        MemoryVolume changes;
        changes.Data.resize(after.size() - base);
        ChangeVolume(changes);
        for (auto [start, end] : changes.Runs)
            for (ULONGLONG b = (base + start) / blockSize; b * blockSize < base + end; b++)
                touched.insert(b);
        EXPECT_LE(run.Bytes, touched.size() * blockSize + 64 * 1024) << run.Bytes;
        // Cut after each write (the blocks larger than the volume's pieces only saved whole).
        if (k.BlockMiB > 2)
            continue;
        unsigned sawOld = 0, sawNew = 0, logged = 0;
        for (unsigned cut = 0; cut < run.Writes; cut++) {
            SCOPED_TRACE("cut after " + std::to_string(cut) + " writes");
            std::string path = dir.Path(name + ".cut"), ours = path + ".ours";
            std::filesystem::remove(path), std::filesystem::remove(ours);
            std::filesystem::copy_file(made, path);
            EXPECT_NE(SaveInPlace(path, cut).Result, VD_OK);
            std::filesystem::copy_file(path, ours);
            CommandResult check = RunCommand("qemu-img check -r all -f vhdx '" + path + "'");
            EXPECT_EQ(check.Status, 0) << check.Output;
            ASSERT_EQ(RunCommand("qemu-img convert -f vhdx -O raw '" + path + "' '" + raw + "'").Status, 0);
            Bytes got = ReadFile(raw);
            EXPECT_TRUE(got == before || got == after);
            (got == after ? sawNew : sawOld)++;
            // The plain open only reads, and refuses a log left in use; opened to write, the log is
            // replayed, and the file is qemu-img's without repair.
            {
                OpenImage plain(ours);
                EXPECT_TRUE(plain.Status == STATUS_SUCCESS || plain.Status == STATUS_NOT_SUPPORTED);
                EXPECT_EQ(plain.File.Writes, 0u);
                logged += plain.Status == STATUS_NOT_SUPPORTED;
            }
            {
                OpenImage image(ours, true);
                ASSERT_EQ(image.Status, STATUS_SUCCESS);
                Bytes volume = VolumeOf(image.Context);
                EXPECT_TRUE(std::equal(volume.begin(), volume.end(), got.begin() + (long)base));
            }
            check = RunCommand("qemu-img check -f vhdx '" + ours + "'");
            EXPECT_EQ(check.Status, 0) << check.Output;
        }
        EXPECT_GT(sawOld, 0u);
        EXPECT_GT(sawNew, 0u);
        EXPECT_GT(logged, 0u); // some cuts left the log to replay
    }
}

// A VHD saved in place puts the writes its disk makes into a journal (the engine's, beside the
// image), applied after the journal is complete: the file's length first, then the writes in
// order. Recorded here the same way, every prefix of them applied is a file qemu-img reads, and
// all of them the new disk.
struct Recorder {
    HostFile *File;
    ULONGLONG Length;
    std::vector<std::pair<ULONGLONG, Bytes>> Writes;
};

TEST(VolumeSave, InPlaceVhdWritesLeaveAFileQemuReadsAtEveryStep) {
    ASSERT_EQ(MissingTools({"qemu-img", "qemu-io", "sfdisk", "sgdisk"}), "");
    ScratchDir dir;
    for (const char *format : {"vpc", "vpc-fixed"}) {
        SCOPED_TRACE(format);
        std::string made = dir.Path(format), raw = made + ".raw";
        ASSERT_EQ(MakeQemuWrittenImage(QemuLayout::MbrAt2048, format, 0, made), "");
        ASSERT_EQ(RunCommand("qemu-img convert -f vpc -O raw '" + made + "' '" + raw + "'").Status, 0);
        Bytes expected = ReadFile(raw);
        Recorder recorder;
        {
            OpenImage image(made);
            ASSERT_EQ(image.Status, STATUS_SUCCESS);
            VdContext *c = image.Context;
            MemoryVolume volume;
            volume.Data = VolumeOf(c);
            volume.Tracked = true;
            ChangeVolume(volume);
            std::memcpy(&expected[c->Partition.Offset], volume.Data.data(), volume.Data.size());
            recorder = {&image.File, c->Disk->FileSize, {}};
            VdDisk *d = c->Disk;
            d->Io.Context = &recorder;
            d->Io.Read = [](PVOID r, ULONGLONG offset, PVOID buffer, ULONG length) -> ULONG {
                HostFile *f = static_cast<Recorder *>(r)->File;
                return pread(f->Fd, buffer, length, (off_t)offset) == (ssize_t)length ? VD_OK : VD_IO_ERROR;
            };
            d->Io.Write = [](PVOID r, ULONGLONG offset, PCVOID buffer, ULONG length) -> ULONG {
                const auto *b = static_cast<const unsigned char *>(buffer);
                static_cast<Recorder *>(r)->Writes.push_back({offset, Bytes(b, b + length)});
                return VD_OK;
            };
            d->Io.GetSize = [](PVOID r, ULONGLONG *size) -> ULONG {
                *size = static_cast<Recorder *>(r)->Length;
                return VD_OK;
            };
            d->Io.SetSize = [](PVOID r, ULONGLONG size) -> ULONG {
                static_cast<Recorder *>(r)->Length = size;
                return VD_OK;
            };
            d->Io.Flush = [](PVOID) -> ULONG { return VD_OK; };
            VdVolumeSource source = MemoryVolumeSource(&volume);
            Bytes buffer(VD_COPY_BUFFER_SIZE);
            ASSERT_EQ(VdCopyVolume(c, &source, buffer.data(), 1, volume.Data.size()), VD_OK);
            ASSERT_EQ(VdCommit(d, 0), VD_OK);
            d->Io = image.Io;
        }
        ASSERT_FALSE(recorder.Writes.empty());
        std::string path = made + ".step";
        for (size_t done = 0; done <= recorder.Writes.size(); done++) {
            SCOPED_TRACE("after " + std::to_string(done) + " writes");
            Bytes file = ReadFile(made);
            file.resize(recorder.Length);
            for (size_t i = 0; i < done; i++) {
                const auto &[offset, bytes] = recorder.Writes[i];
                if (file.size() < offset + bytes.size())
                    file.resize(offset + bytes.size());
                std::memcpy(&file[offset], bytes.data(), bytes.size());
            }
            file.resize(recorder.Length);
            WriteFile(path, file);
            CommandResult read = RunCommand("qemu-img convert -f vpc -O raw '" + path + "' '" + raw + "'");
            EXPECT_EQ(read.Status, 0) << read.Output;
            if (done == recorder.Writes.size())
                ExpectQemuAccepts(path, expected, path);
        }
    }
}

} // namespace
