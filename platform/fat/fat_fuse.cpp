#define FUSE_USE_VERSION 35
#include "fat_fuse.h"

#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fat_tree.h"

namespace tvfat {
namespace {

constexpr unsigned TransferLimit = 1u << 20;
// Every change to the volume passes through this driver, so what the kernel holds stays
// true; a second lets another case of a name (FAT names ignore case) catch up.
constexpr double CacheSeconds = 1.0;
// How long the driver stays awake after an answer for the next request (see ServeRequests).
constexpr std::chrono::microseconds RequestSpin{60};

Tree &TreeOf(fuse_req_t req) {
    return *static_cast<Tree *>(fuse_req_userdata(req));
}

void ReplyEntry(fuse_req_t req, int result, const struct stat &facts) {
    if (result != 0) {
        fuse_reply_err(req, -result);
        return;
    }
    fuse_entry_param entry{};
    entry.ino = facts.st_ino;
    entry.attr = facts;
    entry.attr_timeout = CacheSeconds;
    entry.entry_timeout = CacheSeconds;
    fuse_reply_entry(req, &entry);
}

void Init(void *, fuse_conn_info *conn) {
    conn->max_write = TransferLimit;
    conn->max_read = TransferLimit;
    conn->max_readahead = TransferLimit;
    conn->want &= ~FUSE_CAP_WRITEBACK_CACHE; // writes reach the driver as they are made
}

void Destroy(void *userdata) {
    if (int flushed = static_cast<Tree *>(userdata)->Flush(); flushed != 0)
        std::fprintf(stderr, "tellvane-fat: the volume was not written out whole: %s\n", std::strerror(-flushed));
}

void Lookup(fuse_req_t req, fuse_ino_t parent, const char *name) {
    struct stat facts {};
    int result = TreeOf(req).Lookup(parent, name, &facts);
    if (result == -ENOENT) {
        fuse_entry_param none{};
        fuse_reply_entry(req, &none); // no negative caching: another case may be created
        return;
    }
    ReplyEntry(req, result, facts);
}

void Forget(fuse_req_t req, fuse_ino_t ino, uint64_t count) {
    TreeOf(req).Forget(ino, count);
    fuse_reply_none(req);
}

void ForgetMany(fuse_req_t req, size_t count, fuse_forget_data *forgets) {
    for (size_t i = 0; i < count; i++)
        TreeOf(req).Forget(forgets[i].ino, forgets[i].nlookup);
    fuse_reply_none(req);
}

void GetAttr(fuse_req_t req, fuse_ino_t ino, fuse_file_info *) {
    struct stat facts {};
    if (int result = TreeOf(req).GetAttr(ino, &facts); result != 0)
        fuse_reply_err(req, -result);
    else
        fuse_reply_attr(req, &facts, CacheSeconds);
}

void SetAttr(fuse_req_t req, fuse_ino_t ino, struct stat *attr, int set, fuse_file_info *) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    timespec access = (set & FUSE_SET_ATTR_ATIME_NOW) != 0 ? now : attr->st_atim;
    timespec modified = (set & FUSE_SET_ATTR_MTIME_NOW) != 0 ? now : attr->st_mtim;
    off_t size = attr->st_size;
    struct stat facts {};
    int result = TreeOf(req).SetAttr(ino, (set & FUSE_SET_ATTR_MODE) != 0 ? &attr->st_mode : nullptr,
                                     (set & FUSE_SET_ATTR_UID) != 0 ? &attr->st_uid : nullptr,
                                     (set & FUSE_SET_ATTR_GID) != 0 ? &attr->st_gid : nullptr,
                                     (set & FUSE_SET_ATTR_SIZE) != 0 ? &size : nullptr,
                                     (set & FUSE_SET_ATTR_ATIME) != 0 ? &access : nullptr,
                                     (set & FUSE_SET_ATTR_MTIME) != 0 ? &modified : nullptr, &facts);
    if (result != 0)
        fuse_reply_err(req, -result);
    else
        fuse_reply_attr(req, &facts, CacheSeconds);
}

void MakeFolder(fuse_req_t req, fuse_ino_t parent, const char *name, mode_t) {
    struct stat facts {};
    int result = TreeOf(req).Create(parent, name, true, &facts);
    ReplyEntry(req, result, facts);
}

void MakeNode(fuse_req_t req, fuse_ino_t parent, const char *name, mode_t mode, dev_t) {
    if (!S_ISREG(mode)) {
        fuse_reply_err(req, EPERM); // FAT holds files and folders only
        return;
    }
    struct stat facts {};
    int result = TreeOf(req).Create(parent, name, false, &facts);
    ReplyEntry(req, result, facts);
}

void Create(fuse_req_t req, fuse_ino_t parent, const char *name, mode_t, fuse_file_info *info) {
    Tree &tree = TreeOf(req);
    struct stat facts {};
    int result = tree.Create(parent, name, false, &facts);
    if (result == 0 && (result = tree.Open(facts.st_ino, false)) != 0)
        tree.Forget(facts.st_ino, 1);
    if (result != 0) {
        fuse_reply_err(req, -result);
        return;
    }
    fuse_entry_param entry{};
    entry.ino = facts.st_ino;
    entry.attr = facts;
    entry.attr_timeout = CacheSeconds;
    entry.entry_timeout = CacheSeconds;
    info->keep_cache = 1;
    if (fuse_reply_create(req, &entry, info) != 0) {
        tree.Release(facts.st_ino);
        tree.Forget(facts.st_ino, 1);
    }
}

void Unlink(fuse_req_t req, fuse_ino_t parent, const char *name) {
    fuse_reply_err(req, -TreeOf(req).Remove(parent, name, false));
}

void RemoveFolder(fuse_req_t req, fuse_ino_t parent, const char *name) {
    fuse_reply_err(req, -TreeOf(req).Remove(parent, name, true));
}

void Rename(fuse_req_t req, fuse_ino_t parent, const char *name, fuse_ino_t newParent, const char *newName,
            unsigned flags) {
    fuse_reply_err(req, -TreeOf(req).Rename(parent, name, newParent, newName, flags));
}

void Open(fuse_req_t req, fuse_ino_t ino, fuse_file_info *info) {
    Tree &tree = TreeOf(req);
    int result = tree.Open(ino, false);
    if (result == 0 && (info->flags & O_TRUNC) != 0) {
        off_t zero = 0;
        struct stat facts {};
        if ((result = tree.SetAttr(ino, nullptr, nullptr, nullptr, &zero, nullptr, nullptr, &facts)) != 0)
            tree.Release(ino);
    }
    if (result != 0) {
        fuse_reply_err(req, -result);
        return;
    }
    info->keep_cache = 1;
    if (fuse_reply_open(req, info) != 0)
        tree.Release(ino);
}

void Read(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info *) {
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[size]); // not cleared: the read fills it
    if (buffer == nullptr) {
        fuse_reply_err(req, ENOMEM);
        return;
    }
    ssize_t read = TreeOf(req).Read(ino, (uint64_t)offset, size, buffer.get());
    if (read < 0)
        fuse_reply_err(req, (int)-read);
    else
        fuse_reply_buf(req, reinterpret_cast<const char *>(buffer.get()), (size_t)read);
}

void Write(fuse_req_t req, fuse_ino_t ino, const char *data, size_t size, off_t offset, fuse_file_info *) {
    ssize_t written = TreeOf(req).Write(ino, (uint64_t)offset, size, reinterpret_cast<const uint8_t *>(data));
    if (written < 0)
        fuse_reply_err(req, (int)-written);
    else
        fuse_reply_write(req, (size_t)written);
}

void Flush(fuse_req_t req, fuse_ino_t ino, fuse_file_info *) {
    fuse_reply_err(req, -TreeOf(req).SyncFile(ino, false));
}

void Release(fuse_req_t req, fuse_ino_t ino, fuse_file_info *) {
    TreeOf(req).Release(ino);
    fuse_reply_err(req, 0);
}

void Sync(fuse_req_t req, fuse_ino_t ino, int, fuse_file_info *) {
    fuse_reply_err(req, -TreeOf(req).SyncFile(ino, true));
}

void OpenFolder(fuse_req_t req, fuse_ino_t ino, fuse_file_info *info) {
    Tree &tree = TreeOf(req);
    if (int result = tree.Open(ino, true); result != 0) {
        fuse_reply_err(req, -result);
        return;
    }
    if (fuse_reply_open(req, info) != 0)
        tree.Release(ino);
}

void ReadFolder(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info *) {
    std::vector<char> buffer(size);
    size_t used = 0;
    int result = TreeOf(req).List(ino, offset, [&](const std::string &name, const struct stat &facts, off_t next) {
        size_t need = fuse_add_direntry(req, buffer.data() + used, size - used, name.c_str(), &facts, next);
        if (need > size - used)
            return false;
        used += need;
        return true;
    });
    if (result != 0)
        fuse_reply_err(req, -result);
    else
        fuse_reply_buf(req, buffer.data(), used);
}

void ReleaseFolder(fuse_req_t req, fuse_ino_t ino, fuse_file_info *) {
    TreeOf(req).Release(ino);
    fuse_reply_err(req, 0);
}

// A folder's sync writes the whole volume out, clean, as an unmount would leave it.
void SyncFolder(fuse_req_t req, fuse_ino_t, int, fuse_file_info *) {
    fuse_reply_err(req, -TreeOf(req).Flush());
}

void StatFs(fuse_req_t req, fuse_ino_t) {
    struct statvfs facts {};
    TreeOf(req).StatFs(&facts);
    fuse_reply_statfs(req, &facts);
}

fuse_lowlevel_ops Operations() {
    fuse_lowlevel_ops ops{};
    ops.init = Init;
    ops.destroy = Destroy;
    ops.lookup = Lookup;
    ops.forget = Forget;
    ops.forget_multi = ForgetMany;
    ops.getattr = GetAttr;
    ops.setattr = SetAttr;
    ops.mknod = MakeNode;
    ops.mkdir = MakeFolder;
    ops.unlink = Unlink;
    ops.rmdir = RemoveFolder;
    ops.rename = Rename;
    ops.open = Open;
    ops.read = Read;
    ops.write = Write;
    ops.flush = Flush;
    ops.release = Release;
    ops.fsync = Sync;
    ops.opendir = OpenFolder;
    ops.readdir = ReadFolder;
    ops.releasedir = ReleaseFolder;
    ops.fsyncdir = SyncFolder;
    ops.statfs = StatFs;
    ops.create = Create;
    return ops;
}

// Splits OPTIONS into what the driver keeps and what goes on to FUSE.
bool ReadOptions(const std::string &options, bool *readOnly, Owner *owner, std::string *fuseOptions,
                 std::string *problem) {
    std::stringstream list(options);
    std::string option;
    while (std::getline(list, option, ',')) {
        auto number = [&](const char *prefix, unsigned long *value, int base) {
            size_t length = std::strlen(prefix);
            if (option.compare(0, length, prefix) != 0)
                return false;
            char *end = nullptr;
            *value = std::strtoul(option.c_str() + length, &end, base);
            if (end == option.c_str() + length || *end != '\0')
                *problem = "bad option " + option;
            return true;
        };
        unsigned long value = 0;
        if (option.empty() || option == "rw") {
            continue;
        } else if (option == "ro") {
            *readOnly = true;
            fuseOptions->append(",ro");
        } else if (number("uid=", &value, 10)) {
            owner->Uid = (uid_t)value;
        } else if (number("gid=", &value, 10)) {
            owner->Gid = (gid_t)value;
        } else if (number("umask=", &value, 8)) {
            owner->Umask = (mode_t)(value & 0777);
        } else if (option == "allow_other" || option == "default_permissions" || option == "nodev" ||
                   option == "nosuid" || option == "noexec" || option == "noatime") {
            fuseOptions->append(",").append(option);
        } else {
            *problem = "unknown option " + option;
        }
        if (!problem->empty())
            return false;
    }
    return true;
}

// The kernel reads a FUSE file 128 KiB ahead: a long read then reaches this driver, which
// answers one request at a time, in eight requests a megabyte, each waiting for the one before.
// Where the system lets us (as root), the mount reads one request's worth ahead. The kernel
// knows the mount's device once it has answered its first request, so a thread of its own
// looks.
void WidenReadAhead(const std::string &folder) {
    std::thread([folder] {
        struct stat root {};
        if (stat(folder.c_str(), &root) == 0)
            std::ofstream("/sys/class/bdi/" + std::to_string(major(root.st_dev)) + ":" +
                          std::to_string(minor(root.st_dev)) + "/read_ahead_kb")
                << TransferLimit / 1024 << std::flush;
    }).detach();
}

// Whether a request is waiting, looked for until then; false at once when a signal comes.
bool AwaitRequest(int fd, std::chrono::steady_clock::time_point until) {
    pollfd waiting{fd, POLLIN, 0};
    do {
        if (int ready = poll(&waiting, 1, 0); ready != 0)
            return ready > 0;
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

// Serves requests until the session ends (unmounted or stopped by a signal). A program working
// through a file sends its next request within microseconds of the last answer: a driver still
// awake then takes it without a wake-up, where a sleeping one costs waking its processor each
// time. So after an answer the driver looks for the next request for a moment before it
// sleeps, as long as the last one came that soon (a program that asks now and then costs no
// looking).
int ServeRequests(fuse_session *session) {
    const int fd = fuse_session_fd(session);
    fuse_buf buffer{};
    int result = 0;
    for (bool look = true; !fuse_session_exited(session);) {
        const auto answered = std::chrono::steady_clock::now();
        if (look && !AwaitRequest(fd, answered + RequestSpin) && fuse_session_exited(session))
            break; // stopped by a signal while it looked: no request will wake it
        result = fuse_session_receive_buf(session, &buffer);
        look = std::chrono::steady_clock::now() - answered < RequestSpin;
        if (result == -EINTR)
            continue;
        if (result <= 0)
            break;
        fuse_session_process_buf(session, &buffer);
    }
    std::free(buffer.mem);
    fuse_session_reset(session);
    return result < 0 ? result : 0;
}

} // namespace

int RunFatDriver(int argc, char **argv) {
    std::setlocale(LC_CTYPE, "C.UTF-8"); // folding names beyond ASCII
    std::string options;
    std::vector<std::string> places;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc)
            options += std::string(",") + argv[++i];
        else
            places.push_back(argv[i]);
    }
    if (places.size() != 2) {
        std::fprintf(stderr, "usage: %s [-o OPTIONS] DEVICE FOLDER\n", argc > 0 ? argv[0] : "tellvane-fat");
        return 2;
    }
    bool readOnly = false;
    Owner owner{getuid(), getgid(), 022};
    std::string fuseOptions = "fsname=" + places[0] + ",subtype=tellvane-fat", problem;
    if (!ReadOptions(options, &readOnly, &owner, &fuseOptions, &problem)) {
        std::fprintf(stderr, "tellvane-fat: %s\n", problem.c_str());
        return 2;
    }
    Tree tree;
    if (!tree.Mount(places[0], readOnly, owner, &problem)) {
        std::fprintf(stderr, "tellvane-fat: %s\n", problem.c_str());
        return 1;
    }
    std::string maxRead = "max_read=" + std::to_string(TransferLimit);
    std::vector<char *> args = {argv[0], const_cast<char *>("-o"), fuseOptions.data(), const_cast<char *>("-o"),
                                maxRead.data()};
    fuse_args fuseArgs = FUSE_ARGS_INIT((int)args.size(), args.data());
    fuse_lowlevel_ops ops = Operations();
    fuse_session *session = fuse_session_new(&fuseArgs, &ops, sizeof ops, &tree);
    fuse_opt_free_args(&fuseArgs);
    if (session == nullptr)
        return 1;
    int code = 1;
    if (fuse_set_signal_handlers(session) == 0) {
        if (fuse_session_mount(session, places[1].c_str()) == 0) {
            if (geteuid() == 0)
                WidenReadAhead(places[1]);
            code = ServeRequests(session) == 0 ? 0 : 1;
            fuse_session_unmount(session);
        }
        fuse_remove_signal_handlers(session);
    }
    fuse_session_destroy(session);
    return code;
}

} // namespace tvfat
