// The files and folders of a mounted FAT volume, as the FUSE glue asks for them: nodes by
// inode number, each folder read once into memory with its names in a hash table (a lookup
// or a new name costs the same in a folder of ten entries or of sixty thousand), files read
// and written at any offset through their cluster chains. Every call takes the tree's lock;
// each returns 0 or -errno.
#pragma once

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fat_volume.h"

namespace tvfat {

struct Node {
    uint64_t Ino = 0;
    Node *Parent = nullptr;
    bool Folder = false;
    uint8_t Short[32] = {}; // the short entry as stored (the root has none)
    uint32_t Slot = 0;      // the short entry's slot in the parent, and the slots of the name
    uint32_t Slots = 0;
    std::u16string Name, Key; // Key: the name folded
    std::vector<uint32_t> Chain;
    bool ChainRead = false;
    uint64_t Lookups = 0;
    uint32_t Opens = 0;
    bool Removed = false;
    // A folder's contents, read at its first use.
    bool Loaded = false;
    std::vector<uint8_t> Raw;
    uint32_t End = 0; // slots from here on are free
    std::unordered_map<std::u16string, Node *> Children;
    std::map<uint32_t, Node *> BySlot;
    std::unordered_map<std::string, Node *> ShortOwners; // 11-byte names; null: ".", ".." or the label
    std::map<uint32_t, uint32_t> FreeRuns;               // free slots before End: first, count
};

struct Owner {
    uid_t Uid = 0;
    gid_t Gid = 0;
    mode_t Umask = 022;
};

class Tree {
public:
    static constexpr uint64_t RootIno = 1;

    bool Mount(const std::string &device, bool readOnly, const Owner &owner, std::string *problem);

    // A found name counts one lookup of its node, as the kernel counts them.
    int Lookup(uint64_t parent, const std::string &name, struct stat *out);
    void Forget(uint64_t ino, uint64_t count);
    int GetAttr(uint64_t ino, struct stat *out);
    // Each change that is asked for is applied (nullptr: left alone); out gets the result.
    int SetAttr(uint64_t ino, const mode_t *mode, const uid_t *uid, const gid_t *gid, const off_t *size,
                const timespec *access, const timespec *modified, struct stat *out);
    int Create(uint64_t parent, const std::string &name, bool folder, struct stat *out);
    int Remove(uint64_t parent, const std::string &name, bool folder);
    int Rename(uint64_t from, const std::string &name, uint64_t to, const std::string &newName, unsigned flags);
    int Open(uint64_t ino, bool folder);
    void Release(uint64_t ino);
    // Bytes read (0 at or past the end) or -errno.
    ssize_t Read(uint64_t ino, uint64_t offset, size_t bytes, uint8_t *buffer);
    ssize_t Write(uint64_t ino, uint64_t offset, size_t bytes, const uint8_t *data);
    // Calls add(name, stat, next offset) from offset on until it returns false.
    using AddEntry = std::function<bool(const std::string &, const struct stat &, off_t)>;
    int List(uint64_t ino, off_t offset, const AddEntry &add);
    // A file's changes reach the device (sync: and the device's cache).
    int SyncFile(uint64_t ino, bool sync);
    // The whole volume written as an unmount leaves it, still mounted.
    int Flush();
    void StatFs(struct statvfs *out);

private:
    Node *Find(uint64_t ino);
    int LoadFolder(Node *folder);
    int ChainOf(Node *node);
    void Describe(const Node *node, struct stat *out) const;
    Node *Child(Node *folder, const std::u16string &name);
    uint64_t DeviceOffset(Node *folder, uint64_t byte);
    int WriteSlots(Node *folder, uint32_t first, uint32_t count);
    int ReserveSlots(Node *folder, uint32_t count, uint32_t *first);
    void FreeSlots(Node *folder, uint32_t first, uint32_t count);
    // The entries (long-name ones, then the short one copied from shortEntry) for name in folder.
    std::vector<uint8_t> EntriesFor(Node *folder, const std::u16string &name, const uint8_t *shortEntry,
                                    const Node *mayReuse1, const Node *mayReuse2);
    int Place(Node *folder, Node *node, const std::u16string &name, const std::vector<uint8_t> &entries,
              uint32_t first);
    void Unlink(Node *node);
    void Discard(Node *node);
    int WriteEntry(Node *node);
    int SetSize(Node *node, uint64_t size);
    int Change(); // before a change: the volume marked in use
    uint64_t NewIno(std::unique_ptr<Node> node);
    void Touched(Node *node); // modified now
    int FlushLocked();

    std::mutex Lock;
    Volume Disk;
    Owner Who;
    uint64_t NextIno = 2;
    std::unordered_map<uint64_t, std::unique_ptr<Node>> Nodes;
    std::unordered_set<Node *> Changed; // entries to write (times only) at the next sync
};

} // namespace tvfat
