// Files in a drive's folder: 1 MiB sequential writes and reads and 4 KiB random reads and
// writes of one file, through the packaged driver over the machine's device file, against
// the same driver, mounted the same way, over a file on tmpfs holding a volume of the same
// size formatted by the machine itself (what our device path costs over the driver's own),
// and against tmpfs itself, in the same run. Each side runs the load a few times in turn;
// the figures are medians, the ratio the median of the rounds' ratios.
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
#include <string>
#include <vector>

#include "drive_load.h"

namespace {

using tvbench::drives::LoadFigures;
using tvbench::drives::RunLoad;

constexpr int Rounds = 5;
constexpr char VolumeSize[] = "512M";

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
    const char *Name;
    const char *Fs;      // tvcmd's name
    const char *Command; // the driver and the options the machine starts it with
    // Run by root, the machine mounts exfat-fuse (which then takes only a block device) and
    // fusefat on a loop device; fusefat's with a cache of 512-byte blocks.
    bool NeedsLoop;
    bool SmallBlocks;
    bool Layered; // the machine's FAT layer over the driver, as for a drive
};

const Driver Drivers[] = {
    {"ntfs", "ntfs", "ntfs-3g -o no_detach,big_writes", false, false, false},
    {"exfat", "exfat", "mount.exfat-fuse -o rw", true, false, false},
    {"fat32", "fat32", "fusefat -f -o rw+,big_writes", true, true, true},
};

// Sets the loop device's block size to 512 bytes for as long as the descriptor returned is
// open (a block device takes its first opener's block size), and its read-ahead to 1 MiB,
// as the machine does.
int HoldSmallBlocks(const std::string &loop) {
    int fd = ::open(loop.c_str(), O_RDONLY | O_CLOEXEC);
    int bytes = 512;
    if (fd >= 0 && (::ioctl(fd, BLKBSZSET, &bytes) != 0 || ::ioctl(fd, BLKRASET, (1ul << 20) / 512) != 0))
        std::perror(loop.c_str());
    return fd;
}

// The baseline: the driver over a tmpfs file, mounted as the machine mounts a drive.
class Baseline {
public:
    // tvcmd: the tool as run against the bench's own machine (its state folder set).
    Baseline(const Driver &driver, const std::string &root, const std::string &bin, const std::string &tvcmd)
        : Image(root + "/" + driver.Name + ".img"), Folder(root + "/" + driver.Name),
          Under(root + "/." + driver.Name + "-fat"), Spool(root + "/." + driver.Name + "-spool"),
          Layered(driver.Layered) {
        if (!MakeImage(driver, tvcmd))
            return;
        std::string source = Image;
        int held = -1;
        if (driver.NeedsLoop && ::geteuid() == 0) {
            Loop = Output("losetup --find --show --direct-io=on " + Quote(Image));
            source = Loop;
            if (driver.SmallBlocks)
                held = HoldSmallBlocks(Loop);
        }
        const std::string &driverFolder = driver.Layered ? Under : Folder;
        Mounted = MountInBackground(std::string(driver.Command) + " " + Quote(source) + " " + Quote(driverFolder),
                                    driverFolder);
        if (held >= 0)
            ::close(held);
        if (Mounted && driver.Layered) {
            ::mkdir(Spool.c_str(), 0700);
            // The layer syncs the driver's loop device after the driver, as the machine's does.
            std::string layer = Quote(bin + "/tellvane-fat-layer") + " " + Quote(Under) + " " + Quote(Spool) + " " +
                                Quote(Folder) + " rw";
            if (!Loop.empty())
                layer.append(" ").append(Quote(Loop));
            Mounted = MountInBackground(layer, Folder);
        }
    }
    ~Baseline() {
        Unmount(Folder);
        Unmount(Under);
        if (!Loop.empty())
            Shell("losetup -d " + Loop);
        Shell("rm -rf " + Quote(Image) + " " + Quote(Folder) + " " + Quote(Under) + " " + Quote(Spool));
    }
    Baseline(const Baseline &) = delete;
    Baseline &operator=(const Baseline &) = delete;

    bool Ready() const { return Mounted; }
    const std::string &Where() const { return Folder; }
    // Where the driver below the layer serves the folder; empty without a layer.
    std::string UnderWhere() const { return Layered ? Under : std::string(); }

private:
    static std::string Output(const std::string &command) {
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

    // The volume the machine formats for a disk of this size, taken out of its native image.
    bool MakeImage(const Driver &driver, const std::string &tvcmd) {
        std::string native = Image + ".native";
        if (Shell(tvcmd + " create-image " + Quote(native) + " --size " + VolumeSize + " --fs " + driver.Fs +
                  " >/dev/null") != 0) {
            std::fprintf(stderr, "cannot make the %s baseline's image\n", driver.Name);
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

    std::string Image, Folder, Under, Spool, Loop;
    bool Layered;
    bool Mounted = false;
};

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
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
};

// One line per shape: the medians of both sides, and the median of the rounds' ratios.
void Report(const std::string &name, const std::vector<LoadFigures> &ours, const std::vector<LoadFigures> &base,
            const char *against) {
    for (const Shape &shape : Shapes) {
        std::vector<double> mine, theirs, ratios;
        for (size_t i = 0; i < ours.size(); i++) {
            double a = ours[i].*shape.Figure, b = base[i % base.size()].*shape.Figure;
            mine.push_back(a);
            theirs.push_back(b);
            ratios.push_back(b > 0 ? a / b : 0);
        }
        std::printf("drives_%s_%s%s %.4g %s baseline=%.4g ratio=%.3f\n", name.c_str(), shape.Name, against,
                    Median(mine), shape.Unit, Median(theirs), Median(ratios));
    }
    std::fflush(stdout);
}

// What the FAT layer's private copy of a file being written means for each figure.
void ExplainLayer(const std::string &name) {
    std::printf("# %s: both sides run the machine's FAT layer over fusefat. seq_write: into the layer's copy, then\n"
                "#   the sync writes the whole file through fusefat; seq_read, rand_read: the file opened anew, its\n"
                "#   pages dropped in both mounts, read through fusefat; rand_write: the first write copies the file\n"
                "#   out of fusefat, the writes go to the copy, the sync writes the whole file back through fusefat\n",
                name.c_str());
}

} // namespace

int main() {
    char pattern[] = "/dev/shm/tvbench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string root = pattern, home = root + "/state", bin = std::string(TV_BINARY_DIR) + "/bin";
    ::mkdir(home.c_str(), 0700);
    const std::string env = "TELLVANE_HOME=" + Quote(home) + " ";
    const std::string tvcmd = env + Quote(bin + "/tvcmd");
    if (Shell(env + Quote(bin + "/tellvane-host") + " " + Quote(home) + " 2>>" + Quote(root + "/host.log") + " &") != 0)
        return 1;
    const std::string plain = root + "/tmpfs";
    ::mkdir(plain.c_str(), 0755);
    std::vector<LoadFigures> tmpfs;
    for (int round = 0; round < Rounds; round++)
        tmpfs.push_back(RunLoad(plain));
    for (const Driver &d : Drivers) {
        // Ours: the driver the machine starts for a lettered volume.
        if (Shell(tvcmd + " create --size " + VolumeSize + " --fs " + d.Fs + " --letter R >/dev/null") != 0) {
            std::fprintf(stderr, "cannot create the %s disk\n", d.Name);
            continue;
        }
        Baseline base(d, root, bin, tvcmd);
        if (!base.Ready()) {
            std::fprintf(stderr, "cannot mount the %s baseline\n", d.Name);
            Shell(tvcmd + " destroy R >/dev/null");
            continue;
        }
        // Where the machine mounts a FAT drive's driver, below the layer it shows in the folder.
        const std::string drive = home + "/drives/R", driveUnder = d.Layered ? home + "/drives/.R/fat" : "";
        std::vector<LoadFigures> ours, theirs;
        // In turn, each side first in every other round, so that a change of the machine's
        // load falls on both.
        for (int round = 0; round < Rounds; round++) {
            if (round % 2 == 1)
                theirs.push_back(RunLoad(base.Where(), base.UnderWhere()));
            ours.push_back(RunLoad(drive, driveUnder));
            if (round % 2 == 0)
                theirs.push_back(RunLoad(base.Where(), base.UnderWhere()));
        }
        Shell(tvcmd + " destroy R >/dev/null");
        if (d.Layered)
            ExplainLayer(d.Name);
        Report(d.Name, ours, theirs, "");
        Report(d.Name, ours, tmpfs, "_vs_tmpfs");
    }
    Shell(Quote(bin + "/tellvane-host") + " --stop " + Quote(home) + " >/dev/null 2>&1");
    Shell("rm -rf " + Quote(root));
    return 0;
}
