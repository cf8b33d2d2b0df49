// The control tool's refusals by their cause, from the real program against a real machine:
// values the tool itself refuses, what the engine refuses and why, a refused access apart
// from a busy disk, labels in the engine's code page, and host paths told apart by case.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "e2e_support.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// The fixed part of a refusal is checked by ExpectRefused, so a row gives just the arguments and
// the full error text.
struct RefusalCase {
    const char *Name;
    std::vector<std::string> Args;
    std::string Err; // exit code 1, nothing on standard output
};

// Ends inside the open quote: a row adds the rejected value and the closing part, so "-1" gives
// "(got '-1')".
const std::string kNoSize = "expects a whole number of bytes with an optional k, m, g or t suffix (got '";

class Refusals : public E2eTest {
protected:
    void ExpectRefused(const RefusalCase &c) {
        SCOPED_TRACE(c.Name);
        ProgramResult result = Tvcmd(Folder, c.Args);
        EXPECT_EQ(result.Code, 1);
        EXPECT_EQ(result.Out, "");
        EXPECT_EQ(result.Err, c.Err);
    }

    // A native exFAT image of 64 MiB, made by the tool in the test folder.
    std::string Image(const char *name) {
        // The name must be new in the test folder, as create-image refuses a file that is already
        // there. ASSERT cannot be used in a function that returns a value, so after a failed run
        // the path is still returned and the test goes on with it.
        std::string path = Root + "/" + name;
        ProgramResult made = Tvcmd(Folder, {"create-image", path, "--size", "64m", "--fs", "exfat"});
        EXPECT_EQ(made.Code, 0) << made.Err;
        return path;
    }
};

TEST_F(Refusals, ValuesTheToolRefuses) {
    StartMachine();
    // The values are picked so that one rule alone refuses them. 100000000 and 67109000 are above
    // the 64 MB minimum but leave 256 and 136 bytes over whole 512-byte sectors. 257t is one step
    // past the 256 TB limit. Both twelve-character labels are one over the limit of 11, and 33
    // letters are one over the 32 of ntfs. The last label starts with the euro sign, U+20AC, which
    // Latin-1 does not have.
    const RefusalCase cases[] = {
        {"negative size",
         {"create", "--size", "-1", "--fs", "exfat", "--letter", "S"},
         "tvcmd: --size " + kNoSize + "-1')\n"},
        {"size with an exponent",
         {"create", "--size", "1e30", "--fs", "exfat", "--letter", "S"},
         "tvcmd: --size " + kNoSize + "1e30')\n"},
        {"fractional size",
         {"create", "--size=1.5g", "--fs", "exfat", "--letter", "S"},
         "tvcmd: --size " + kNoSize + "1.5g')\n"},
        {"fractional new size", {"resize", "S", "--size", "2.5g"}, "tvcmd: --size " + kNoSize + "2.5g')\n"},
        {"image size that is no size",
         {"create-image", Root + "/x.img", "--size", "64 m", "--fs", "ntfs"},
         "tvcmd: --size " + kNoSize + "64 m')\n"},
        {"size not in whole sectors",
         {"create", "--size", "100000000", "--fs", "ntfs", "--letter", "S"},
         "tvcmd: --size must be a multiple of 512 bytes\n"},
        {"image size not in whole sectors",
         {"create-image", Root + "/x.img", "--size", "67109000", "--fs", "ntfs"},
         "tvcmd: --size must be a multiple of 512 bytes\n"},
        {"dynamic disk above its largest size",
         {"create", "--size", "257t", "--fs", "ntfs", "--letter", "S", "--dynamic"},
         "tvcmd: --size too large for --dynamic (maximum 256 TB)\n"},
        {"fat32 label too long",
         {"create", "--size", "64m", "--fs", "fat32", "--letter", "S", "--volume-label", "TWELVE_CHARS"},
         "tvcmd: --volume-label too long for fat32 (at most 11 characters)\n"},
        {"exfat label too long",
         {"create", "--size", "64m", "--fs", "exfat", "--letter", "S", "--volume-label", "twelve chars"},
         "tvcmd: --volume-label too long for exfat (at most 11 characters)\n"},
        {"ntfs label too long",
         {"create", "--size", "64m", "--fs", "ntfs", "--letter", "S", "--volume-label", std::string(33, 'n')},
         "tvcmd: --volume-label too long for ntfs (at most 32 characters)\n"},
        {"image label too long",
         {"create-image", Root + "/x.img", "--size", "64m", "--fs", "exfat", "--volume-label", "twelve chars"},
         "tvcmd: --volume-label too long for exfat (at most 11 characters)\n"},
        {"label outside Latin-1",
         {"create", "--size", "64m", "--fs", "ntfs", "--letter", "S", "--volume-label", "\xe2\x82\xac 5"},
         "tvcmd: a volume label can hold only ISO 8859-1 (Latin-1) characters (got '\xe2\x82\xac 5')\n"},
    };
    for (const RefusalCase &c : cases)
        ExpectRefused(c);
    // Three rows name this file; a refused create-image must not leave it behind, not even empty.
    EXPECT_FALSE(fs::exists(Root + "/x.img"));
    EXPECT_EQ(Tvcmd(Folder, {"list"}).Out, "No disks.\n");
}

TEST_F(Refusals, WhatTheEngineRefuses) {
    StartMachine();
    std::string truncated = Image("truncated.img");
    // The header stays as it was while the last 4096 bytes go, so the file's length no longer
    // agrees with it.
    fs::resize_file(truncated, fs::file_size(truncated) - 4096);
    std::string otherVersion = Image("version.img");
    {
        // Opened for reading and writing, because writing alone would empty the file. The block
        // closes the stream, so the change is written out before the engine loads the image.
        std::fstream file(otherVersion, std::ios::in | std::ios::out | std::ios::binary);
        // The number 2 as four little-endian bytes, written over bytes 4 to 7. The four bytes
        // before them stay, and the engine is expected to recognise the image and refuse its
        // version.
        const char two[4] = {2, 0, 0, 0};
        file.seekp(4);
        file.write(two, 4);
    }
    const std::string missing = Root + "/missing.img";
    // A refusal can have two lines, the cause and then the general result. A truncated image and
    // one of another version both end in "I/O error", so the first line is what tells them apart;
    // a missing file gets the second line alone.
    const RefusalCase cases[] = {
        {"no such NUMA node",
         {"create", "--size", "64m", "--fs", "exfat", "--letter", "S", "--numa", "63"},
         "tvcmd: NUMA node 63 does not exist or has too little free memory for this disk\n"
         "tvcmd: create failed: out of memory\n"},
        {"load of a missing file", {"load", missing, "--letter", "L"}, "tvcmd: load failed: not found\n"},
        {"mount of a missing file",
         {"mount-image", missing, "--letter", "M"},
         "tvcmd: mount-image failed: not found\n"},
        {"load of a truncated image",
         {"load", truncated, "--letter", "L"},
         "tvcmd: the image file is shorter or longer than its header says (truncated or damaged)\n"
         "tvcmd: load failed: I/O error\n"},
        {"mount of a truncated image",
         {"mount-image", truncated, "--letter", "M"},
         "tvcmd: the image file is shorter or longer than its header says (truncated or damaged)\n"
         "tvcmd: mount-image failed: I/O error\n"},
        {"load of another version",
         {"load", otherVersion, "--letter", "L"},
         "tvcmd: the Tellvane volume image has a version this engine does not read\n"
         "tvcmd: load failed: I/O error\n"},
    };
    for (const RefusalCase &c : cases)
        ExpectRefused(c);
    EXPECT_EQ(Tvcmd(Folder, {"list"}).Out, "No disks.\n");
}

// Refusals that name the path, the size or the option and what is wrong with it, through
// tvcmd and through tvlegacy.
TEST_F(Refusals, RefusalsNameWhatIsWrong) {
    StartMachine();
    // Taken for the rows that save R and for the one that asks for letter "r" and is told that R:
    // is in use.
    ASSERT_EQ(Tvcmd(Folder, {"create", "--size", "64M", "--fs", "fat32", "--letter", "R"}).Code, 0);
    const std::string folder = Root + "/folder", vhdx = Root + "/disk.vhdx";
    fs::create_directories(folder);
    // Made with the same command as a native image but under a .vhdx name; the last row expects it
    // to be recognised as a virtual hard disk.
    ASSERT_EQ(Tvcmd(Folder, {"create-image", vhdx, "--size", "64M", "--fs", "exfat"}).Code, 0);
    // A disk whose image's folder went since it was loaded.
    fs::create_directories(Root + "/gone");
    const std::string gone = Root + "/gone/l.img";
    ASSERT_EQ(Tvcmd(Folder, {"create-image", gone, "--size", "64M", "--fs", "exfat"}).Code, 0);
    ASSERT_EQ(Tvcmd(Folder, {"load", gone, "--letter", "L"}).Code, 0);
    // Removed after the load has succeeded: L stays a working disk, but save-all can no longer
    // write to its image.
    fs::remove_all(Root + "/gone");
    // The two sizes fail for different reasons: 1000T fits in 64 bits but passes the 256 TB limit,
    // while 99999999T is about 1.1e20 bytes, more than the 1.8e19 that 64 bits can count. In the
    // save-all row the count is 1 although two disks exist: R, made by create and not loaded from
    // an image, is no failure. That message gives the path in its Windows form, whereas the other
    // rows give it as typed.
    const RefusalCase cases[] = {
        {"save into a folder",
         {"save", "R", "--to", folder},
         "tvcmd: " + folder +
             " is a folder; give --to the name of an image file\ntvcmd: save failed: Permission denied\n"},
        {"save into a missing folder",
         {"save", "R", "--to", Root + "/none/r.img"},
         "tvcmd: the folder of " + Root + "/none/r.img is not there (" + Root +
             "/none)\ntvcmd: save failed: not found\n"},
        {"a size past what any disk can be",
         {"create", "--size", "1000T", "--fs", "exfat", "--letter", "S"},
         "tvcmd: --size too large (maximum 256 TB)\n"},
        {"a size past what a size can count",
         {"create", "--size", "99999999T", "--fs", "exfat", "--letter", "S"},
         "tvcmd: --size too large: '99999999T' is more bytes than a size can count\n"},
        {"an option without its value", {"save", "R", "--to"}, "tvcmd: --to needs a value\n"},
        {"save-all with a disk it cannot save",
         {"save-all"},
         "tvcmd: L: could not be saved to " + WindowsPath(gone) +
             ": not found\ntvcmd: save-all completed with 1 failure(s)\n"},
        {"a letter in use",
         {"create", "--size", "64M", "--fs", "exfat", "--letter", "r"},
         "tvcmd: drive letter R: is already in use\ntvcmd: create failed: already exists\n"},
        {"a letter no disk is at",
         {"status", "T"},
         "tvcmd: there is no disk at T:\ntvcmd: status failed: no disk with this label\n"},
        {"an image file that is already there",
         {"create-image", vhdx, "--size", "64M", "--fs", "exfat"},
         "tvcmd: " + vhdx +
             " is already there; create-image makes only new files\ntvcmd: create-image failed: already exists\n"},
        {"a VHDX given to mount-image",
         {"mount-image", vhdx, "--letter", "M"},
         "tvcmd: the file is not a Tellvane volume image\ntvcmd: " + vhdx +
             " is a virtual hard disk, which mount-image does not take; use load\ntvcmd: mount-image failed: I/O "
             "error\n"},
    };
    for (const RefusalCase &c : cases)
        ExpectRefused(c);
    // Searched for and not compared as a whole, since tvlegacy puts its own deprecation line
    // before tvcmd's text.
    ProgramResult legacy = RunProgram(Folder, ProgramPath("tvlegacy"), {"/add:S", "/size:1000T", "/fs:exfat"});
    EXPECT_EQ(legacy.Code, 1);
    EXPECT_NE(legacy.Err.find("tvcmd: --size too large (maximum 256 TB)\n"), std::string::npos) << legacy.Err;
    // Both disks must still be there after the failed saves, and both go without --force, even L,
    // whose image has no folder any more.
    EXPECT_EQ(Tvcmd(Folder, {"destroy", "R"}).Code, 0);
    EXPECT_EQ(Tvcmd(Folder, {"destroy", "L"}).Code, 0);
}

// A label beyond ASCII reaches the file system as the characters typed.
TEST_F(Refusals, LabelsArriveAsTyped) {
    StartMachine();
    // "Größe" in UTF-8. The literal is split before the "e" because a hex escape takes in all the
    // hex digits that follow it: unsplit, \x9fe would be read as a single escape too large for a
    // char.
    const char *label = "Gr\xc3\xb6\xc3\x9f"
                        "e";
    for (const char *fsName : {"exfat", "ntfs", "fat32"}) {
        SCOPED_TRACE(fsName);
        ProgramResult created =
            Tvcmd(Folder, {"create", "--size", "64m", "--fs", fsName, "--letter", "S", "--volume-label", label});
        ASSERT_EQ(created.Code, 0) << created.Err;
        ProgramResult list = Tvcmd(Folder, {"list"});
        // The row after the heading starts with the label. Five characters take 7 bytes, as the
        // two beyond ASCII need two each, and substr counts bytes.
        EXPECT_EQ(list.Out.substr(list.Out.find('\n') + 1, 7), label) << list.Out;
        // Frees S for the next file system, which uses the same letter.
        EXPECT_EQ(Tvcmd(Folder, {"destroy", "S"}).Code, 0);
    }
}

// A user whom the access setting keeps out is told so, not that the disk is busy.
TEST_F(Refusals, RefusedAccessIsNotABusyDisk) {
    StartMachine();
    ASSERT_EQ(Tvcmd(Folder, {"create", "--size", "64m", "--fs", "exfat", "--letter", "R"}).Code, 0);
    // Set after R was created, so that there is a disk for the other user to be refused.
    ASSERT_EQ(Tvcmd(Folder, {"set-settings", "--admin-only=yes"}).Code, 0);
    // Running tvcmd under another user id takes root. The skip returns at once, so a run as an
    // ordinary user checks the steps above and nothing below.
    if (::geteuid() != 0)
        GTEST_SKIP() << "a second user needs a test run as root";
    // Mode 0755 lets this user pass through the test folder and read there, but not write.
    const uid_t other = 65534; // nobody: a User, no administrator
    ::chmod(Root.c_str(), 0755);
    // Run with and without --force, which must not get round the setting. The empty string stands
    // for no option and is not passed on, as it would reach tvcmd as an empty argument.
    for (const char *force : {"", "--force"}) {
        std::vector<std::string> args = {"destroy", "R"};
        if (*force)
            args.push_back(force);
        ProgramResult refused = Tvcmd(Folder, args, other);
        EXPECT_EQ(refused.Code, 1);
        EXPECT_EQ(refused.Err, "tvcmd: only administrators may change disks (admin_only: yes)\n"
                               "tvcmd: destroy failed: Permission denied\n");
    }
    // R must have survived both refused runs for this one, under the test's own user, to succeed.
    ProgramResult removed = Tvcmd(Folder, {"destroy", "R"});
    EXPECT_EQ(removed.Code, 0) << removed.Err;
}

// The host's file system tells names apart by case: a target that differs from the bound
// image only in case is another file.
TEST_F(Refusals, SaveTargetsDifferingInCaseAreOtherFiles) {
    StartMachine();
    std::string bound = Image("rel.img");
    // Taken before the load, so that a write to the bound image by the load or by the save would
    // show in the comparison below.
    auto before = fs::last_write_time(bound);
    ASSERT_EQ(Tvcmd(Folder, {"load", bound, "--letter", "L"}).Code, 0);
    std::string target = Root + "/REL.IMG";
    ProgramResult saved = Tvcmd(Folder, {"save", "L", "--to", target});
    EXPECT_EQ(saved.Code, 0) << saved.Err;
    EXPECT_EQ(saved.Out, "Saved [L] to " + target + "\n");
    EXPECT_TRUE(fs::exists(target));
    // Together with the check that REL.IMG exists, this shows that the save went to the new file
    // and did not fall back on rel.img.
    EXPECT_EQ(fs::last_write_time(bound), before);
    EXPECT_EQ(Tvcmd(Folder, {"destroy", "L"}).Code, 0);
}

// ".." in a Linux path leaves the folder a link leads to, as every Linux tool reads it.
TEST_F(Refusals, DotDotAfterALinkLeavesTheLinkedFolder) {
    StartMachine();
    fs::create_directories(Root + "/real/inner");
    // The link points two levels down, so the two readings of "link/.." part: following the link
    // gives Root/real, while striking out the words "link/.." gives Root.
    fs::create_directory_symlink(Root + "/real/inner", Root + "/link");
    ASSERT_EQ(Tvcmd(Folder, {"load", Image("rel.img"), "--letter", "L"}).Code, 0);
    ProgramResult saved = Tvcmd(Folder, {"save", "L", "--to", Root + "/link/../saved.img"});
    EXPECT_EQ(saved.Code, 0) << saved.Err;
    // The first check finds the image where the link leads; the second makes sure that the path
    // was not shortened as text.
    EXPECT_TRUE(fs::exists(Root + "/real/saved.img"));
    EXPECT_FALSE(fs::exists(Root + "/saved.img"));
    EXPECT_EQ(Tvcmd(Folder, {"destroy", "L"}).Code, 0);
}

} // namespace
} // namespace e2e
