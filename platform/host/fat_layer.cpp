#define FUSE_USE_VERSION 35
#include "fat_layer.h"

#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "fat_layer_files.h"

namespace tvhost {
namespace {

using fatlayer::Files;
using fatlayer::OpenFile;

constexpr unsigned TransferLimit = 1u << 20; // the largest read or write the kernel sends us

// The block device the FAT driver writes to, when it has one (a loop device over the volume's
// device file): its cache holds what the FAT driver wrote until a sync of the device sends it
// on, which the FAT driver's own sync does not do. Set once, before the layer serves.
std::string DriverDevice;

Files &Layer() {
    return *static_cast<Files *>(fuse_get_context()->private_data);
}

OpenFile &FileOf(fuse_file_info *info) {
    return **reinterpret_cast<std::shared_ptr<OpenFile> *>(info->fh);
}

int Status(int result) {
    return result == 0 ? 0 : -errno;
}

void *Init(fuse_conn_info *connection, fuse_config *config) {
    config->nullpath_ok = 1; // calls on an open file find it by its handle
    config->hard_remove = 1; // a file removed while open lives on in its copy, not under a hidden name
    config->use_ino = 0;
    config->kernel_cache = 1; // every change passes through here, so the kernel's pages stay true
    connection->max_write = TransferLimit;
    connection->max_read = TransferLimit;
    connection->max_readahead = TransferLimit;
    return fuse_get_context()->private_data;
}

int GetAttr(const char *path, struct stat *out, fuse_file_info *info) {
    Files &layer = Layer();
    if (info != nullptr) {
        OpenFile &file = FileOf(info);
        if (lstat(layer.Under(file.Path).c_str(), out) != 0) {
            if (!file.Removed)
                return -errno;
            std::shared_lock io(file.Io); // a removed file is its copy alone
            if (file.Spool < 0 || fstat(file.Spool, out) != 0)
                return -ENOENT;
            out->st_nlink = 0;
        }
        out->st_size = layer.Size(file);
        return 0;
    }
    if (lstat(layer.Under(path).c_str(), out) != 0)
        return -errno;
    if (off_t size = layer.OpenSize(path); size >= 0)
        out->st_size = size;
    return 0;
}

int MakeFolder(const char *path, mode_t mode) {
    return Status(mkdir(Layer().Under(path).c_str(), mode));
}

int RemoveFolder(const char *path) {
    return Status(rmdir(Layer().Under(path).c_str()));
}

int Unlink(const char *path) {
    return Layer().Unlink(path);
}

int Rename(const char *from, const char *to, unsigned int flags) {
    return Layer().Rename(from, to, flags);
}

int ChangeMode(const char *path, mode_t mode, fuse_file_info *info) {
    const std::string &name = info != nullptr ? FileOf(info).Path : std::string(path);
    return Status(chmod(Layer().Under(name).c_str(), mode));
}

int ChangeOwner(const char *path, uid_t uid, gid_t gid, fuse_file_info *info) {
    const std::string &name = info != nullptr ? FileOf(info).Path : std::string(path);
    return Status(lchown(Layer().Under(name).c_str(), uid, gid));
}

int Truncate(const char *path, off_t size, fuse_file_info *info) {
    return info != nullptr ? Layer().Truncate(FileOf(info), size) : Layer().TruncatePath(path, size);
}

int SetTimes(const char *path, const timespec times[2], fuse_file_info *info) {
    Files &layer = Layer();
    std::string name = info != nullptr ? FileOf(info).Path : std::string(path);
    // The times set stay: the write-back of what is changed comes first.
    if (int written = layer.WriteBackPath(name); written != 0)
        return written;
    return Status(utimensat(AT_FDCWD, layer.Under(name).c_str(), times, AT_SYMLINK_NOFOLLOW));
}

int Keep(fuse_file_info *info, std::shared_ptr<OpenFile> file) {
    info->fh = reinterpret_cast<uint64_t>(new std::shared_ptr<OpenFile>(std::move(file)));
    info->keep_cache = 1;
    return 0;
}

int Open(const char *path, fuse_file_info *info) {
    std::shared_ptr<OpenFile> file;
    int opened = Layer().Open(path, &file);
    // The kernel leaves an open's truncation to us (atomic_o_trunc).
    if (opened == 0 && (info->flags & O_TRUNC) != 0 && (opened = Layer().Truncate(*file, 0)) != 0)
        Layer().Release(file);
    return opened != 0 ? opened : Keep(info, std::move(file));
}

int Create(const char *path, mode_t mode, fuse_file_info *info) {
    std::shared_ptr<OpenFile> file;
    int created = Layer().Create(path, mode, (info->flags & O_EXCL) != 0, &file);
    return created != 0 ? created : Keep(info, std::move(file));
}

int Read(const char *, char *buffer, size_t size, off_t offset, fuse_file_info *info) {
    return (int)Layer().Read(FileOf(info), buffer, size, offset);
}

int Write(const char *, const char *buffer, size_t size, off_t offset, fuse_file_info *info) {
    return (int)Layer().Write(FileOf(info), buffer, size, offset);
}

int StatFs(const char *path, struct statvfs *out) {
    return Status(statvfs(Layer().Under(path).c_str(), out));
}

// A close: what the file's copy holds reaches the FAT driver, and its errors the program.
int Flush(const char *, fuse_file_info *info) {
    return Layer().WriteBack(FileOf(info));
}

int Release(const char *, fuse_file_info *info) {
    auto *file = reinterpret_cast<std::shared_ptr<OpenFile> *>(info->fh);
    int result = Layer().Release(*file);
    delete file;
    return result;
}

int Sync(const char *, int, fuse_file_info *info) {
    OpenFile &file = FileOf(info);
    if (int written = Layer().WriteBack(file); written != 0)
        return written;
    std::shared_lock io(file.Io);
    return file.Source < 0 ? 0 : Status(fsync(file.Source));
}

// Sends on what the FAT driver's block device holds.
int SyncDriverDevice() {
    if (DriverDevice.empty())
        return 0;
    int device = open(DriverDevice.c_str(), O_RDONLY | O_CLOEXEC);
    if (device < 0)
        return -errno;
    int result = Status(fsync(device));
    close(device);
    return result;
}

// Calls on an open folder get no path (nullpath_ok): its handle keeps the path it was opened by.
int OpenFolder(const char *path, fuse_file_info *info) {
    info->fh = reinterpret_cast<uint64_t>(new std::string(path));
    return 0;
}

int ReleaseFolder(const char *, fuse_file_info *info) {
    delete reinterpret_cast<std::string *>(info->fh);
    return 0;
}

const std::string &FolderOf(const fuse_file_info *info) {
    return *reinterpret_cast<const std::string *>(info->fh);
}

// A folder's sync writes back every changed file, then syncs the FAT driver's mount (which
// writes out what the driver holds of the volume), then its block device.
int SyncFolder(const char *, int, fuse_file_info *info) {
    Files &layer = Layer();
    int result = layer.WriteBackAll();
    int folder = open(layer.Under(FolderOf(info)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return result != 0 ? result : -errno;
    if (syncfs(folder) != 0 || fsync(folder) != 0)
        result = result != 0 ? result : -errno;
    close(folder);
    int synced = SyncDriverDevice();
    return result != 0 ? result : synced;
}

int ReadFolder(const char *, void *buffer, fuse_fill_dir_t fill, off_t, fuse_file_info *info, fuse_readdir_flags) {
    DIR *folder = opendir(Layer().Under(FolderOf(info)).c_str());
    if (folder == nullptr)
        return -errno;
    errno = 0;
    while (dirent *entry = readdir(folder))
        if (fill(buffer, entry->d_name, nullptr, 0, (fuse_fill_dir_flags)0) != 0)
            break;
    int result = -errno;
    closedir(folder);
    return result;
}

fuse_operations Operations() {
    fuse_operations ops{};
    ops.init = Init;
    ops.getattr = GetAttr;
    ops.mkdir = MakeFolder;
    ops.rmdir = RemoveFolder;
    ops.unlink = Unlink;
    ops.rename = Rename;
    ops.chmod = ChangeMode;
    ops.chown = ChangeOwner;
    ops.truncate = Truncate;
    ops.utimens = SetTimes;
    ops.open = Open;
    ops.create = Create;
    ops.read = Read;
    ops.write = Write;
    ops.statfs = StatFs;
    ops.flush = Flush;
    ops.release = Release;
    ops.fsync = Sync;
    ops.opendir = OpenFolder;
    ops.releasedir = ReleaseFolder;
    ops.fsyncdir = SyncFolder;
    ops.readdir = ReadFolder;
    return ops;
}

} // namespace

int RunFatLayer(int argc, char **argv) {
    if (argc < 4 || argc > 6) {
        std::fprintf(stderr, "usage: %s UNDER SPOOL FOLDER [MOUNT-OPTIONS [DRIVER-DEVICE]]\n",
                     argc > 0 ? argv[0] : "fat-layer");
        return 2;
    }
    Files files(argv[1], argv[2]);
    std::string options = "fsname=tellvane-fat,max_threads=16,max_read=" + std::to_string(TransferLimit);
    if (argc >= 5)
        options.append(",").append(argv[4]);
    if (argc == 6)
        DriverDevice = argv[5];
    char *args[] = {argv[0], const_cast<char *>("-f"), const_cast<char *>("-o"), options.data(), argv[3], nullptr};
    fuse_operations ops = Operations();
    return fuse_main(5, args, &ops, &files);
}

} // namespace tvhost
