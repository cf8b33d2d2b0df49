// Files in a drive's folder: 1 MiB sequential writes and reads, 4 KiB random reads and
// writes of one file and a copy of 10,000 small files, through each drive's driver over the
// machine's device file, against the same driver, mounted the same way, over a file on tmpfs
// holding a volume of the same size formatted by the machine itself (what our device path
// costs over the driver's own), and against tmpfs itself, in the same run; then the FAT drive
// against the exFAT drive, and the FAT driver's random reads against fusefat's, both over
// tmpfs files. The page cache is dropped before each read pass. Each side runs the load a
// few times in turn and is reported by its best round (on a shared machine the best round is
// the one least disturbed by others); every figure is a throughput, and the speedup is ours
// over the peer's as printed, so that above 1 we are faster.
//
// Arguments name the lines to run (all when there are none): ntfs, exfat, fat32 (each drive
// against its driver over a tmpfs image), tmpfs (every drive named against tmpfs itself) and
// fusefat (the FAT driver's random reads against fusefat's); fat32 and exfat together give the
// FAT drive against the exFAT drive.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bench_report.h"
#include "bench_scratch.h"
#include "drive_load.h"

namespace {

using tvbench::drives::CopySmallFiles;
using tvbench::drives::LoadFigures;
using tvbench::drives::MakeSmallFiles;
using tvbench::drives::RunLoad;

constexpr int Rounds = 5;
constexpr char VolumeSize[] = "512M";
constexpr size_t SmallFiles = 10000;
// How the peers' loops read, set each time since a loop keeps what its last user left: the
// kernel's 128 KiB ahead in requests of up to 1280 KiB, with which the packaged drivers over
// tmpfs read a long file fastest (the machine's loops read 1 MiB ahead in requests of 256 KiB),
// each request ending on the processor that served it, as the machine's loops end theirs.
constexpr char PeerReadAheadSectors[] = "256";
constexpr char PeerRequestKiB[] = "1280";
constexpr char PeerEndAnywhere[] = "0"; // rq_affinity

int Shell(const std::string &command) {
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Quote(const std::string &text) {
    return "'" + text + "'";
}

bool IsMountPoint(const std::string &folder) {
    struct stat self {
    }, parent{};
    return ::stat(folder.c_str(), &self) == 0 && ::stat((folder + "/..").c_str(), &parent) == 0 &&
           self.st_dev != parent.st_dev;
}

bool WaitMounted(const std::string &folder) {
    for (int i = 0; i < 1000 && !IsMountPoint(folder); i++)
        ::usleep(10000);
    return IsMountPoint(folder);
}

// Starts command quietly in the background (the FAT driver chatters on its output) and
// waits for it to mount folder.
bool MountInBackground(const std::string &command, const std::string &folder) {
    ::mkdir(folder.c_str(), 0755);
    Shell(command + " >/dev/null 2>&1 &");
    return WaitMounted(folder);
}

void Unmount(const std::string &folder) {
    Shell("fusermount3 -u " + Quote(folder) + " 2>/dev/null; sleep 0.3");
}

struct Driver {
    std::string Name;
    const char *Fs;      // tvcmd's name
    std::string Command; // the driver and the options the machine starts it with
    // Run by root, the machine mounts the packaged drivers on a loop device; the FAT driver
    // reads the device file itself. fusefat ran fastest on a loop with a cache of 512-byte
    // blocks.
    bool NeedsLoop;
    bool SmallBlocks;
};

// Sets the loop device's block size to 512 bytes for as long as the descriptor returned is
// open (a block device takes its first opener's block size), and its read-ahead to 1 MiB.
int HoldSmallBlocks(const std::string &loop) {
    int fd = ::open(loop.c_str(), O_RDONLY | O_CLOEXEC);
    int bytes = 512;
    if (fd >= 0 && (::ioctl(fd, BLKBSZSET, &bytes) != 0 || ::ioctl(fd, BLKRASET, (1ul << 20) / 512) != 0))
        std::perror(loop.c_str());
    return fd;
}

std::string Output(const std::string &command) {
    std::string text;
    if (FILE *p = ::popen(command.c_str(), "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, p))
            text += line;
        ::pclose(p);
    }
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// What lies below the machine's drives: its device files, and the loop devices over them.
std::vector<std::string> BelowMachine(const std::string &home) {
    std::vector<std::string> below;
    std::string listed = Output("ls -d '" + home +
                                "'/devices/* 2>/dev/null; for b in /sys/block/loop*/loop/backing_file; "
                                "do grep -q '^" +
                                home +
                                "/devices/' \"$b\" 2>/dev/null && echo /dev/$(basename "
                                "$(dirname $(dirname $b))); done");
    size_t start = 0;
    while (start < listed.size()) {
        size_t end = listed.find('\n', start);
        if (end == std::string::npos)
            end = listed.size();
        if (end > start)
            below.push_back(listed.substr(start, end - start));
        start = end + 1;
    }
    return below;
}

// A driver over a tmpfs file holding a volume of the same size formatted by the machine.
class Baseline {
public:
    Baseline(const Driver &driver, const std::string &root, const std::string &tvcmd)
        : Image(root + "/" + driver.Name + ".img"), Folder(root + "/" + driver.Name) {
        if (!MakeImage(driver, tvcmd))
            return;
        std::string source = Image;
        int held = -1;
        if (driver.NeedsLoop && ::geteuid() == 0) {
            Loop = Output("losetup --find --show --direct-io=on " + Quote(Image));
            const std::string queue = "/sys/block/" + Loop.substr(Loop.rfind('/') + 1) + "/queue/";
            Shell("blockdev --setra " + std::string(PeerReadAheadSectors) + " " + Quote(Loop) + " && echo " +
                  PeerRequestKiB + " > " + queue + "max_sectors_kb && echo " + PeerEndAnywhere + " > " + queue +
                  "rq_affinity");
            source = Loop;
            if (driver.SmallBlocks)
                held = HoldSmallBlocks(Loop);
        }
        Mounted = MountInBackground(driver.Command + " " + Quote(source) + " " + Quote(Folder), Folder);
        if (held >= 0)
            ::close(held);
    }
    ~Baseline() {
        Unmount(Folder);
        if (!Loop.empty())
            Shell("losetup -d " + Loop);
        Shell("rm -rf " + Quote(Image) + " " + Quote(Folder));
    }
    Baseline(const Baseline &) = delete;
    Baseline &operator=(const Baseline &) = delete;

    bool Ready() const { return Mounted; }
    const std::string &Where() const { return Folder; }
    std::vector<std::string> Below() const { return {Loop.empty() ? Image : Loop}; }

private:
    // The volume the machine formats for a disk of this size, taken out of its native image.
    bool MakeImage(const Driver &driver, const std::string &tvcmd) {
        std::string native = Image + ".native";
        if (Shell(tvcmd + " create-image " + Quote(native) + " --size " + VolumeSize + " --fs " + driver.Fs +
                  " >/dev/null") != 0) {
            std::fprintf(stderr, "cannot make the %s baseline's image\n", driver.Name.c_str());
            return false;
        }
        unsigned dataOffset = 0;
        std::ifstream header(native, std::ios::binary);
        header.seekg(84); // where the volume's bytes begin
        header.read(reinterpret_cast<char *>(&dataOffset), sizeof dataOffset);
        bool cut = header && Shell("dd if=" + Quote(native) + " of=" + Quote(Image) + " bs=1M iflag=skip_bytes skip=" +
                                   std::to_string(dataOffset) + " conv=sparse status=none") == 0;
        ::unlink(native.c_str());
        return cut;
    }

    std::string Image, Folder, Loop;
    bool Mounted = false;
};

double Best(const std::vector<double> &values) {
    return *std::max_element(values.begin(), values.end());
}

// A figure as the report prints it, so that the speedup printed is the quotient of the two
// figures printed.
double AsPrinted(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4g", value);
    return std::strtod(text, nullptr);
}

struct Shape {
    const char *Name, *Unit;
    double LoadFigures::*Figure;
};

const Shape Shapes[] = {
    {"seq_write_1m", "MiB/s", &LoadFigures::SeqWrite},
    {"seq_read_1m", "MiB/s", &LoadFigures::SeqRead},
    {"rand_read_4k", "IOPS", &LoadFigures::RandRead},
    {"rand_write_4k", "IOPS", &LoadFigures::RandWrite},
    {"copy_10k_small_files", "files/s", &LoadFigures::SmallCopy},
};

// One line per shape: each side's best round, and our speedup over theirs.
void Report(const std::string &name, const std::vector<LoadFigures> &ours, const std::vector<LoadFigures> &base,
            const char *against, const std::string &peer, bool readsOnly = false) {
    for (const Shape &shape : Shapes) {
        if (readsOnly && shape.Figure != &LoadFigures::RandRead)
            continue;
        std::vector<double> mine, theirs;
        for (const LoadFigures &figures : ours)
            mine.push_back(figures.*shape.Figure);
        for (const LoadFigures &figures : base)
            theirs.push_back(figures.*shape.Figure);
        double a = AsPrinted(Best(mine)), b = AsPrinted(Best(theirs));
        std::printf("drives_%s_%s%s %.4g %s peer=%s baseline=%.4g speedup=%.3f\n", name.c_str(), shape.Name, against, a,
                    shape.Unit, peer.c_str(), b, BenchSpeedup(a, shape.Unit, b));
    }
    std::fflush(stdout);
}

// The load and the copy of small files in one folder.
LoadFigures Measure(const std::string &folder, const std::vector<std::string> &below, const std::string &small) {
    LoadFigures figures = RunLoad(folder, below);
    figures.SmallCopy = CopySmallFiles(small, SmallFiles, folder);
    return figures;
}

const char *const Lines[] = {"ntfs", "exfat", "fat32", "tmpfs", "fusefat"};

// The lines the arguments name; every line for none, nothing (and a message) for a name
// that is no line.
std::set<std::string> LinesAsked(int argc, char **argv) {
    std::set<std::string> asked;
    for (int i = 1; i < argc; i++) {
        if (std::find_if(std::begin(Lines), std::end(Lines),
                         [&](const char *line) { return std::strcmp(line, argv[i]) == 0; }) == std::end(Lines)) {
            std::fprintf(stderr, "drives: no line named %s (lines: ntfs exfat fat32 tmpfs fusefat)\n", argv[i]);
            return {};
        }
        asked.insert(argv[i]);
    }
    if (argc <= 1)
        asked.insert(std::begin(Lines), std::end(Lines));
    return asked;
}

} // namespace

int main(int argc, char **argv) {
    const std::set<std::string> asked = LinesAsked(argc, argv);
    if (asked.empty())
        return 2;
    TBenchScratch scratch("/dev/shm", "tvbench-drives");
    const std::string root = scratch.Path(), home = root + "/state", bin = std::string(TV_BINARY_DIR) + "/bin";
    ::mkdir(home.c_str(), 0700);
    const std::string env = "TELLVANE_HOME=" + Quote(home) + " ";
    const std::string tvcmd = env + Quote(bin + "/tvcmd");
    if (Shell(env + Quote(bin + "/tellvane-host") + " " + Quote(home) + " 2>>" + Quote(root + "/host.log") + " &") != 0)
        return 1;
    const std::string small = root + "/small";
    if (!MakeSmallFiles(small, SmallFiles)) {
        std::fprintf(stderr, "cannot make the small files\n");
        return 1;
    }
    const std::string plain = root + "/tmpfs";
    ::mkdir(plain.c_str(), 0755);
    std::vector<LoadFigures> tmpfs;
    for (int round = 0; round < Rounds && asked.count("tmpfs") != 0; round++)
        tmpfs.push_back(Measure(plain, {}, small));
    const Driver fat{"fat32", "fat32", Quote(bin + "/tellvane-fat") + " -o rw", false, false};
    // The options the machine mounts a packaged driver's drive with for its owner: every file
    // the owner's, others reading. The driver then checks every access itself.
    const std::string owned = ",nodev,nosuid,default_permissions,uid=" + std::to_string(::geteuid()) +
                              ",gid=" + std::to_string(::getegid()) + ",umask=022";
    const Driver drivers[] = {
        {"ntfs", "ntfs", "ntfs-3g -o no_detach,big_writes" + owned, true, false},
        {"exfat", "exfat", "mount.exfat-fuse -o rw" + owned, true, false},
        fat,
    };
    std::map<std::string, std::vector<LoadFigures>> drives;
    for (const Driver &d : drivers) {
        if (asked.count(d.Name) == 0)
            continue;
        // Ours: the driver the machine starts for a lettered volume.
        if (Shell(tvcmd + " create --size " + VolumeSize + " --fs " + d.Fs + " --letter R >/dev/null") != 0) {
            std::fprintf(stderr, "cannot create the %s disk\n", d.Name.c_str());
            continue;
        }
        Baseline base(d, root, tvcmd);
        if (!base.Ready()) {
            std::fprintf(stderr, "cannot mount the %s baseline\n", d.Name.c_str());
            Shell(tvcmd + " destroy R >/dev/null");
            continue;
        }
        const std::string drive = home + "/drives/R";
        std::vector<LoadFigures> &ours = drives[d.Name], theirs;
        // In turn, each side first in every other round, so that a change of the machine's
        // load falls on both.
        for (int round = 0; round < Rounds; round++) {
            if (round % 2 == 1)
                theirs.push_back(Measure(base.Where(), base.Below(), small));
            ours.push_back(Measure(drive, BelowMachine(home), small));
            if (round % 2 == 0)
                theirs.push_back(Measure(base.Where(), base.Below(), small));
        }
        Shell(tvcmd + " destroy R >/dev/null");
        Report(d.Name, ours, theirs, "", d.Name + "-over-tmpfs-image");
        if (!tmpfs.empty())
            Report(d.Name, ours, tmpfs, "_vs_tmpfs", "tmpfs");
    }
    // The FAT drive against the exFAT drive, both as the machine serves them.
    if (drives.count("fat32") != 0 && drives.count("exfat") != 0)
        Report("fat32", drives["fat32"], drives["exfat"], "_vs_exfat", "exfat-drive");
    // The FAT driver against fusefat, both over a tmpfs file: random reads (fusefat's other
    // figures are not what a drive needs, and its random writes land in wrong places).
    if (asked.count("fusefat") != 0) {
        Baseline ours(fat, root, tvcmd);
        Baseline peer({"fusefat", "fat32", "fusefat -f -o rw+,big_writes", true, true}, root, tvcmd);
        if (ours.Ready() && peer.Ready()) {
            std::vector<LoadFigures> mine, theirs;
            for (int round = 0; round < Rounds; round++) {
                mine.push_back(RunLoad(ours.Where(), ours.Below(), true));
                theirs.push_back(RunLoad(peer.Where(), peer.Below(), true));
            }
            Report("fat32", mine, theirs, "_vs_fusefat", "fusefat", true);
        } else {
            std::fprintf(stderr, "cannot mount the FAT driver and fusefat over tmpfs files\n");
        }
    }
    Shell(Quote(bin + "/tellvane-host") + " --stop " + Quote(home) + " >/dev/null 2>&1");
    return 0;
}
