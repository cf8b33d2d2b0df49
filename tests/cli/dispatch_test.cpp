// Whole runs of the tool's entry against the fake library: exact output, exit codes, and
// what was sent.
#include <gtest/gtest.h>

#include <functional>

#include "cli_usage.h"
#include "cli_values.h"
#include "fake_tvapi.h"
#include "tool_run.h"

namespace {

// Compared whole against the error stream, so a row that expects usage text also fails on anything
// printed before or after it. A complaint line, where there is one, comes first.
const std::string kUsage = CliUsageText;
// Marks a row whose calls are left unchecked. It works as long as the fake never records a lone
// "*" as its whole list of calls.
const std::vector<std::string> kAnyCalls = {"*"};

// One run of the tool: the state to prepare, the arguments to pass, and the exit code, both
// streams and engine calls expected back. The tables fill it by position, so a new field belongs
// at the end and needs a default, or the existing rows would shift or stop compiling.
struct Case {
    const char *Name;
    // Runs after the fake has been reset, so what it sets holds for this row alone. It must
    // contain something callable, because calling an empty std::function throws; rows with nothing
    // to prepare therefore name Nothing.
    std::function<void()> Setup;
    std::vector<std::string> Args;
    int Code;
    std::string Out;
    std::string Err;
    // Leaving this out and writing {} mean different things. Left out, the default takes over and
    // the calls go unchecked; {} is an empty list and demands that the run made no recorded call
    // at all.
    std::vector<std::string> Calls = kAnyCalls; // "*": not compared
};

void Nothing() {}

// A disk held in memory only: it has no image path, so a save without --to is refused and save-all
// passes over it. Being exfat, it also serves as the disk that resize refuses. Its handle 0x200
// differs from the 0x100 seen for newly created volumes, which keeps the two apart in the expected
// calls.
void VolumeR() {
    FakeAddVolume(0x200, 'R', 256ULL << 20, CLI_FS_EXFAT);
}

void ImageVolumeR() {
    FakeAddVolume(0x200, 'R', 256ULL << 20, CLI_FS_NTFS).ImagePath = u"\\??\\C:\\img\\R.img";
}

// Runs one row and compares everything it produced. The expectations are non-fatal, so a wrong
// exit code still lets the streams and calls be shown, and a failing row does not keep later rows
// from running.
void Check(const Case &c) {
    // The fake's state is shared by all rows. Without this reset, a used letter, a forced failure
    // or a recorded call from one row would carry over into the next. It has to come before Setup,
    // or it would wipe what the row prepared.
    FakeReset();
    c.Setup();
    ToolResult result = RunTool(c.Args);
    EXPECT_EQ(result.Code, c.Code) << c.Name;
    EXPECT_EQ(result.Out, c.Out) << c.Name;
    EXPECT_EQ(result.Err, c.Err) << c.Name;
    // Where calls are compared, their order and number count as well as their text. That is how a
    // row proves that a half-made volume was unmounted, or that a refusal came before the engine
    // was asked for anything.
    if (c.Calls != kAnyCalls) {
        std::vector<std::string> calls = Fake().Calls;
        EXPECT_EQ(calls, c.Calls) << c.Name;
    }
}

// The part shared by the creation calls of the 256M rows: 256 * 1024 * 1024 = 268435456, and no
// image path. It ends in a blank so that a row can append its flags directly. A row with another
// size cannot use it.
const std::string kCreate = "CreateMemoryVolumeEx size=268435456 path=(null) ";

TEST(CliDispatch, EntryAndGrammar) {
    // Each row here ends in an empty call list: a mistake in the grammar, or a request for help,
    // must be settled before the engine is even initialised. Help goes to the error stream as
    // well, and only the exit code tells it from a missing command (0 against 1). The overlong
    // path is 1 + 300 = 301 bytes, above the limit of 255.
    const Case cases[] = {
        {"no command", Nothing, {}, 1, "", kUsage, {}},
        {"-h", Nothing, {"-h"}, 0, "", kUsage, {}},
        {"--help", Nothing, {"--help"}, 0, "", kUsage, {}},
        {"command in other case", Nothing, {"Create"}, 1, "", "tvcmd: unknown command: Create\n" + kUsage, {}},
        {"unknown command", Nothing, {"format"}, 1, "", "tvcmd: unknown command: format\n" + kUsage, {}},
        {"unknown option",
         Nothing,
         {"create", "--size", "1G", "--colour", "red"},
         1,
         "",
         "tvcmd: unknown option: --colour\n" + kUsage,
         {}},
        {"value too long",
         Nothing,
         {"mount-image", "/" + std::string(300, 'x'), "--letter", "M"},
         1,
         "",
         "tvcmd: the image path is too long (at most 255 bytes)\n",
         {}},
    };
    for (const Case &c : cases)
        Check(c);
}

// A full creation initialises the engine, creates the volume and then links the letter. Missing
// options and an unsupported file system are refused before the first step, while the letter is
// judged after Initialize, so those rows expect that one call. If linking fails, the volume
// already exists and must be unmounted by force, or it would stay behind without a letter.
TEST(CliDispatch, Create) {
    // The expected numbers are best read by comparing rows. ntfs and ntfsc share spec 0x3 and
    // differ in options, 0 against 1. Bit 0x100 of the flags is set in both rows that pass --numa
    // and in no row without it, so an explicit node 0 stays distinct from no choice, although both
    // send numa=0. The label rdisk gives letter R, yet the success line repeats the word as typed.
    const Case cases[] = {
        {"exfat at R",
         Nothing,
         {"create", "--size", "256M", "--fs", "exfat", "--letter", "R"},
         0,
         "Created [R]: R: mounted at R:\\\n",
         "",
         {"Initialize",
          kCreate + "flags=0x8 numa=0 spec=0x4 options=0 label=", "CreateLink handle=0x100 flags=1 letter=R local=0"}},
        {"letter word as typed",
         Nothing,
         {"create", "--size=256m", "--fs=fat32", "--label=rdisk"},
         0,
         "Created [rdisk]: R: mounted at R:\\\n",
         "",
         {"Initialize",
          kCreate + "flags=0x8 numa=0 spec=0x2 options=0 label=", "CreateLink handle=0x100 flags=1 letter=R local=0"}},
        {"every flag",
         Nothing,
         {"create", "--size", "256M", "--fs", "ntfs", "--letter", "R", "--hdd", "--dynamic", "--trim", "--numa", "0",
          "--volume-label", "Work"},
         0,
         "Created [R]: R: mounted at R:\\\n",
         "",
         {"Initialize", kCreate + "flags=0x31b88 numa=0 spec=0x3 options=0 label=Work",
          "CreateLink handle=0x100 flags=1 letter=R local=0"}},
        {"ntfsc compresses",
         Nothing,
         {"create", "--size", "256M", "--fs", "ntfsc", "--letter", "R"},
         0,
         "Created [R]: R: mounted at R:\\\n",
         "",
         {"Initialize",
          kCreate + "flags=0x8 numa=0 spec=0x3 options=1 label=", "CreateLink handle=0x100 flags=1 letter=R local=0"}},
        {"exfat with 128k clusters and numa 2",
         Nothing,
         {"create", "--size", "256M", "--fs", "exfat", "--letter", "R", "--cluster-size", "128k", "--numa", "2"},
         0,
         "Created [R]: R: mounted at R:\\\n",
         "",
         {"Initialize", kCreate + "flags=0x108 numa=2 spec=0x110004 options=0 label=",
          "CreateLink handle=0x100 flags=1 letter=R local=0"}},
        {"letter taken",
         [] { Fake().UsedLetters.insert('R'); },
         {"create", "--size", "256M", "--fs", "exfat", "--letter", "R"},
         1,
         "",
         "tvcmd: drive letter R: is already in use\n"
         "tvcmd: create failed: already exists\n",
         {"Initialize"}},
        {"letter not a letter",
         Nothing,
         {"create", "--size", "256M", "--fs", "exfat", "--letter", "1"},
         1,
         "",
         "tvcmd: --label or --letter must be A-Z\ntvcmd: create failed: invalid parameters\n",
         {"Initialize"}},
        {"xfs cannot be created",
         Nothing,
         {"create", "--size", "300M", "--fs", "xfs", "--letter", "R"},
         1,
         "",
         "tvcmd: create failed: unsupported file system\n",
         {}}, // refused before the engine is reached
        {"engine absent",
         [] { Fake().InitFails = true; },
         {"create", "--size", "256M", "--fs", "exfat", "--letter", "R"},
         1,
         "",
         "tvcmd: cannot initialise tvapi (err 2)\ntvcmd: create failed: I/O error\n",
         {"Initialize"}},
        {"request refused",
         [] { Fake().CreateSends = 0, Fake().CreateError = 8; },
         {"create", "--size", "256M", "--fs", "exfat", "--letter", "R"},
         1,
         "",
         "tvcmd: create failed: out of memory\n"},
        {"creation refused with a problem",
         [] {
             // The fields are status, handle and problem. The status is 0 and a handle comes back,
             // yet the problem is set, so looking at the status alone would take this for success.
             // The tool must report the problem and unmount handle 0x100, with no link made in
             // between.
             Fake().NextCreate = {0, 0x100, 16};
         },
         {"create", "--size", "256M", "--fs", "exfat", "--letter", "R"},
         1,
         "",
         "tvcmd: the virtual hard disk is damaged or uses an unsupported feature\ntvcmd: create failed: I/O "
         "error\n",
         {"Initialize", kCreate + "flags=0x8 numa=0 spec=0x4 options=0 label=", "Unmount handle=0x100 force=1"}},
        {"image in use",
         [] {
             // Here the status itself fails and no handle is returned. The expected calls
             // therefore stop after the creation: there is nothing to link and nothing to unmount.
             Fake().NextCreate = {(NTSTATUS)0xC0000043, 0, 0};
         },
         {"create", "--size", "256M", "--fs", "exfat", "--letter", "R"},
         1,
         "",
         "tvcmd: create failed: the image file is in use by another process\n",
         {"Initialize", kCreate + "flags=0x8 numa=0 spec=0x4 options=0 label="}},
        {"link refused undoes the volume",
         [] { Fake().LinkOk = 0, Fake().LinkError = 5; },
         {"create", "--size", "256M", "--fs", "exfat", "--letter", "R"},
         1,
         "",
         "tvcmd: create failed: Permission denied\n",
         {"Initialize", kCreate + "flags=0x8 numa=0 spec=0x4 options=0 label=",
          "CreateLink handle=0x100 flags=1 letter=R local=0", "Unmount handle=0x100 force=1"}},
        {"checks before the engine",
         Nothing,
         {"create", "--size", "256M", "--fs", "exfat"},
         1,
         "",
         "tvcmd: --size, --label or --letter, and --fs are required\n",
         {}},
    };
    for (const Case &c : cases)
        Check(c);
}

// The disk is looked up by letter regardless of case, while the answer repeats the argument as
// typed: "r" finds R and prints [r]. A letter without a disk gets two lines, one naming the drive
// and one naming the failed command.
TEST(CliDispatch, DestroyAndUnmount) {
    // The rows with UnmountOk = 0 share one engine refusal, and the message depends on who asks.
    // An administrator or the disk's owner is told that it is busy and offered --force; a user who
    // is neither gets "Permission denied", since forcing would not help. When changing one of
    // these rows, keep its counterpart in step.
    const Case cases[] = {
        {"destroy", VolumeR, {"destroy", "r"}, 0, "Removed [r]\n", "", {"Initialize", "Unmount handle=0x200 force=0"}},
        {"destroy forced",
         VolumeR,
         {"destroy", "R", "--force"},
         0,
         "Removed [R]\n",
         "",
         {"Initialize", "Unmount handle=0x200 force=1"}},
        {"no such disk",
         Nothing,
         {"destroy", "Q"},
         1,
         "",
         "tvcmd: there is no disk at Q:\n"
         "tvcmd: destroy failed: no disk with this label\n"},
        {"busy",
         [] { VolumeR(), Fake().UnmountOk = 0; },
         {"destroy", "R"},
         1,
         "",
         "tvcmd: destroy failed: device is busy (try --force)\n"},
        // The same refusal for another user's volume is no busy volume.
        {"another user's, busy for its owner",
         [] { VolumeR(), Fake().UnmountOk = 0, Fake().Administrator = false; },
         {"destroy", "R"},
         1,
         "",
         "tvcmd: destroy failed: device is busy (try --force)\n"},
        {"another user's",
         [] { VolumeR(), Fake().UnmountOk = 0, Fake().Administrator = false, Fake().OwnsVolumes = false; },
         {"destroy", "R"},
         1,
         "",
         "tvcmd: destroy failed: Permission denied\n"},
        {"digit", Nothing, {"destroy", "1"}, 1, "", "tvcmd: destroy failed: invalid parameters\n"},
        {"engine absent",
         [] { Fake().InitFails = true, Fake().InitError = 5; },
         {"destroy", "R"},
         1,
         "",
         "tvcmd: cannot initialise tvapi (err 5)\ntvcmd: destroy failed: I/O error\n"},
        {"unmount-image", VolumeR, {"unmount-image", "R"}, 0, "Unmounted [R]\n", ""},
        {"unmount-image, no disk",
         Nothing,
         {"unmount-image", "R"},
         1,
         "",
         "tvcmd: there is no disk at R:\n"
         "tvcmd: unmount-image failed: no disk with this label\n"},
    };
    for (const Case &c : cases)
        Check(c);
}

// Listing rows are compared byte for byte, padding included. A disk without an image still ends in
// the blanks before the empty IMAGE column, so a changed column width means changing this header
// and the rows below together.
const std::string kHeader =
    "LABEL        SIZE       FS     DEVICE       MOUNT POINT                  ALLOCATED    IMAGE\n";

// Covers the commands that walk the list of volumes. The list can change between reading it and
// using an entry, so several rows let it grow or let disks vanish; a vanished disk is skipped
// quietly, while a listing that cannot be read at all fails the command.
TEST(CliDispatch, ListStatusSaveAll) {
    const Case cases[] = {
        {"no disks", Nothing, {"list"}, 0, "No disks.\n", ""},
        {"listing fails",
         [] { Fake().GetVolumesOk = 0; },
         {"list"},
         1,
         "",
         "tvcmd: list failed: Bad file descriptor\n"},
        {"list grew under the read",
         [] {
             VolumeR();
             // The list outgrows the tool's buffer on three reads and then settles, which must
             // still succeed with the disk shown once. The row with 100 growths shows the other
             // side: retrying is bounded and ends in an I/O error instead of looping on.
             Fake().ListGrowths = 3;
         },
         {"list"},
         0,
         kHeader + "R            256.0 MB   exfat  R:           R:\\                          0 KB         \n",
         ""},
        {"list kept growing", [] { Fake().ListGrowths = 100; }, {"list"}, 1, "", "tvcmd: list failed: I/O error\n"},
        {"a listed disk went",
         [] {
             VolumeR();
             FakeAddVolume(0x300, 'M', 1ULL << 30, CLI_FS_NTFS);
             // The volume stays in the list, but its handle no longer answers, as if it had been
             // removed between the two queries. Only its line is dropped; the command still exits
             // with 0 and prints R.
             Fake().GoneHandles.insert(0x300);
         },
         {"list"},
         0,
         kHeader + "R            256.0 MB   exfat  R:           R:\\                          0 KB         \n",
         ""},
        {"every listed disk went",
         [] {
             VolumeR();
             // With the only disk gone, the output must be the same as for an empty list. A header
             // with no rows beneath it would fail here.
             Fake().GoneHandles.insert(0x200);
         },
         {"list"},
         0,
         "No disks.\n",
         ""},
        {"fat12/16 is listed as fat",
         [] { FakeAddVolume(0x200, 'G', 64ULL << 20, CLI_FS_FAT); },
         {"list"},
         0,
         kHeader + "G            64.0 MB    fat    G:           G:\\                          0 KB         \n",
         ""},
        {"two disks",
         [] {
             // A volume label takes the place of the letter in the first column, so R is listed as
             // Work. The second disk has no label and falls back to M. Both are set through the
             // reference that FakeAddVolume returns, which changes the fake's own record.
             FakeAddVolume(0x200, 'R', 256ULL << 20, CLI_FS_EXFAT).Label = "Work";
             FakeAddVolume(0x300, 'M', 1ULL << 30, CLI_FS_NTFS).ImagePath = u"C:\\img\\m.img";
         },
         {"list", "ignored"},
         0,
         kHeader + "Work         256.0 MB   exfat  R:           R:\\                          0 KB         \n" +
             "M            1.0 GB     ntfs   M:           M:\\                          0 KB         "
             "C:\\img\\m.img\n",
         ""},
        {"engine absent",
         [] { Fake().InitFails = true; },
         {"list"},
         1,
         "",
         "tvcmd: cannot initialise tvapi (err 2)\ntvcmd: list failed: I/O error\n"},
        {"status",
         [] {
             VolumeR();
             // Pages and bytes are separate values in the engine's answer, and the status text
             // shows both: 4 << 20 bytes becomes 4.0 MB, next to 2 pages. Setting only one of them
             // would leave the other at its former value in the expected line.
             Fake().Volumes[0].Info.AllocatedChunks = 2;
             Fake().Volumes[0].Info.AllocatedBytes = 4ULL << 20;
         },
         {"status", "rdisk"},
         0,
         "Disk [R]:\n  Device:          R:\n  Virtual size:    256.0 MB (268435456 bytes)\n"
         "  Allocated:       4.0 MB (2 pages)\n  File system:     exfat\n  Mount point:     R:\\\n"
         "  GC freed:        0 pages\n  GC passes:       0\n  Flags:           0x0000\n",
         ""},
        {"status, no disk",
         Nothing,
         {"status", "R"},
         1,
         "",
         "tvcmd: there is no disk at R:\n"
         "tvcmd: status failed: no disk with this label\n"},
        {"status, digit", Nothing, {"status", "9"}, 1, "", "tvcmd: status failed: invalid parameters\n"},
        {"save-all, nothing bound", VolumeR, {"save-all"}, 0, "Save-all completed.\n", "", {"Initialize"}},
        {"save-all, one bound",
         [] {
             // R has no image and M has one, so exactly one save, for handle 0x300, is expected. A
             // disk in memory only is neither saved nor counted as a failure.
             VolumeR();
             FakeAddVolume(0x300, 'M', 1ULL << 30, 7).ImagePath = u"C:\\m.img";
         },
         {"save-all"},
         0,
         "Save-all completed.\n",
         "",
         {"Initialize", "SaveImage handle=0x300 flags=1"}},
        {"save-all, a failure",
         [] {
             ImageVolumeR();
             FakeAddVolume(0x300, 'M', 1ULL << 30, 7).ImagePath = u"C:\\m.img";
             // This applies to both disks. The first failure must not end the run: each disk gets
             // its own line with its image path, the last line counts 2, and the exit code becomes
             // 1.
             Fake().SaveOk = 0, Fake().SaveError = 5;
         },
         {"save-all"},
         1,
         "",
         "tvcmd: R: could not be saved to C:\\img\\R.img: Permission denied\n"
         "tvcmd: M: could not be saved to C:\\m.img: Permission denied\n"
         "tvcmd: save-all completed with 2 failure(s)\n"},
        {"save-all, list grew under the read",
         [] {
             ImageVolumeR();
             // Reading the list again after it has grown must not save a disk twice. One SaveImage
             // call is expected, although two reads had to be repeated.
             Fake().ListGrowths = 2;
         },
         {"save-all"},
         0,
         "Save-all completed.\n",
         "",
         {"Initialize", "SaveImage handle=0x200 flags=1"}},
        {"save-all, a disk went",
         [] {
             ImageVolumeR();
             FakeAddVolume(0x300, 'M', 1ULL << 30, 7).ImagePath = u"C:\\m.img";
             FakeAddVolume(0x400, 'N', 1ULL << 30, 7).ImagePath = u"C:\\n.img";
             // The two disks vanish at different moments. M is gone before it can be queried, so
             // no save is sent for 0x300. N still answers the query and disappears during its
             // save, so a call for 0x400 is recorded but does not count as a failure. Both have to
             // end in exit code 0.
             Fake().GoneHandles.insert(0x300);
             Fake().SaveGone.insert(0x400);
         },
         {"save-all"},
         0,
         "Save-all completed.\n",
         "",
         {"Initialize", "SaveImage handle=0x200 flags=1", "SaveImage handle=0x400 flags=1"}},
        {"save-all, listing fails",
         [] { Fake().GetVolumesOk = 0; },
         {"save-all"},
         1,
         "",
         "tvcmd: save-all failed: Bad file descriptor\n"},
    };
    for (const Case &c : cases)
        Check(c);
}

TEST(CliDispatch, ListShowsAtMost32) {
    FakeReset();
    // Forty volumes exceed the limit by eight. They have distinct handles, 0x1000 to 0x1027, and
    // no drive letter, since forty disks could not each have one.
    for (int i = 0; i < 40; ++i)
        FakeAddVolume(0x1000 + i, 0, 64ULL << 20, 0);
    ToolResult result = RunTool({"list"});
    EXPECT_EQ(result.Code, 0);
    size_t lines = 0;
    for (char c : result.Out)
        lines += c == '\n';
    // One header line and 32 disks make 33. The count also covers any other line, so a notice
    // about the disks left out would break this test.
    EXPECT_EQ(lines, 33u);
}

// load and mount-image take different ways to the engine. load looks for the file, probes it and
// creates a memory volume from it, with size 0 and no label because the image supplies them.
// mount-image hands the path to MountImage and leaves a missing file to the engine. Both then link
// the letter in the same way as create.
TEST(CliDispatch, LoadAndMountImage) {
    // The first row passes --fs, --volume-label and --cluster-size, and none of them reaches the
    // call: spec stays 0x0 and the label is null. /img/a.img becomes C:\img\a.img, and the
    // relative d.img becomes C:\work\d.img. In the row with the taken letter the file does not
    // exist either, so its message also fixes the order: the letter is checked before the file.
    const Case cases[] = {
        {"load a native image",
         [] { Fake().Files.insert(u"C:\\img\\a.img"); },
         {"load", "/img/a.img", "--letter", "L", "--fs", "ntfs", "--volume-label", "x", "--cluster-size", "4k"},
         0,
         "Loaded [L]: L: mounted at L:\\\n",
         "",
         {"Initialize", "WaitForFile C:\\img\\a.img", "ProbeImage path=C:\\img\\a.img",
          "CreateMemoryVolumeEx size=0 path=C:\\img\\a.img flags=0x8 numa=0 spec=0x0 options=0 label=(null)",
          "CreateLink handle=0x100 flags=1 letter=L local=0"}},
        {"load a relative path with a partition table",
         [] { Fake().Files.insert(u"C:\\work\\d.img"), Fake().DiskLayoutFiles.insert(u"C:\\work\\d.img"); },
         {"load", "d.img", "--letter", "L", "--dynamic"},
         0,
         "Loaded [L]: L: mounted at L:\\\n",
         "",
         {"Initialize", "WaitForFile C:\\work\\d.img", "ProbeImage path=C:\\work\\d.img",
          "CreateMemoryVolumeEx size=0 path=C:\\work\\d.img flags=0x30a88 numa=0 spec=0x0 options=0 "
          "label=(null)",
          "CreateLink handle=0x100 flags=1 letter=L local=0"}},
        {"a vhdx never gets hard-disk emulation",
         [] {
             Fake().Files.insert(u"C:\\img\\v.vhdx"), Fake().DiskLayoutFiles.insert(u"C:\\img\\v.vhdx");
             // The file is marked as having a partition table, which for a native image adds the
             // hard-disk flags, as mount-image shows with 0x30280 in place of 0x0. The probed kind
             // must win over that mark, so the flags stay at 0x8.
             Fake().Probe.Kind = TVAPI_IMAGE_VHDX;
         },
         {"load", "/img/v.vhdx", "--letter", "L"},
         0,
         "Loaded [L]: L: mounted at L:\\\n",
         "",
         {"Initialize", "WaitForFile C:\\img\\v.vhdx", "ProbeImage path=C:\\img\\v.vhdx",
          "CreateMemoryVolumeEx size=0 path=C:\\img\\v.vhdx flags=0x8 numa=0 spec=0x0 options=0 label=(null)",
          "CreateLink handle=0x100 flags=1 letter=L local=0"}},
        {"load, no file",
         Nothing,
         {"load", "/img/none.img", "--letter", "L"},
         1,
         "",
         "tvcmd: load failed: not found\n",
         {"Initialize"}},
        {"load, letter taken",
         [] { Fake().UsedLetters.insert('L'); },
         {"load", "/img/a.img", "--letter", "l"},
         1,
         "",
         "tvcmd: drive letter L: is already in use\n"
         "tvcmd: load failed: already exists\n"},
        {"load, backslash in a linux path",
         Nothing,
         {"load", "/img/a\\b.img", "--letter", "L"},
         1,
         "",
         "tvcmd: a Linux path cannot hold a backslash: /img/a\\b.img\ntvcmd: load failed: invalid "
         "parameters\n"},
        {"load, not an image",
         [] {
             // Status 0 without a handle but with a problem must still count as a failure. The
             // file has to exist in the fake, or load would stop at "not found" before it reached
             // this answer.
             Fake().Files.insert(u"C:\\img\\a.img"), Fake().NextCreate = {0, 0, 1};
         },
         {"load", "/img/a.img", "--letter", "L"},
         1,
         "",
         "tvcmd: the file is not a Tellvane volume image\ntvcmd: load failed: I/O error\n"},
        {"mount-image",
         Nothing,
         {"mount-image", "/img/m.img", "--letter", "M", "--fs", "ntfs"},
         0,
         "Mounted [M]: M: at M:\\\n",
         "",
         {"Initialize", "WaitForFile C:\\img\\m.img", "MountImage path=C:\\img\\m.img flags=0x0",
          "CreateLink handle=0x100 flags=1 letter=M local=0"}},
        {"mount-image of a disk",
         [] { Fake().DiskLayoutFiles.insert(u"C:\\img\\m.img"); },
         {"mount-image", "C:\\img\\m.img", "--label", "M"},
         0,
         "Mounted [M]: M: at M:\\\n",
         "",
         {"Initialize", "WaitForFile C:\\img\\m.img", "MountImage path=C:\\img\\m.img flags=0x30280",
          "CreateLink handle=0x100 flags=1 letter=M local=0"}},
        {"mount-image, bad letter",
         Nothing,
         {"mount-image", "/img/m.img", "--letter", "?"},
         1,
         "",
         "tvcmd: --label or --letter must be A-Z\ntvcmd: mount-image failed: invalid parameters\n"},
        {"mount-image, differencing",
         [] {
             // As with create, a handle can arrive together with a problem, and the command must
             // fail all the same. This row compares the text only; its calls are left unchecked.
             Fake().NextCreate = {0, 0x100, 12};
         },
         {"mount-image", "/img/m.vhd", "--letter", "M"},
         1,
         "",
         "tvcmd: differencing virtual hard disks are not supported\ntvcmd: mount-image failed: I/O error\n"},
    };
    for (const Case &c : cases)
        Check(c);
}

// Saving uses SaveImage when no path is given or the path is the bound image, and SaveImageEx with
// a path otherwise. The two count as the same file if only the drive letter differs in case:
// c:\img\R.img matches C:\img\R.img, but /img/r.img does not and is written as a separate file.
TEST(CliDispatch, SaveAndCreateImage) {
    // The ending of the name chooses the format, whatever its case: r.VHDX raises the save flags
    // from 1 to 5, and n.vhdx changes the kind for create-image from 1 to 3. A .vhd name is
    // refused by both commands. create-image also refuses a file that exists, and passes
    // overwrite=0 for one that does not.
    const Case cases[] = {
        {"save to the bound image",
         ImageVolumeR,
         {"save", "R"},
         0,
         "Saved [R]\n",
         "",
         {"Initialize", "SaveImage handle=0x200 flags=1"}},
        {"save, memory-only without --to",
         VolumeR,
         {"save", "R"},
         1,
         "",
         "tvcmd: no image is bound to this disk; use --to <PATH> to specify one\n",
         {"Initialize"}},
        {"save to the bound image, drive letter in other case",
         ImageVolumeR,
         {"save", "R", "--to", "c:\\img\\R.img"},
         0,
         "Saved [R] to c:\\img\\R.img\n",
         "",
         {"Initialize", "SaveImage handle=0x200 flags=1"}},
        {"save to a name that differs from the bound one in case",
         ImageVolumeR,
         {"save", "R", "--to", "/img/r.img"},
         0,
         "Saved [R] to /img/r.img\n",
         "",
         {"Initialize", "SaveImageEx handle=0x200 flags=1 path=C:\\img\\r.img"}},
        {"save as vhdx",
         VolumeR,
         {"save", "R", "--to", "/img/r.VHDX"},
         0,
         "Saved [R] to /img/r.VHDX\n",
         "",
         {"Initialize", "SaveImageEx handle=0x200 flags=5 path=C:\\img\\r.VHDX"}},
        {"save as native",
         VolumeR,
         {"save", "R", "--to=/img/r.img"},
         0,
         "Saved [R] to /img/r.img\n",
         "",
         {"Initialize", "SaveImageEx handle=0x200 flags=1 path=C:\\img\\r.img"}},
        {"save as vhd refused",
         VolumeR,
         {"save", "R", "--to", "/img/r.vhd"},
         1,
         "",
         "tvcmd: new virtual hard disks are written as VHDX; use a .vhdx name\ntvcmd: save failed: invalid "
         "parameters\n",
         {"Initialize"}},
        {"save as vhdx of a hard disk",
         [] {
             VolumeR();
             // The same error 50 has a different meaning for each command. For a save as .vhdx it
             // is explained by hard disk emulation, whereas resize words it by the kind of image.
             Fake().SaveOk = 0, Fake().SaveError = 50;
         },
         {"save", "R", "--to", "/img/r.vhdx"},
         1,
         "",
         "tvcmd: a Ardeno with hard disk emulation cannot be saved as a VHDX\ntvcmd: save failed: command "
         "not supported\n"},
        {"save, no disk",
         Nothing,
         {"save", "R"},
         1,
         "",
         "tvcmd: there is no disk at R:\n"
         "tvcmd: save failed: no disk with this label\n"},
        {"save, host disk full",
         [] {
             ImageVolumeR();
             // The failed save must name the disk that holds the image file as the full one, so
             // that the user does not look for space on R. The recorded call shows that the save
             // was really attempted.
             Fake().SaveOk = 0, Fake().SaveError = 112;
         },
         {"save", "R"},
         1,
         "",
         "tvcmd: save failed: not enough space on the disk that holds the file\n",
         {"Initialize", "SaveImage handle=0x200 flags=1"}},
        {"create-image native",
         Nothing,
         {"create-image", "/img/n.img", "--size", "1G", "--fs", "exfat"},
         0,
         "Created image /img/n.img\n",
         "",
         {"Initialize", "CreateImage path=C:\\img\\n.img overwrite=0 kind=1 size=1073741824 spec=0x4 label="}},
        {"create-image vhdx",
         Nothing,
         {"create-image", "/img/n.vhdx", "--size", "1G", "--fs", "ntfs", "--volume-label", "N"},
         0,
         "Created image /img/n.vhdx\n",
         "",
         {"Initialize", "CreateImage path=C:\\img\\n.vhdx overwrite=0 kind=3 size=1073741824 spec=0x3 label=N"}},
        {"create-image, label the file system refuses",
         [] {
             Fake().CreateImageOk = 0;
             // The label is sent to the engine unchanged and refused there, so the call is
             // expected even though the command fails. The message speaks of the label in general,
             // because MY.DISK is not too long but holds a dot.
             Fake().CreateImageError = 154; // ERROR_LABEL_TOO_LONG
         },
         {"create-image", "/img/n.img", "--size", "1G", "--fs", "fat32", "--volume-label", "MY.DISK"},
         1,
         "",
         "tvcmd: create-image failed: the volume label cannot be written on this file system\n",
         {"Initialize", "CreateImage path=C:\\img\\n.img overwrite=0 kind=1 size=1073741824 spec=0x2 label=MY.DISK"}},
        {"create-image exists",
         [] { Fake().Files.insert(u"C:\\img\\n.img"); },
         {"create-image", "/img/n.img", "--size", "1G", "--fs", "ntfs"},
         1,
         "",
         "tvcmd: /img/n.img is already there; create-image makes only new files\n"
         "tvcmd: create-image failed: already exists\n",
         {"Initialize"}},
        {"create-image vhd",
         Nothing,
         {"create-image", "/img/n.vhd", "--size", "1G", "--fs", "ntfs"},
         1,
         "",
         "tvcmd: new virtual hard disks are written as VHDX; use a .vhdx name\n"
         "tvcmd: create-image failed: invalid parameters\n"},
        {"create-image ext4",
         Nothing,
         {"create-image", "/img/n.img", "--size", "1G", "--fs", "ext4"},
         1,
         "",
         "tvcmd: create-image failed: unsupported file system\n"},
        {"create-image refused",
         [] { Fake().CreateImageOk = 0, Fake().CreateImageError = 112; },
         {"create-image", "/img/n.img", "--size", "1G", "--fs", "ntfs"},
         1,
         "",
         "tvcmd: create-image failed: not enough space on the disk that holds the file\n"},
    };
    for (const Case &c : cases)
        Check(c);
}

// Refusals whose cause the engine's answer names are reported by that cause.
TEST(CliDispatch, RefusalsNameTheirCause) {
    // Builds a Setup that makes the next creation fail with the given status and problem, and
    // without a handle. The inner lambda copies both values, since it runs only later in Check,
    // when the parameters of this call are gone. The image file is added so that load gets past
    // its own check for the file; create and mount-image do not need it.
    auto refuse = [](NTSTATUS status, ULONG problem) {
        return [=] {
            Fake().Files.insert(u"C:\\img\\a.img");
            Fake().NextCreate = {status, 0, problem};
        };
    };
    const std::vector<std::string> create = {"create", "--size", "256M", "--fs", "exfat", "--letter", "R"};
    const std::vector<std::string> load = {"load", "/img/a.img", "--letter", "L"};
    const std::vector<std::string> mount = {"mount-image", "/img/a.img", "--letter", "M"};
    // Takes the base arguments by value and returns the extended copy, so the shared lists above
    // stay as they are for the other rows.
    auto with = [](std::vector<std::string> args, std::vector<std::string> more) {
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    // Neither the status nor the problem decides the wording alone. Problem 7 becomes "not found",
    // "Permission denied" or a general read error, depending on the status. Problem 8 blames the
    // label for one status and the layout for the other. Problem 10 names the NUMA node only if
    // --numa was given. Rows that share a number have to be read together before a mapping is
    // changed.
    const Case cases[] = {
        {"label the file system refuses", refuse((NTSTATUS)0xC0000086, 8), create, 1, "",
         "tvcmd: the volume label cannot be written on this file system: it is too long, or it holds a character "
         "the file system does not allow (FAT: control characters, * ? . , ; : / \\ | + = < > [ ] \" and a "
         "leading blank)\ntvcmd: create failed: invalid parameters\n"},
        {"layout the formatter refuses", refuse((NTSTATUS)0xC000000D, 8), create, 1, "",
         "tvcmd: the file system could not be laid out with this size, cluster size and label\n"
         "tvcmd: create failed: I/O error\n"},
        {"too large for memory", refuse((NTSTATUS)0xC000009A, 10), create, 1, "",
         "tvcmd: create failed: out of memory\n"},
        {"no such NUMA node", refuse((NTSTATUS)0xC000009A, 10), with(create, {"--numa", "5"}), 1, "",
         "tvcmd: NUMA node 5 does not exist or has too little free memory for this disk\n"
         "tvcmd: create failed: out of memory\n"},
        {"image too large for memory", refuse((NTSTATUS)0xC000009A, 10), load, 1, "",
         "tvcmd: load failed: out of memory\n"},
        {"truncated image", refuse((NTSTATUS)0xC0000098, 3), load, 1, "",
         "tvcmd: the image file is shorter or longer than its header says (truncated or damaged)\n"
         "tvcmd: load failed: I/O error\n"},
        {"image of another version", refuse((NTSTATUS)0xC0000102, 4), mount, 1, "",
         "tvcmd: the Tellvane volume image has a version this engine does not read\n"
         "tvcmd: mount-image failed: I/O error\n"},
        {"image file missing", refuse((NTSTATUS)0xC0000034, 7), mount, 1, "", "tvcmd: mount-image failed: not found\n"},
        {"image folder missing", refuse((NTSTATUS)0xC000003A, 7), mount, 1, "",
         "tvcmd: mount-image failed: not found\n"},
        {"image file denied", refuse((NTSTATUS)0xC0000022, 7), mount, 1, "",
         "tvcmd: mount-image failed: Permission denied\n"},
        {"image file unreadable", refuse((NTSTATUS)0xC0000185, 7), load, 1, "",
         "tvcmd: the image file could not be opened or read\ntvcmd: load failed: I/O error\n"},
        {"letter taken meanwhile",
         [] { Fake().LinkOk = 0, Fake().LinkError = 85; },
         create,
         1,
         "",
         "tvcmd: drive letter R: is already in use\n"
         "tvcmd: create failed: already exists\n",
         {"Initialize", kCreate + "flags=0x8 numa=0 spec=0x4 options=0 label=",
          "CreateLink handle=0x100 flags=1 letter=R local=0", "Unmount handle=0x100 force=1"}},
        {"destroy of a disk in use",
         [] { VolumeR(), Fake().UnmountOk = 0; },
         {"destroy", "R"},
         1,
         "",
         "tvcmd: destroy failed: device is busy (try --force)\n"},
        {"destroy of a disk in use by an administrator, admin only",
         [] { VolumeR(), Fake().UnmountOk = 0, Fake().Settings = 0; },
         {"destroy", "R"},
         1,
         "",
         "tvcmd: destroy failed: device is busy (try --force)\n"},
        {"destroy by a user, admin only",
         [] { VolumeR(), Fake().UnmountOk = 0, Fake().Settings = 0, Fake().Administrator = false; },
         {"destroy", "R", "--force"},
         1,
         "",
         "tvcmd: only administrators may change disks (admin_only: yes)\ntvcmd: destroy failed: Permission "
         "denied\n"},
        {"unmount-image by a user, admin only",
         [] { VolumeR(), Fake().UnmountOk = 0, Fake().Settings = 0, Fake().Administrator = false; },
         {"unmount-image", "R"},
         1,
         "",
         "tvcmd: only administrators may change disks (admin_only: yes)\n"
         "tvcmd: unmount-image failed: Permission denied\n"},
        {"forced destroy refused",
         [] { VolumeR(), Fake().UnmountOk = 0; },
         {"destroy", "R", "--force"},
         1,
         "",
         "tvcmd: destroy failed: Permission denied\n"},
        {"destroy of a handle the engine does not know",
         [] { VolumeR(), Fake().UnmountOk = 0, Fake().UnmountError = 6; },
         {"destroy", "R"},
         1,
         "",
         "tvcmd: destroy failed: Bad file descriptor\n"},
        {"resize grew the disk but not its file system",
         [] {
             ImageVolumeR();
             // The call fails, but the fake still grows the disk, so the volume is left at 2 GB
             // with its smaller file system. The tool has to notice the new size and say so; a
             // plain failure message would suggest that nothing had changed.
             Fake().ResizeOk = 0, Fake().ResizeError = 1359, Fake().ResizeGrows = true;
         },
         {"resize", "R", "--size", "2g"},
         1,
         "",
         "tvcmd: the disk was grown to 2.0 GB, but its file system could not be extended\n"
         "tvcmd: resize failed: I/O error\n"},
    };
    for (const Case &c : cases)
        Check(c);
}

// Resizing only grows a disk, but asking for the current size is allowed and must reach the
// engine: 256m is sent as 268435456. A smaller size is refused, as is a disk with exfat.
TEST(CliDispatch, ResizeAndSettings) {
    // The admin-only setting is inverted on its way to the engine: yes is sent as 0 and no as 1,
    // and a stored 0 reads back as "admin_only: yes". The word is accepted in any case, but a typo
    // such as yse is refused before Initialize, so that it can never be taken for a no.
    const Case cases[] = {
        {"resize",
         ImageVolumeR,
         {"resize", "R", "--size", "2g"},
         0,
         "Resized [R] to 2.0 GB\n",
         "",
         {"Initialize", "ResizeVolume handle=0x200 size=2147483648"}},
        {"resize-image", ImageVolumeR, {"resize-image", "R", "--size", "2g"}, 0, "Resized image [R] to 2.0 GB\n", ""},
        {"resize exfat",
         VolumeR,
         {"resize", "R", "--size", "2g"},
         1,
         "",
         "tvcmd: resize failed: unsupported file system\n"},
        {"resize smaller",
         ImageVolumeR,
         {"resize", "R", "--size", "128m"},
         1,
         "",
         "tvcmd: resize failed: new size must be larger than current (resize is grow-only)\n"},
        // The engine extends a file system left smaller than its disk.
        {"resize to the current size",
         ImageVolumeR,
         {"resize", "R", "--size", "256m"},
         0,
         "Resized [R] to 256.0 MB\n",
         "",
         {"Initialize", "ResizeVolume handle=0x200 size=268435456"}},
        {"resize with a file open",
         [] {
             ImageVolumeR();
             Fake().ResizeOk = false;
             // Error 170 gets advice of its own, to close the file and try again, and the message
             // promises that nothing was changed. That sets it apart from the refusal in which the
             // disk has already grown.
             Fake().ResizeError = 170; // ERROR_BUSY
         },
         {"resize", "R", "--size", "2g"},
         1,
         "",
         "tvcmd: a file is open on R:; close it and resize again (nothing was changed)\n"
         "tvcmd: resize failed: a file is open on the disk\n"},
        {"resize a vhd in place",
         [] {
             ImageVolumeR();
             // The refusal is the same as in the native row further down, error 50; only the
             // probed kind differs. It is what earns the advice to save the disk as a new .vhdx.
             Fake().ResizeOk = 0, Fake().ResizeError = 50, Fake().Probe.Kind = 1;
         },
         {"resize", "R", "--size", "2g"},
         1,
         "",
         "tvcmd: this image cannot be grown in place; save the disk as a new .vhdx and use that\n"
         "tvcmd: resize failed: command not supported\n"},
        {"resize past the image",
         [] {
             ImageVolumeR();
             // Error 223 means that the image is too small for the requested size, so the advice
             // to use a new .vhdx must not appear here. The row runs resize-image, which also
             // shows that the last line carries the name of the command as typed.
             Fake().ResizeOk = 0, Fake().ResizeError = 223, Fake().Probe.Kind = 2;
         },
         {"resize-image", "R", "--size", "2g"},
         1,
         "",
         "tvcmd: the image cannot hold a disk of this size\ntvcmd: resize-image failed: File too large\n"},
        {"resize a native image refused",
         [] {
             ImageVolumeR();
             // The probed kind is left at the fake's default, so no advice is expected, only the
             // plain refusal. Without this row, the .vhdx hint could spread to native images
             // unnoticed.
             Fake().ResizeOk = 0, Fake().ResizeError = 50;
         },
         {"resize", "R", "--size", "2g"},
         1,
         "",
         "tvcmd: resize failed: command not supported\n"},
        {"get-settings no", Nothing, {"get-settings", "x"}, 0, "admin_only: no\n", ""},
        {"get-settings yes", [] { Fake().Settings = 0; }, {"get-settings"}, 0, "admin_only: yes\n", ""},
        {"get-settings fails",
         [] { Fake().SettingsOk = 0, Fake().SettingsError = 5; },
         {"get-settings"},
         1,
         "",
         "tvcmd: get-settings failed: Permission denied\n"},
        {"set-settings TRUE",
         Nothing,
         {"set-settings", "--admin-only", "TRUE"},
         0,
         "admin_only set to yes\n",
         "",
         {"Initialize", "SetSettings 0"}},
        {"set-settings no",
         Nothing,
         {"set-settings", "--admin-only=No"},
         0,
         "admin_only set to no\n",
         "",
         {"Initialize", "SetSettings 1"}},
        {"set-settings typo refused",
         Nothing,
         {"set-settings", "--admin-only=yse"},
         1,
         "",
         "tvcmd: --admin-only expects yes or no (got 'yse')\n",
         {}},
        {"set-settings by a user",
         [] { Fake().SettingsOk = 0, Fake().SettingsError = 5; },
         {"set-settings", "--admin-only=yes"},
         1,
         "",
         "tvcmd: set-settings failed: Permission denied\n"},
        {"set-settings, engine absent",
         [] { Fake().InitFails = true; },
         {"set-settings", "--admin-only=yes"},
         1,
         "",
         "tvcmd: cannot initialise tvapi (err 2)\ntvcmd: set-settings failed: I/O error\n"},
    };
    for (const Case &c : cases)
        Check(c);
}

} // namespace
