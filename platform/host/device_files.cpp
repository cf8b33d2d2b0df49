#define FUSE_USE_VERSION 35
#include "device_files.h"

#include <fcntl.h>
#include <fuse.h>
#include <fuse_lowlevel.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <unordered_set>

#include <ntddk.h>

#include "log.h"
#include "nt/kernel.h"
#include "platform_text/utf.h"

namespace tvhost {
namespace {

constexpr ULONG IoctlDiskIsWritable = 0x70024;                  // IOCTL_DISK_IS_WRITABLE
constexpr ULONG IoctlDiskGetLengthInfo = 0x7405C;               // IOCTL_DISK_GET_LENGTH_INFO
constexpr ULONG IoctlStorageManageDataSetAttributes = 0x2D9404; // IOCTL_STORAGE_MANAGE_DATA_SET_ATTRIBUTES
constexpr ULONG DeviceDsmActionTrim = 1;
constexpr ULONG TransferLimit = 1u << 20; // the largest read or write the kernel sends us
// A device whose store is busy (a save, a load) answers STATUS_DEVICE_BUSY; the request is
// tried again, as a disk stack retries, for this long.
constexpr int BusyRetryMs = 120000;
constexpr char DevicePrefix[] = "\\Device\\";
// How far the device files read ahead where the system lets us set it (see WidenCacheLimits).
constexpr ULONG ReadAhead = 4 * TransferLimit;
// The share of the machine's dirty page limit the device files may hold, in percent.
constexpr int DirtyShare = 10;

// The trim request: the head, then one range at an 8-byte boundary.
struct TrimRequest {
    ULONG Size, Action, Flags, ParameterBlockOffset, ParameterBlockLength, DataSetRangesOffset, DataSetRangesLength;
    ULONG Padding;
    LONGLONG StartingOffset;
    ULONGLONG LengthInBytes;
};
static_assert(sizeof(TrimRequest) == 48 && offsetof(TrimRequest, StartingOffset) == 32);

// How long a stop waits for the releases of device files closed just before it.
constexpr auto ReleaseWait = std::chrono::seconds(5);

struct OpenDevice {
    PDEVICE_OBJECT Top = nullptr; // the top of the device's stack, referenced
    ULONGLONG Size = 0;
    bool Writable = false;
};

} // namespace

struct DeviceFiles::Served {
    std::shared_mutex Gate; // held shared by each call, alone to close
    bool Closed = false;    // under Gate: calls touch nothing and fail
    std::mutex OpensLock;
    std::condition_variable Released;
    std::unordered_set<OpenDevice *> Opens;

    void Add(OpenDevice *open) {
        std::lock_guard guard(OpensLock);
        Opens.insert(open);
    }
    void Remove(OpenDevice *open) {
        {
            std::lock_guard guard(OpensLock);
            Opens.erase(open);
        }
        Released.notify_all();
    }

    // Waits up to limit for every open to be released, then closes: what is still open is let
    // go of here. The number of those.
    size_t Close(std::chrono::milliseconds limit) {
        {
            std::unique_lock guard(OpensLock);
            Released.wait_for(guard, limit, [this] { return Opens.empty(); });
        }
        // Taken by polling, never queued for: a release's notice to the kernel can wait on a
        // lookup whose call needs the gate too, and must not find it barred by a waiting close.
        while (!Gate.try_lock())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::lock_guard closing(Gate, std::adopt_lock);
        Closed = true;
        std::lock_guard guard(OpensLock);
        size_t left = Opens.size();
        for (OpenDevice *open : Opens) {
            ObfDereferenceObject(open->Top);
            delete open;
        }
        Opens.clear();
        return left;
    }
};

namespace {

// The state of the device files the serving threads answer for (the data Init hands FUSE).
DeviceFiles::Served &Shared() {
    return *static_cast<DeviceFiles::Served *>(fuse_get_context()->private_data);
}

// A call on the folder, made under the gate: ENODEV once the device files are closed.
template <auto Call> struct Gated;
template <typename... Args, int (*Call)(Args...)> struct Gated<Call> {
    static int Run(Args... args) {
        DeviceFiles::Served &served = Shared();
        std::shared_lock hold(served.Gate);
        return served.Closed ? -ENODEV : Call(args...);
    }
};

// State kept for the threads of a mount left serving by a stop (they run until the process ends).
DeviceFiles::Served *Lingering = nullptr;

int ErrnoOf(NTSTATUS status) {
    switch (status) {
    case STATUS_MEDIA_WRITE_PROTECTED:
        return EROFS;
    case STATUS_DEVICE_BUSY:
        return EBUSY;
    case STATUS_INVALID_PARAMETER:
    case STATUS_INVALID_DEVICE_REQUEST:
        return EINVAL;
    case STATUS_NOT_SUPPORTED:
        return EOPNOTSUPP;
    case STATUS_INSUFFICIENT_RESOURCES:
        return ENOMEM;
    case STATUS_END_OF_FILE:
        return ENOSPC;
    case STATUS_DEVICE_NOT_READY:
    case STATUS_NO_SUCH_DEVICE:
        return ENXIO;
    default:
        return EIO;
    }
}

// "/NAME" is "\Device\NAME"; false for any other path.
bool DeviceNameOf(const char *path, std::u16string *name) {
    if (path[0] != '/' || path[1] == '\0' || std::strchr(path + 1, '/') != nullptr)
        return false;
    std::u16string tail;
    if (!tvplatform::Utf8ToUtf16(path + 1, tail) || tail.find(u'\\') != std::u16string::npos)
        return false;
    *name = std::u16string(DevicePrefix, DevicePrefix + sizeof(DevicePrefix) - 1) + tail;
    return true;
}

// The top of the named device's stack, referenced; null when there is no such device.
PDEVICE_OBJECT ReferenceDevice(const std::u16string &name) {
    UNICODE_STRING view{(USHORT)(name.size() * sizeof(WCHAR)), (USHORT)(name.size() * sizeof(WCHAR)),
                        const_cast<PWSTR>(name.data())};
    PVOID object = nullptr;
    if (!NT_SUCCESS(ObReferenceObjectByName(&view, OBJ_CASE_INSENSITIVE, nullptr, 0, *IoDeviceObjectType, KernelMode,
                                            nullptr, &object)))
        return nullptr;
    auto *device = static_cast<PDEVICE_OBJECT>(object);
    PDEVICE_OBJECT top = device->DeviceType == FILE_DEVICE_DISK ? IoGetAttachedDeviceReference(device) : nullptr;
    ObfDereferenceObject(device);
    return top;
}

// Sends a built request and waits for it; STATUS_DEVICE_BUSY is tried again.
template <typename Build> NTSTATUS Send(PDEVICE_OBJECT device, Build build, ULONG_PTR *information = nullptr) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(BusyRetryMs);
    for (;;) {
        KEVENT done;
        KeInitializeEvent(&done, NotificationEvent, FALSE);
        IO_STATUS_BLOCK iosb{};
        PIRP irp = build(&done, &iosb);
        if (irp == nullptr)
            return STATUS_INSUFFICIENT_RESOURCES;
        NTSTATUS status = IoCallDriver(device, irp);
        if (status == STATUS_PENDING) {
            KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
            status = iosb.Status;
        }
        if (status != STATUS_DEVICE_BUSY || std::chrono::steady_clock::now() >= until) {
            if (information != nullptr)
                *information = iosb.Information;
            return status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

NTSTATUS Control(PDEVICE_OBJECT device, ULONG code, PVOID input, ULONG inputLength, PVOID output, ULONG outputLength) {
    return Send(device, [&](PKEVENT done, PIO_STATUS_BLOCK iosb) {
        return IoBuildDeviceIoControlRequest(code, device, input, inputLength, output, outputLength, FALSE, done, iosb);
    });
}

NTSTATUS Transfer(PDEVICE_OBJECT device, ULONG major, void *buffer, ULONG length, ULONGLONG offset, ULONG_PTR *done) {
    LARGE_INTEGER at;
    at.QuadPart = (LONGLONG)offset;
    return Send(
        device,
        [&](PKEVENT event, PIO_STATUS_BLOCK iosb) {
            return IoBuildSynchronousFsdRequest(major, device, buffer, length, &at, event, iosb);
        },
        done);
}

// Size and writability of a device; false for one that is no disk with a size (the host
// file system's volume, say).
bool Describe(PDEVICE_OBJECT device, ULONGLONG *size, bool *writable) {
    LONGLONG length = 0;
    if (!NT_SUCCESS(Control(device, IoctlDiskGetLengthInfo, nullptr, 0, &length, sizeof length)) || length <= 0)
        return false;
    *size = (ULONGLONG)length;
    *writable = NT_SUCCESS(Control(device, IoctlDiskIsWritable, nullptr, 0, nullptr, 0));
    return true;
}

OpenDevice *OpenOf(fuse_file_info *info) {
    return reinterpret_cast<OpenDevice *>(info->fh);
}

void *Init(fuse_conn_info *connection, fuse_config *config) {
    // The page cache keeps what a driver read (it rereads its metadata often) and what it
    // wrote, until the kernel writes it back in large pieces, or the driver syncs or closes
    // the device (its unmount): a driver's small writes then cost what they cost on a file,
    // not a request each. Each open starts with an empty cache, so a volume changed while
    // no driver had it open (formatted, loaded, its marks put back) is read anew.
    if (connection->capable & FUSE_CAP_WRITEBACK_CACHE)
        connection->want |= FUSE_CAP_WRITEBACK_CACHE;
    // The kernel keeps the times of a written file itself; the device's (always the same)
    // must not look like a change that empties the cache.
    connection->want &= ~FUSE_CAP_AUTO_INVAL_DATA;
    // Requests are read into the loop's buffer in one call: spliced, each would take a splice
    // into a pipe and a read out of it, and a write's data a copy from the pipe into a buffer
    // allocated for it.
    connection->want &= ~FUSE_CAP_SPLICE_READ;
    config->kernel_cache = 0;
    config->attr_timeout = 1;
    config->entry_timeout = 1;
    config->negative_timeout = 0;
    connection->max_write = TransferLimit;
    connection->max_read = TransferLimit;
    connection->max_readahead = TransferLimit;
    return fuse_get_context()->private_data; // the state given to fuse_new
}

int GetAttr(const char *path, struct stat *out, fuse_file_info *info) {
    std::memset(out, 0, sizeof *out);
    out->st_uid = geteuid();
    out->st_gid = getegid();
    if (std::strcmp(path, "/") == 0) {
        out->st_mode = S_IFDIR | 0755;
        out->st_nlink = 2;
        return 0;
    }
    ULONGLONG size = 0;
    bool writable = false;
    if (info != nullptr) {
        // The kernel asks again after each write: an open device answers with what it was
        // opened with (its transfers keep to that size), without two requests to the device.
        size = OpenOf(info)->Size;
        writable = OpenOf(info)->Writable;
    } else {
        std::u16string name;
        if (!DeviceNameOf(path, &name))
            return -ENOENT;
        PDEVICE_OBJECT device = ReferenceDevice(name);
        if (device == nullptr)
            return -ENOENT;
        bool known = Describe(device, &size, &writable);
        ObfDereferenceObject(device);
        if (!known)
            return -ENOENT;
    }
    out->st_mode = S_IFREG | (writable ? 0600 : 0400);
    out->st_nlink = 1;
    out->st_size = (off_t)size;
    out->st_blksize = 4096;
    out->st_blocks = (blkcnt_t)(size / 512);
    return 0;
}

int ReadDir(const char *path, void *buffer, fuse_fill_dir_t fill, off_t, fuse_file_info *, fuse_readdir_flags) {
    if (std::strcmp(path, "/") != 0)
        return -ENOTDIR;
    fill(buffer, ".", nullptr, 0, FUSE_FILL_DIR_PLUS);
    fill(buffer, "..", nullptr, 0, FUSE_FILL_DIR_PLUS);
    constexpr size_t prefix = sizeof(DevicePrefix) - 1;
    for (const std::u16string &name : tvnt::DiskDeviceNames()) {
        std::string file;
        if (name.size() <= prefix || name.compare(0, prefix, std::u16string(DevicePrefix, DevicePrefix + prefix)) ||
            name.find(u'\\', prefix) != std::u16string::npos || !tvplatform::Utf16ToUtf8(name.substr(prefix), file))
            continue;
        struct stat attributes;
        if (GetAttr(("/" + file).c_str(), &attributes, nullptr) == 0)
            fill(buffer, file.c_str(), &attributes, 0, FUSE_FILL_DIR_PLUS);
    }
    return 0;
}

int Open(const char *path, fuse_file_info *info) {
    std::u16string name;
    if (!DeviceNameOf(path, &name))
        return -ENOENT;
    PDEVICE_OBJECT device = ReferenceDevice(name);
    if (device == nullptr)
        return -ENOENT;
    ULONGLONG size = 0;
    bool writable = false;
    if (!Describe(device, &size, &writable)) {
        ObfDereferenceObject(device);
        return -ENOENT;
    }
    if ((info->flags & O_ACCMODE) != O_RDONLY && !writable) {
        ObfDereferenceObject(device);
        return -EROFS;
    }
    auto *open = new OpenDevice{device, size, writable};
    Shared().Add(open);
    info->fh = reinterpret_cast<uint64_t>(open);
    return 0;
}

// The kernel keeps the size of a file whose writes it caches as long as it keeps the file's
// inode, so a device that grew would keep its old size. Each close forgets the device's name:
// once nothing has the device open, its inode goes, and the next open asks for the size anew.
int Release(const char *path, fuse_file_info *info) {
    OpenDevice *open = OpenOf(info);
    Shared().Remove(open);
    ObfDereferenceObject(open->Top);
    delete open;
    if (fuse_context *context = fuse_get_context(); context != nullptr && context->fuse != nullptr)
        fuse_lowlevel_notify_inval_entry(fuse_get_session(context->fuse), FUSE_ROOT_ID, path + 1,
                                         std::strlen(path + 1));
    return 0;
}

// One request per call: the kernel hands us at most TransferLimit bytes at a time.
int Move(ULONG major, char *buffer, size_t length, off_t offset, fuse_file_info *info) {
    OpenDevice *open = OpenOf(info);
    if (offset < 0)
        return -EINVAL;
    if ((ULONGLONG)offset >= open->Size || length == 0)
        return major == IRP_MJ_READ ? 0 : -ENOSPC;
    ULONG bytes = (ULONG)std::min<ULONGLONG>({length, open->Size - (ULONGLONG)offset, TransferLimit});
    ULONG_PTR done = 0;
    NTSTATUS status = Transfer(open->Top, major, buffer, bytes, (ULONGLONG)offset, &done);
    if (!NT_SUCCESS(status)) {
        // The page cache writes back on its own: a refused write shows up only later, at a
        // sync or close of the device, so its request is named here.
        TVHOST_LOG("%s of %u bytes at %llu failed: 0x%08X", major == IRP_MJ_READ ? "read" : "write", bytes,
                   (unsigned long long)offset, (unsigned)status);
        return -ErrnoOf(status);
    }
    return (int)done;
}

int Read(const char *, char *buffer, size_t length, off_t offset, fuse_file_info *info) {
    return Move(IRP_MJ_READ, buffer, length, offset, info);
}

int Write(const char *, const char *buffer, size_t length, off_t offset, fuse_file_info *info) {
    return Move(IRP_MJ_WRITE, const_cast<char *>(buffer), length, offset, info);
}

int FlushDevice(fuse_file_info *info) {
    ULONG_PTR done = 0;
    NTSTATUS status = Transfer(OpenOf(info)->Top, IRP_MJ_FLUSH_BUFFERS, nullptr, 0, 0, &done);
    // A device that keeps no cache refuses the request: nothing was left to write.
    return NT_SUCCESS(status) || status == STATUS_INVALID_DEVICE_REQUEST ? 0 : -ErrnoOf(status);
}

int Flush(const char *, fuse_file_info *info) {
    return FlushDevice(info);
}

int Fsync(const char *, int, fuse_file_info *info) {
    return FlushDevice(info);
}

// A punched hole is a discard of the range (the device's trim request); nothing else.
int Fallocate(const char *, int mode, off_t offset, off_t length, fuse_file_info *info) {
    if (mode != (FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE))
        return -EOPNOTSUPP;
    if (offset < 0 || length <= 0)
        return -EINVAL;
    TrimRequest request{};
    request.Size = 28;
    request.Action = DeviceDsmActionTrim;
    request.DataSetRangesOffset = offsetof(TrimRequest, StartingOffset);
    request.DataSetRangesLength = 16;
    request.StartingOffset = offset;
    request.LengthInBytes = (ULONGLONG)length;
    NTSTATUS status =
        Control(OpenOf(info)->Top, IoctlStorageManageDataSetAttributes, &request, sizeof request, nullptr, 0);
    return NT_SUCCESS(status) ? 0 : -ErrnoOf(status);
}

// The kernel keeps the times of a device file it caches the writes of, and hands them back
// at each sync and close: the device keeps none, so they are taken and let go. Refused, they
// would fail that sync.
int Utimens(const char *, const struct timespec[2], fuse_file_info *) {
    return 0;
}

// A device keeps its size: only a truncation to that size (an open with O_TRUNC of an empty
// device) succeeds.
int Truncate(const char *path, off_t size, fuse_file_info *) {
    struct stat attributes;
    int result = GetAttr(path, &attributes, nullptr);
    if (result != 0)
        return result;
    return size == attributes.st_size ? 0 : -EPERM;
}

const fuse_operations Operations = [] {
    fuse_operations ops{};
    ops.init = Init;
    ops.getattr = Gated<GetAttr>::Run;
    ops.readdir = Gated<ReadDir>::Run;
    ops.open = Gated<Open>::Run;
    ops.release = Gated<Release>::Run;
    ops.read = Gated<Read>::Run;
    ops.write = Gated<Write>::Run;
    ops.flush = Gated<Flush>::Run;
    ops.fsync = Gated<Fsync>::Run;
    ops.fallocate = Gated<Fallocate>::Run;
    ops.truncate = Gated<Truncate>::Run;
    ops.utimens = Gated<Utimens>::Run;
    return ops;
}();

// Whether /etc/fuse.conf lets ordinary users mount with allow_other or allow_root.
bool UsersMayAllowOthers() {
    std::ifstream conf("/etc/fuse.conf");
    std::string line;
    while (std::getline(conf, line)) {
        size_t start = line.find_first_not_of(" \t");
        if (start != std::string::npos && line.compare(start, 16, "user_allow_other") == 0)
            return true;
    }
    return false;
}

// Two limits the kernel sets for a FUSE file system's files, where the system lets us change
// them (as root; elsewhere the kernel's stay):
// - they may hold only 1% of the machine's dirty page limit (it cannot tell how fast a server
//   writes back): past that, a driver writing a burst into its device file waits for each
//   piece to be written back first. The device files write back at the speed of memory, so
//   they get a larger share.
// - they read ahead 128 KiB, where a block device (the loop the packaged drivers read through)
//   reads a megabyte: a driver reading the device file itself (the FAT driver) reads a long
//   file in requests each waited for. They read ahead a few of its largest reads, so that the
//   next megabyte is on its way while the driver answers for the one before.
void WidenCacheLimits(const std::string &folder) {
    struct stat mounted;
    if (stat(folder.c_str(), &mounted) != 0)
        return;
    const std::string device =
        "/sys/class/bdi/" + std::to_string(major(mounted.st_dev)) + ":" + std::to_string(minor(mounted.st_dev));
    std::ofstream(device + "/max_ratio") << DirtyShare << std::flush;
    std::ofstream(device + "/read_ahead_kb") << ReadAhead / 1024 << std::flush;
}

} // namespace

DeviceFiles::DeviceFiles() = default;

DeviceFiles::~DeviceFiles() {
    Stop();
}

bool DeviceFiles::Start(const std::string &folder) {
    Folder = folder;
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        TVHOST_LOG("cannot make %s: %s", folder.c_str(), std::strerror(errno));
        return false;
    }
    std::string options = "fsname=tellvane,subtype=tellvane-devices,default_permissions,max_read=1048576";
    // The NTFS driver runs set-user-id root: for an ordinary user's machine it can open the
    // device files only with allow_root, which FUSE grants such a user only when the system
    // allows it (user_allow_other).
    if (::geteuid() != 0 && UsersMayAllowOthers())
        options += ",allow_root";
    const char *argv[] = {"tellvane-host", "-o", options.c_str(), nullptr};
    fuse_args args = FUSE_ARGS_INIT(3, const_cast<char **>(argv));
    State = std::make_unique<Served>();
    Session = fuse_new(&args, &Operations, sizeof Operations, State.get());
    fuse_opt_free_args(&args);
    if (Session == nullptr) {
        TVHOST_LOG("cannot serve device files: FUSE refused its options");
        return false;
    }
    if (fuse_mount(Session, folder.c_str()) != 0) {
        TVHOST_LOG("cannot mount the device files at %s (is /dev/fuse there, and fuse3 installed?)", folder.c_str());
        fuse_destroy(Session);
        Session = nullptr;
        return false;
    }
    Loop = std::thread([session = Session] {
        fuse_loop_config config{};
        config.clone_fd = 0;
        config.max_idle_threads = 16;
        fuse_loop_mt(session, &config);
    });
    if (::geteuid() == 0)
        WidenCacheLimits(folder); // served by now: the folder's attributes are answered
    return true;
}

void DeviceFiles::Stop() {
    if (Session == nullptr)
        return;
    if (size_t held = State->Close(ReleaseWait); held != 0) {
        // The kernel ends the loop's reads of the channel only once the mount has gone and no
        // file is open in it; an unmount that cannot end them would leave them reading a
        // channel it closed. So the loop answers on (every call fails) until the process ends.
        TVHOST_LOG("%zu device files were still open at shutdown: closed, their folder kept until the next start",
                   held);
        Lingering = State.release();
        Loop.detach();
        Session = nullptr;
        return;
    }
    fuse_exit(Session);
    fuse_unmount(Session); // wakes the loop's threads: their reads of the channel end
    if (Loop.joinable())
        Loop.join();
    fuse_destroy(Session);
    Session = nullptr;
}

} // namespace tvhost
