// Virtual disks through the engine against qemu-img, in the same run, on tmpfs. A machine of the
// benchmark's own serves the engine; every figure is the time of one tvcmd command, from its
// start to its exit, against the time of the qemu-img convert that moves the same bytes:
// - loading a 1 GiB VHDX and a 1 GiB dynamic VHD that are half data (2 MiB of every 4 MiB) into a
//   new memory disk (tvcmd load), against converting the same file to raw;
// - saving that disk into a new VHDX (tvcmd save --to), which holds it as a disk (a partition
//   table, then the volume at 2 MiB), against converting a raw file of that same disk to VHDX;
// - saving a disk loaded from a VHD back into its image once every data block of it was written
//   again (tvcmd save), against converting the raw volume to a dynamic VHD.
// Each side runs three rounds in turn and is reported by its fastest. Arguments name the lines to run
// (load-vhdx, load-vhd, save-vhdx, save-vhd); none runs them all.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "bench_report.h"
#include "bench_scratch.h"
#include "fixtures.h"

namespace {

constexpr unsigned long long kVirtual = 1ull << 30, kPiece = 2ull << 20, kStride = 4ull << 20;
constexpr unsigned long long kVolumeInDisk = 2ull << 20; // where a saved disk's volume begins
constexpr int kRounds = 3;

std::string Quote(const std::string &text) {
    return "'" + text + "'";
}

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The seconds a command took, or a negative value (and its output on stderr) when it failed.
double Timed(const std::string &command) {
    auto start = std::chrono::steady_clock::now();
    CommandResult ran = RunCommand(command);
    double took = Seconds(start);
    if (ran.Status != 0) {
        std::fprintf(stderr, "vdisk bench: %s: %s\n", command.c_str(), ran.Output.c_str());
        return -1;
    }
    return took;
}

// Writes the half data of the volume at base of fd: a 2 MiB piece every 4 MiB.
bool WriteHalfData(int fd, unsigned long long base) {
    std::vector<unsigned char> piece(kPiece);
    for (unsigned long long at = 0; at < kVirtual; at += kStride) {
        for (size_t i = 0; i < kPiece; i += 8) {
            unsigned long long v = (at + i) * 0x9E3779B97F4A7C15ull | 1;
            std::memcpy(&piece[i], &v, 8);
        }
        if (pwrite(fd, piece.data(), kPiece, (off_t)(base + at)) != (ssize_t)kPiece)
            return false;
    }
    return true;
}

// A sparse file of size bytes holding the half data at base, and a partition table's sector
// at 0 when base leaves room for one.
bool MakeRaw(const std::string &path, unsigned long long base, unsigned long long size) {
    int fd = open(path.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
    if (fd < 0)
        return false;
    bool ok = ftruncate(fd, (off_t)size) == 0 && WriteHalfData(fd, base);
    if (ok && base != 0) {
        unsigned char sector[512] = {};
        sector[446 + 4] = 0x07;
        sector[510] = 0x55;
        sector[511] = 0xAA;
        ok = pwrite(fd, sector, sizeof sector, 0) == (ssize_t)sizeof sector;
    }
    return close(fd) == 0 && ok;
}

// The machine of this run and the disk commands it is given.
class Machine {
public:
    Machine(const std::string &root, const std::string &bin)
        : Home(root + "/state"), Bin(bin), Env("TELLVANE_HOME=" + Quote(Home) + " ") {
        mkdir(Home.c_str(), 0700);
        Started = std::system((Env + Quote(Bin + "/tellvane-host") + " " + Quote(Home) + " 2>>" +
                               Quote(root + "/host.log") + " &")
                                  .c_str()) == 0;
    }
    ~Machine() {
        if (Started)
            RunCommand(Quote(Bin + "/tellvane-host") + " --stop " + Quote(Home));
    }
    Machine(const Machine &) = delete;
    Machine &operator=(const Machine &) = delete;

    bool Ready() const { return Started; }
    std::string Command(const std::string &arguments) const { return Env + Quote(Bin + "/tvcmd") + " " + arguments; }
    // Seconds of loading image as disk V; negative on failure.
    double Load(const std::string &image) const { return Timed(Command("load " + Quote(image) + " --letter V")); }
    void Destroy() const { RunCommand(Command("destroy V --force")); }
    // The device files the machine shows, one per disk.
    std::set<std::string> Devices() const {
        std::set<std::string> names;
        std::error_code error;
        for (const auto &entry : std::filesystem::directory_iterator(Home + "/devices", error))
            names.insert(entry.path().string());
        return names;
    }

private:
    std::string Home, Bin, Env;
    bool Started = false;
};

// The fastest of the rounds of ours and of the peer's command, taken in turn; after each, clean()
// removes what the round made. False when a side failed.
bool Compare(const char *name, const std::function<double()> &ours, const std::string &peer,
             const std::function<void()> &clean) {
    double best = 1e9, peerBest = 1e9;
    for (int round = 0; round < kRounds; round++) {
        double mine = ours();
        clean();
        double theirs = Timed(peer);
        clean();
        if (mine < 0 || theirs < 0) {
            std::fprintf(stderr, "vdisk bench: %s failed\n", name);
            return false;
        }
        best = std::min(best, mine);
        peerBest = std::min(peerBest, theirs);
    }
    BenchReport(name, best, "s", peerBest, "qemu-img-convert");
    return true;
}

const char *const kLines[] = {"load-vhdx", "load-vhd", "save-vhdx", "save-vhd"};

// The lines the arguments name, or every line; an unknown name is an error (an empty set).
std::set<std::string> LinesAsked(int argc, char **argv) {
    std::set<std::string> asked;
    for (int i = 1; i < argc; i++) {
        if (std::find_if(std::begin(kLines), std::end(kLines),
                         [&](const char *line) { return std::strcmp(line, argv[i]) == 0; }) == std::end(kLines)) {
            std::string known;
            for (const char *line : kLines)
                known += std::string(" ") + line;
            std::fprintf(stderr, "vdisk bench: no line named %s (lines:%s)\n", argv[i], known.c_str());
            return {};
        }
        asked.insert(argv[i]);
    }
    if (argc == 1)
        asked.insert(std::begin(kLines), std::end(kLines));
    return asked;
}

} // namespace

int main(int argc, char **argv) {
    const std::set<std::string> asked = LinesAsked(argc, argv);
    if (asked.empty())
        return 1;
    std::string missing = MissingTools({"qemu-img"});
    if (!missing.empty()) {
        std::fprintf(stderr, "vdisk bench: %s\n", missing.c_str());
        return 1;
    }
    TBenchScratch scratch("/dev/shm", "tvbench-vdisk");
    const std::string dir = scratch.Path(), raw = dir + "/volume.raw", diskRaw = dir + "/disk.raw",
                      vhdx = dir + "/volume.vhdx", vhd = dir + "/volume.vhd", work = dir + "/work.vhd",
                      out = dir + "/out";
    if (!MakeRaw(raw, 0, kVirtual) || !MakeRaw(diskRaw, kVolumeInDisk, kVolumeInDisk + kVirtual) ||
        Timed("qemu-img convert -f raw -O vhdx " + Quote(raw) + " " + Quote(vhdx)) < 0 ||
        Timed("qemu-img convert -f raw -O vpc -o subformat=dynamic " + Quote(raw) + " " + Quote(vhd)) < 0) {
        std::fprintf(stderr, "vdisk bench: cannot make the images\n");
        return 1;
    }
    Machine machine(dir, std::string(TV_BINARY_DIR) + "/bin");
    if (!machine.Ready())
        return 1;
    auto removeOut = [&] { std::filesystem::remove(out); };
    auto destroy = [&] {
        machine.Destroy();
        removeOut();
    };

    // A line not asked for counts as passed.
    auto line = [&](const char *key, const char *name, const std::function<double()> &ours, const std::string &peer,
                    const std::function<void()> &clean) {
        return asked.count(key) == 0 || Compare(name, ours, peer, clean);
    };
    bool ok = line(
        "load-vhdx", "vdisk_load_vhdx_1g_half_data", [&] { return machine.Load(vhdx); },
        "qemu-img convert -f vhdx -O raw " + Quote(vhdx) + " " + Quote(out), destroy);
    ok = line(
             "load-vhd", "vdisk_load_vhd_1g_half_data", [&] { return machine.Load(vhd); },
             "qemu-img convert -f vpc -O raw " + Quote(vhd) + " " + Quote(out), destroy) &&
         ok;
    ok = line(
             "save-vhdx", "vdisk_save_new_vhdx_1g_half_data",
             [&] {
                 if (machine.Load(vhdx) < 0)
                     return -1.0;
                 double took = Timed(machine.Command("save V --to " + Quote(out + ".vhdx")));
                 machine.Destroy();
                 std::filesystem::remove(out + ".vhdx");
                 return took;
             },
             "qemu-img convert -f raw -O vhdx " + Quote(diskRaw) + " " + Quote(out), removeOut) &&
         ok;
    ok = line(
             "save-vhd", "vdisk_save_vhd_1g_half_data",
             [&] {
                 std::filesystem::copy_file(vhd, work, std::filesystem::copy_options::overwrite_existing);
                 std::set<std::string> before = machine.Devices();
                 if (machine.Load(work) < 0)
                     return -1.0;
                 std::set<std::string> after = machine.Devices();
                 std::vector<std::string> added;
                 std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                                     std::back_inserter(added));
                 // Every data block written again through the disk's device, so the save has them
                 // all to write.
                 int fd = added.size() == 1 ? open(added[0].c_str(), O_WRONLY) : -1;
                 bool written = fd >= 0 && WriteHalfData(fd, 0) && fsync(fd) == 0;
                 if (fd >= 0)
                     close(fd);
                 double took = written ? Timed(machine.Command("save V")) : -1;
                 machine.Destroy();
                 std::filesystem::remove(work);
                 return took;
             },
             "qemu-img convert -f raw -O vpc -o subformat=dynamic " + Quote(raw) + " " + Quote(out), removeOut) &&
         ok;
    return ok ? 0 : 1;
}
