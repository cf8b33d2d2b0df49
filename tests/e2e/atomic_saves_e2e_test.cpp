// Saves killed half-way: the machine is killed with SIGKILL at random moments of a 1 GiB
// save, both into the disk's own image and with --to over an existing copy. Every time the
// file is whole afterwards, the old image or the new one by checksum, and it loads; the files
// the killed saves left beside it are gone once it is loaded again. A dynamic VHD is killed in
// its full saves and its incremental ones (through the journal, which the next load applies):
// qemu-img then finds it whole and holding the old volume or the new one. The images live on a
// memory file system when there is one, so that a round costs the save and not the disk.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "drive_support.h"
#include "e2e_support.h"

namespace e2e {
namespace {

constexpr size_t kHeaderBytes = 4096;
constexpr uint64_t kVolumeBytes = 1ull << 30;
constexpr size_t kPiece = 1 << 20;
constexpr int kKills = 20;

constexpr const char *kShmPrefix = "tve2e-saves-";

// A run killed before its TearDown leaves gigabytes in memory: the folders of runs whose
// process is gone (the name carries its pid) are removed before a new one is made.
void RemoveFoldersOfEndedRuns() {
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator("/dev/shm", error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(kShmPrefix, 0) != 0)
            continue;
        const long pid = std::strtol(name.c_str() + std::strlen(kShmPrefix), nullptr, 10);
        if (pid > 0 && ::kill((pid_t)pid, 0) != 0 && errno == ESRCH)
            std::filesystem::remove_all(entry.path(), error);
    }
}

// Where the images go: /dev/shm when it has room for them, else the test's own folder.
std::string ImageFolder(const std::string &fallback) {
    RemoveFoldersOfEndedRuns();
    std::error_code error;
    auto space = std::filesystem::space("/dev/shm", error);
    if (error || space.available < 6 * kVolumeBytes)
        return fallback;
    std::string pattern = "/dev/shm/";
    pattern += kShmPrefix;
    pattern += std::to_string(::getpid());
    pattern += "-XXXXXX";
    return ::mkdtemp(pattern.data()) != nullptr ? pattern : fallback;
}

uint64_t Mix(uint64_t hash, const unsigned char *data, size_t length) {
    for (size_t i = 0; i + 8 <= length; i += 8) {
        uint64_t word;
        std::memcpy(&word, data + i, 8);
        hash = (hash ^ word) * 0x100000001B3ull;
        hash ^= hash >> 29;
    }
    return hash;
}

// A checksum of the whole file (its length included); 0 when it cannot be read.
uint64_t Checksum(const std::string &path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    std::vector<unsigned char> buffer(kPiece);
    uint64_t hash = 0xCBF29CE484222325ull, length = 0;
    for (;;) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n <= 0)
            break;
        hash = Mix(hash, buffer.data(), (size_t)n);
        length += (uint64_t)n;
    }
    ::close(fd);
    return hash ^ length;
}

// A native image whose whole data part is pseudo-random bytes of the seed: nothing in it
// is a hole, so every byte costs the save a write.
void WriteImage(const std::string &path, uint64_t seed) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<unsigned char> header(kHeaderBytes, 0);
    const uint32_t magic = 0x1D475F3E, version = 1, dataOffset = kHeaderBytes;
    const uint64_t created = 0x01DA000000000000ull;
    std::memcpy(header.data(), &magic, 4);
    std::memcpy(header.data() + 4, &version, 4);
    std::memcpy(header.data() + 84, &dataOffset, 4);
    std::memcpy(header.data() + 88, &kVolumeBytes, 8);
    std::memcpy(header.data() + 96, &created, 8);
    out.write((const char *)header.data(), (std::streamsize)header.size());
    std::vector<uint64_t> piece(kPiece / 8);
    uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    for (uint64_t at = 0; at < kVolumeBytes; at += kPiece) {
        for (uint64_t &word : piece) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            word = state;
        }
        out.write((const char *)piece.data(), (std::streamsize)kPiece);
    }
    ASSERT_TRUE(out.good()) << path;
}

// Overwrites the file with another's bytes in place: the same file, so a disk bound to it
// stays bound.
void CopyInPlace(const std::string &from, const std::string &to) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    int out = ::open(to.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    loff_t inAt = 0, outAt = 0;
    for (uint64_t left = kHeaderBytes + kVolumeBytes; left > 0;) {
        ssize_t n = ::copy_file_range(in, &inAt, out, &outAt, (size_t)left, 0);
        ASSERT_GT(n, 0) << std::strerror(errno);
        left -= (uint64_t)n;
    }
    ::close(in);
    ::close(out);
}

// The ".tvsave-" files killed saves left beside their targets.
int Leftovers(const std::string &folder) {
    int count = 0;
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename().string().find(".tvsave-") != std::string::npos) {
            ++count;
        }
    }
    return count;
}

constexpr uint64_t kVhdVolumeBytes = 128ull << 20;

// A raw volume of kVhdVolumeBytes, pseudo-random words of the seed in its even 2 MiB pieces and
// zeros in the odd ones (absent blocks of its VHD).
void WriteHalfRaw(const std::string &path, uint64_t seed) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<uint64_t> piece(kPiece / 8);
    uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    for (uint64_t at = 0; at < kVhdVolumeBytes; at += kPiece) {
        bool data = at / (2 * kPiece) % 2 == 0;
        for (uint64_t &word : piece) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            word = data ? state : 0;
        }
        out.write((const char *)piece.data(), (std::streamsize)kPiece);
    }
    ASSERT_TRUE(out.good()) << path;
}

// Which of the raw volumes the VHD holds as qemu-img reads it (-1: neither), after qemu-img
// found it whole.
int VhdHolds(const std::string &vhd, const std::string raw[2]) {
    ProgramResult checked = Shell("qemu-img check -f vpc '" + vhd + "'");
    EXPECT_TRUE(checked.Code == 0 || checked.Out.find("does not support checks") != std::string::npos) << checked.Out;
    for (int i = 0; i < 2; i++) {
        if (Shell("qemu-img compare -q -f vpc -F raw '" + vhd + "' '" + raw[i] + "'").Code == 0)
            return i;
    }
    return -1;
}

// Writes the raw volume's bytes into the disk of the machine of folder through its device file
// (the machine shows one disk).
void WriteThroughDevice(const std::string &folder, const std::string &raw) {
    std::vector<std::string> devices;
    for (const auto &entry : std::filesystem::directory_iterator(folder + "/devices"))
        devices.push_back(entry.path().string());
    ASSERT_EQ(devices.size(), 1u);
    int in = ::open(raw.c_str(), O_RDONLY | O_CLOEXEC);
    int out = ::open(devices[0].c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    std::vector<unsigned char> buffer(kPiece);
    for (uint64_t at = 0; at < kVhdVolumeBytes; at += kPiece) {
        ASSERT_EQ(::pread(in, buffer.data(), kPiece, (off_t)at), (ssize_t)kPiece);
        ASSERT_EQ(::pwrite(out, buffer.data(), kPiece, (off_t)at), (ssize_t)kPiece);
    }
    ASSERT_EQ(::fsync(out), 0);
    ::close(in);
    ::close(out);
}

class AtomicSaves : public E2eTest {
protected:
    void SetUp() override {
        E2eTest::SetUp();
        Images = ImageFolder(Root);
    }
    void TearDown() override {
        E2eTest::TearDown();
        if (Images != Root) {
            std::error_code ignored;
            std::filesystem::remove_all(Images, ignored);
        }
    }
    std::string Images;

    // Runs program with args and kills the machine with SIGKILL delay milliseconds in.
    void KillMachineDuringSave(Machine &machine, const std::string &program, const std::vector<std::string> &args,
                               long delay) {
        Background save(Folder, program, args);
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        pid_t pid = PidOnFile(Folder);
        EXPECT_GT(pid, 0);
        EXPECT_TRUE(pid > 0 && ::kill(pid, SIGKILL) == 0);
        machine.Stop();
        save.Finish();
    }
};

TEST_F(AtomicSaves, KilledSavesLeaveTheOldImageOrTheNewOneWhole) {
    // content[i]: reference image i; the disk's own image starts as a copy of the first,
    // the second is also the image of the disk that saves elsewhere.
    const std::string content[2] = {Images + "/ref0.img", Images + "/ref1.img"};
    const std::string own = Images + "/own.img";
    WriteImage(content[0], 1);
    WriteImage(content[1], 2);
    std::filesystem::copy_file(content[0], own);
    const uint64_t sums[2] = {Checksum(content[0]), Checksum(content[1])};
    ASSERT_NE(sums[0], sums[1]);
    int ownHolds = 0; // which reference own.img holds

    // One save to the end: how long a save runs, and that it writes exactly the volume.
    auto started = std::chrono::steady_clock::now();
    {
        Machine machine(Folder);
        ASSERT_TRUE(machine.Start()) << HostLog();
        ASSERT_EQ(Tvcmd(Folder, {"load", own, "--letter", "R", "--dynamic"}).Code, 0);
        CopyInPlace(content[1], own);
        auto saveStart = std::chrono::steady_clock::now();
        ProgramResult saved = Tvcmd(Folder, {"save", "R"});
        started = saveStart;
        ASSERT_EQ(saved.Code, 0) << saved.Err;
        ASSERT_EQ(machine.Stop(), 0);
    }
    auto saveTime = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(Checksum(own), sums[0]) << "a whole save gives the volume's image";
    std::mt19937 random((unsigned)std::chrono::steady_clock::now().time_since_epoch().count());
    auto longest = std::chrono::duration_cast<std::chrono::milliseconds>(saveTime) * 3 / 2;
    std::uniform_int_distribution<long> delays(0, (long)longest.count());

    int oldSeen = 0, newSeen = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        // Even kills save into the disk's own image, odd ones with --to over own.img while
        // the disk is bound to the second reference.
        bool intoOwn = kill % 2 == 0;
        int volumeHolds = intoOwn ? ownHolds : 1;
        int older = 1 - volumeHolds;
        long delay = delays(random);
        SCOPED_TRACE((intoOwn ? "into its own image, killed after " : "with --to, killed after ") +
                     std::to_string(delay) + " ms");
        Machine machine(Folder);
        ASSERT_TRUE(machine.Start()) << HostLog();
        // Each load is also the proof that the file a killed save left loads.
        ProgramResult loaded = Tvcmd(Folder, {"load", intoOwn ? own : content[1], "--letter", "R", "--dynamic"});
        ASSERT_EQ(loaded.Code, 0) << loaded.Err;
        CopyInPlace(content[older], own);
        std::vector<std::string> args = {"save", "R"};
        if (!intoOwn) {
            args.insert(args.end(), {"--to", own});
        }
        KillMachineDuringSave(machine, ProgramPath("tvcmd"), args, delay);
        ASSERT_FALSE(HasFailure());
        uint64_t sum = Checksum(own);
        ASSERT_TRUE(sum == sums[volumeHolds] || sum == sums[older]) << "a torn image";
        ownHolds = sum == sums[volumeHolds] ? volumeHolds : older;
        (sum == sums[volumeHolds] ? newSeen : oldSeen)++;
    }
    // Kills spread over the save found it both before and after its end.
    EXPECT_GT(oldSeen, 0);
    EXPECT_GT(newSeen, 0);
    StartMachine();
    ProgramResult loaded = Tvcmd(Folder, {"load", own, "--letter", "R", "--dynamic"});
    EXPECT_EQ(loaded.Code, 0) << loaded.Err;
    // What the killed saves left beside own.img went at the next save into it or load of it.
    EXPECT_EQ(Leftovers(Images), 0);
    StopMachine();
}

// A dynamic VHD killed in its full saves (a new file from a copy of the image, renamed over it)
// and its incremental ones (the changes journalled beside it, then written into it).
TEST_F(AtomicSaves, KilledVhdSavesLeaveTheOldVolumeOrTheNewOne) {
    const std::string raw[2] = {Images + "/vol0.raw", Images + "/vol1.raw"};
    const std::string vhd[2] = {Images + "/vol0.vhd", Images + "/vol1.vhd"};
    const std::string own = Images + "/own.vhd";
    for (int i = 0; i < 2; i++) {
        WriteHalfRaw(raw[i], (uint64_t)i + 7);
        ProgramResult made = Shell("qemu-img convert -f raw -O vpc -o subformat=dynamic,force_size=on '" + raw[i] +
                                   "' '" + vhd[i] + "'");
        ASSERT_EQ(made.Code, 0) << made.Out;
    }
    // The volume holds vol1 and the file vol0: an incremental save writes what the volume changed
    // since its load, a full one the whole volume.
    auto prepare = [&](bool incremental) {
        std::filesystem::copy_file(vhd[incremental ? 0 : 1], own, std::filesystem::copy_options::overwrite_existing);
        ProgramResult loaded = Tvcmd(Folder, {"load", own, "--letter", "R", "--dynamic"});
        ASSERT_EQ(loaded.Code, 0) << loaded.Err;
        if (incremental) {
            WriteThroughDevice(Folder, raw[1]);
        } else {
            std::filesystem::copy_file(vhd[0], own, std::filesystem::copy_options::overwrite_existing);
        }
    };
    auto saveArgs = [&](bool incremental) {
        return incremental ? std::pair{ClientPath(), std::vector<std::string>{"save", "R", "2"}}
                           : std::pair{ProgramPath("tvcmd"), std::vector<std::string>{"save", "R"}};
    };
    long longest[2] = {};
    for (bool incremental : {false, true}) {
        SCOPED_TRACE(incremental ? "incremental" : "full");
        Machine machine(Folder);
        ASSERT_TRUE(machine.Start()) << HostLog();
        prepare(incremental);
        auto [program, args] = saveArgs(incremental);
        auto start = std::chrono::steady_clock::now();
        ProgramResult saved = RunProgram(Folder, program, args);
        auto took = std::chrono::steady_clock::now() - start;
        ASSERT_EQ(saved.Code, 0) << saved.Out << saved.Err;
        longest[incremental] = (long)std::chrono::duration_cast<std::chrono::milliseconds>(took).count() * 3 / 2 + 1;
        ASSERT_EQ(machine.Stop(), 0);
        EXPECT_EQ(VhdHolds(own, raw), 1);
    }
    std::mt19937 random((unsigned)std::chrono::steady_clock::now().time_since_epoch().count());
    for (int kill = 0; kill < 12; ++kill) {
        bool incremental = kill % 2 == 1;
        long delay = std::uniform_int_distribution<long>(0, longest[incremental])(random);
        SCOPED_TRACE((incremental ? "incremental, killed after " : "full, killed after ") + std::to_string(delay) +
                     " ms");
        {
            Machine machine(Folder);
            ASSERT_TRUE(machine.Start()) << HostLog();
            prepare(incremental);
            auto [program, args] = saveArgs(incremental);
            KillMachineDuringSave(machine, program, args, delay);
            ASSERT_FALSE(HasFailure());
        }
        // The next load takes what the killed save left: a journal is applied, a new file beside the
        // image removed.
        {
            Machine machine(Folder);
            ASSERT_TRUE(machine.Start()) << HostLog();
            ProgramResult loaded = Tvcmd(Folder, {"load", own, "--letter", "R", "--dynamic"});
            ASSERT_EQ(loaded.Code, 0) << loaded.Err;
            ASSERT_EQ(machine.Stop(), 0);
        }
        int holds = VhdHolds(own, raw);
        ASSERT_TRUE(holds == 0 || holds == 1) << "a torn disk";
        EXPECT_EQ(Leftovers(Images), 0);
        EXPECT_FALSE(std::filesystem::exists(own + ".tvjournal"));
    }
}

} // namespace
} // namespace e2e
