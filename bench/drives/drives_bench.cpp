// Files in a drive's folder: 1 MiB sequential writes and reads and 4 KiB random reads and
// writes of one file, through the packaged driver over the machine's device file, against
// the same driver mounted over a file on tmpfs (what our device path costs over the
// driver's own) and against tmpfs itself, in the same run.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench_report.h"

namespace {

constexpr size_t FileBytes = 64u << 20;
constexpr size_t Big = 1u << 20, Small = 4096;
constexpr double RandomSeconds = 1.5;

using Clock = std::chrono::steady_clock;

int Shell(const std::string &command) {
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

struct Figures {
    double SeqWrite = 0, SeqRead = 0, RandRead = 0, RandWrite = 0; // MiB/s, MiB/s, IOPS, IOPS
};

// The file's pages leave the page cache, so that reads reach the file system.
void DropCache(int fd) {
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
}

Figures Measure(const std::string &folder) {
    Figures f;
    std::string path = folder + "/bench.bin";
    std::vector<char> block(Big, 'x');
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        std::perror(path.c_str());
        return f;
    }
    auto start = Clock::now();
    for (size_t at = 0; at < FileBytes; at += Big)
        if (::pwrite(fd, block.data(), Big, (off_t)at) != (ssize_t)Big)
            std::perror("write");
    ::fsync(fd);
    f.SeqWrite = FileBytes / 1048576.0 / Seconds(start);
    DropCache(fd);
    start = Clock::now();
    for (size_t at = 0; at < FileBytes; at += Big)
        if (::pread(fd, block.data(), Big, (off_t)at) != (ssize_t)Big)
            std::perror("read");
    f.SeqRead = FileBytes / 1048576.0 / Seconds(start);

    std::mt19937_64 random(42);
    std::uniform_int_distribution<size_t> slot(0, FileBytes / Small - 1);
    for (int pass = 0; pass < 2; pass++) {
        bool write = pass == 1;
        DropCache(fd);
        size_t operations = 0;
        start = Clock::now();
        while (Seconds(start) < RandomSeconds) {
            for (int i = 0; i < 64; i++, operations++) {
                off_t at = (off_t)(slot(random) * Small);
                ssize_t done = write ? ::pwrite(fd, block.data(), Small, at) : ::pread(fd, block.data(), Small, at);
                if (done != (ssize_t)Small)
                    std::perror("random");
            }
        }
        if (write)
            ::fsync(fd); // the writes reach the file system inside the time measured
        (write ? f.RandWrite : f.RandRead) = operations / Seconds(start);
    }
    ::close(fd);
    ::unlink(path.c_str());
    return f;
}

struct Driver {
    const char *Name;
    const char *Fs;    // tvcmd's name
    const char *Mkfs;  // formats the baseline's file
    const char *Mount; // mounts SOURCE at FOLDER, in the background
    bool NeedsLoop;    // run by root, exfat-fuse takes only block devices
};

const Driver Drivers[] = {
    {"ntfs", "ntfs", "mkfs.ntfs -F -Q -q", "ntfs-3g -o no_detach,big_writes SOURCE FOLDER &", false},
    {"exfat", "exfat", "mkfs.exfat", "mount.exfat-fuse SOURCE FOLDER", true},
    {"fat32", "fat32", "mkfs.fat -F 32", "fusefat -f -o rw+,big_writes SOURCE FOLDER &", false},
};

std::string Replace(std::string text, const std::string &what, const std::string &with) {
    for (size_t at; (at = text.find(what)) != std::string::npos;)
        text.replace(at, what.size(), with);
    return text;
}

void Report(const std::string &name, const Figures &ours, const Figures &base, const char *against) {
    std::string tail = std::string(against);
    BenchReport("drives_" + name + "_seq_write_1m" + tail, ours.SeqWrite, "MiB/s", base.SeqWrite);
    BenchReport("drives_" + name + "_seq_read_1m" + tail, ours.SeqRead, "MiB/s", base.SeqRead);
    BenchReport("drives_" + name + "_rand_read_4k" + tail, ours.RandRead, "IOPS", base.RandRead);
    BenchReport("drives_" + name + "_rand_write_4k" + tail, ours.RandWrite, "IOPS", base.RandWrite);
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
    const std::string env = "TELLVANE_HOME='" + home + "' ";
    if (Shell(env + "'" + bin + "/tellvane-host' '" + home + "' 2>>'" + root + "/host.log' &") != 0)
        return 1;
    const std::string plain = root + "/tmpfs";
    ::mkdir(plain.c_str(), 0755);
    Figures tmpfs = Measure(plain);
    for (const Driver &d : Drivers) {
        // Ours: the driver the machine starts for a lettered volume.
        if (Shell(env + "'" + bin + "/tvcmd' create --size 512M --fs " + d.Fs + " --letter R >/dev/null") != 0) {
            std::fprintf(stderr, "cannot create the %s disk\n", d.Name);
            continue;
        }
        Figures ours = Measure(home + "/drives/R");
        Shell(env + "'" + bin + "/tvcmd' destroy R >/dev/null");
        // The same driver over a file on tmpfs.
        std::string image = root + "/" + d.Name + ".img", folder = root + "/" + d.Name;
        ::mkdir(folder.c_str(), 0755);
        Shell("truncate -s 512M '" + image + "' && " + d.Mkfs + " '" + image + "' >/dev/null 2>&1");
        std::string source = image, loop;
        if (d.NeedsLoop && ::geteuid() == 0) {
            FILE *p = ::popen(("losetup --find --show '" + image + "'").c_str(), "r");
            char line[64] = {};
            if (p && std::fgets(line, sizeof line, p))
                loop = std::string(line, std::string(line).find('\n'));
            if (p)
                ::pclose(p);
            source = loop;
        }
        // Quiet, also when it stays in the background (the FAT driver chatters on its output).
        std::string mount = Replace(Replace(d.Mount, "SOURCE", "'" + source + "'"), "FOLDER", "'" + folder + "'");
        bool background = mount.size() > 2 && mount.compare(mount.size() - 2, 2, " &") == 0;
        Shell(mount.substr(0, mount.size() - (background ? 2 : 0)) + " >/dev/null 2>&1" + (background ? " &" : ""));
        Figures base;
        if (WaitMounted(folder))
            base = Measure(folder);
        Shell("fusermount3 -u '" + folder + "'; sleep 0.5");
        if (!loop.empty())
            Shell("losetup -d " + loop);
        Report(d.Name, ours, base, "");
        Report(d.Name, ours, tmpfs, "_vs_tmpfs");
    }
    Shell("'" + bin + "/tellvane-host' --stop '" + home + "' >/dev/null 2>&1");
    Shell("rm -rf '" + root + "'");
    return 0;
}
