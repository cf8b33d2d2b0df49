// Files and folders of a mounted FAT volume.
#include "fat_tree.h"

#include <fcntl.h>
#include <linux/fs.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "fat_bytes.h"
#include "fat_entries.h"
#include "platform_text/utf.h"

namespace tvfat {
namespace {

constexpr uint32_t MaxFolderSlots = 65536; // a folder's entries are counted in 16 bits
// A file's size lives in a 32-bit field at byte 28 of its entry, so SetSize and Write refuse with
// EFBIG what that field could not hold.
constexpr uint64_t MaxFileBytes = 0xFFFFFFFFull;

// The key is the raw 11 bytes of the name field with its padding spaces. The length is given, so a
// zero byte does not cut it short.
std::string ShortKey(const uint8_t *entry) {
    return std::string(reinterpret_cast<const char *>(entry), 11);
}

// Packs local time into FAT's two 16-bit fields. 13:45:31 becomes 13<<11 | 45<<5 | 15 = 28079 and
// reads back as 13:45:30, since seconds are kept in steps of two. A null timeField stores the date
// alone, as the access date needs.
void PutTime(time_t when, uint8_t *timeField, uint8_t *dateField) {
    tm local{};
    localtime_r(&when, &local);
    // The year has seven bits counted from 1980, so 1980 + 127 = 2107 is the last that fits.
    // Without the clamp a year outside would spill into other bits or wrap.
    int year = std::clamp(local.tm_year + 1900, 1980, 2107);
    if (timeField != nullptr)
        Put16(timeField, (uint32_t)(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2));
    Put16(dateField, (uint32_t)((year - 1980) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday));
}

time_t GetTime(const uint8_t *timeField, const uint8_t *dateField) {
    uint32_t date = Le16(dateField), time = timeField != nullptr ? Le16(timeField) : 0;
    // A zero date field means no date was stored, and it gives time 0 instead of a decoded month
    // of -1.
    if (date == 0)
        return 0;
    tm local{};
    local.tm_year = (int)(date >> 9) + 80;
    local.tm_mon = (int)((date >> 5) & 15) - 1;
    local.tm_mday = (int)(date & 31);
    local.tm_hour = (int)(time >> 11);
    local.tm_min = (int)((time >> 5) & 63);
    local.tm_sec = (int)(time & 31) * 2;
    // The fields read as universal time, less the zone's offset then (mktime would look at
    // the zone's file again at every call: several times for each file listed or copied).
    time_t universal = timegm(&local);
    tm zone{};
    localtime_r(&universal, &zone);
    time_t when = universal - zone.tm_gmtoff;
    // Take a zone that goes from +1 to +2 hours at 01:00 universal. A stored 01:30 of that day
    // first picks offset +2 and gives 23:30 of the day before. The offset there is still +1, so
    // the second pass gives 00:30, which is the right instant.
    if (localtime_r(&when, &zone) != nullptr && universal - zone.tm_gmtoff != when)
        when = universal - zone.tm_gmtoff; // the offset changed in between (summer time)
    return when;
}

// The cluster number is split over two fields of the entry: 0x00012345 puts 0x0001 at byte 20 and
// 0x2345 at byte 26.
void SetFirst(uint8_t *entry, uint32_t cluster) {
    Put16(entry + 20, cluster >> 16);
    Put16(entry + 26, cluster & 0xFFFF);
}

bool ToName(const std::string &text, std::u16string *name) {
    return tvplatform::Utf8ToUtf16(text, *name);
}

// Walks the bytes [offset, offset + bytes) of a file as runs of clusters that lie one after
// another on the device: step(device offset, bytes done so far, run length) for each run. The
// first step that fails ends the walk with its error.
template <typename Step>
int ForEachRun(const Geometry &g, const std::vector<uint32_t> &chain, uint64_t offset, size_t bytes, Step step) {
    // The chain must cover offset + bytes. With 4096-byte clusters, chain {5, 6, 9}, offset 1000
    // and 10000 bytes, the first run takes 3096 bytes of cluster 5 and grows by cluster 6 to 7192.
    // Cluster 9 is not adjacent, so a second run takes the remaining 2808.
    for (size_t done = 0; done < bytes;) {
        uint64_t at = offset + done;
        size_t index = (size_t)(at / g.ClusterSize);
        size_t run = std::min<size_t>(bytes - done, g.ClusterSize - at % g.ClusterSize);
        // The test on bytes comes first: it holds only while more of the range follows, so
        // chain[index + 1] exists when it is read.
        while (done + run < bytes && chain[index + 1] == chain[index] + 1) {
            index++;
            run = std::min<size_t>(bytes - done, run + g.ClusterSize);
        }
        // The start comes from at, not from index, because index has moved on to the run's last
        // cluster.
        if (int failed = step(g.ClusterOffset(chain[at / g.ClusterSize]) + at % g.ClusterSize, done, run); failed != 0)
            return failed;
        done += run;
    }
    return 0;
}

} // namespace

bool Tree::Mount(const std::string &device, bool readOnly, const Owner &owner, std::string *problem) {
    if (!Disk.Open(device, readOnly, problem))
        return false;
    Who = owner;
    // The root has no entry in a parent folder, so its node is made by hand. On FAT32 its first
    // cluster goes into Short, where ChainOf looks for it as for other nodes. On the other FAT
    // types the root is a fixed area and needs none.
    auto root = std::make_unique<Node>();
    root->Folder = true;
    root->Ino = RootIno;
    root->Lookups = 1;
    if (Disk.Geo().FatBits == 32)
        SetFirst(root->Short, Disk.Geo().RootCluster);
    Node *raw = root.get();
    Nodes[RootIno] = std::move(root);
    if (int loaded = LoadFolder(raw); loaded != 0) {
        *problem = device + ": cannot read the root folder: " + std::strerror(-loaded);
        return false;
    }
    return true;
}

// The pointer stays good only while Lock is held, since Forget, Release, Remove and Rename can
// erase nodes. Null means the number is not known.
Node *Tree::Find(uint64_t ino) {
    auto found = Nodes.find(ino);
    return found == Nodes.end() ? nullptr : found->second.get();
}

// Nodes owns the node from here on; the maps in its folder hold plain pointers to it. Numbers
// count upwards, so the number of an erased node is not given to another file.
uint64_t Tree::NewIno(std::unique_ptr<Node> node) {
    uint64_t ino = NextIno++;
    node->Ino = ino;
    Nodes[ino] = std::move(node);
    return ino;
}

// Reads the cluster chain at first need and keeps it. A first cluster of 0 stands for an empty
// file and leaves the chain empty. After a failure ChainRead stays false, so the next call tries
// again.
int Tree::ChainOf(Node *node) {
    if (node->ChainRead)
        return 0;
    const Geometry &g = Disk.Geo();
    // The high half at byte 20 counts only on FAT32; on the smaller types it is left out of the
    // cluster number.
    uint32_t first = Le16(node->Short + 26) | (g.FatBits == 32 ? Le16(node->Short + 20) << 16 : 0);
    if (node->Ino == RootIno && g.FatBits != 32) {
        node->ChainRead = true; // the fixed root has no chain
        return 0;
    }
    if (first != 0 && !Disk.Chain(first, &node->Chain))
        return -EIO;
    node->ChainRead = true;
    return 0;
}

// Turns a byte position in a folder into a device position. The byte must lie inside the folder,
// and the result holds only up to the end of its cluster, as the next one may lie elsewhere.
uint64_t Tree::DeviceOffset(Node *folder, uint64_t byte) {
    const Geometry &g = Disk.Geo();
    if (folder->Ino == RootIno && g.FatBits != 32)
        return g.RootOffset + byte;
    return g.ClusterOffset(folder->Chain[byte / g.ClusterSize]) + byte % g.ClusterSize;
}

// Reads a folder once and builds what the other methods work from: Raw, a copy of its slots as on
// the device; Children by folded name; BySlot for listing; ShortOwners for the short names taken;
// and FreeRuns with End for placing new entries. Loaded is set last, so a failed read is tried
// again.
int Tree::LoadFolder(Node *folder) {
    if (folder->Loaded)
        return 0;
    const Geometry &g = Disk.Geo();
    if (int chained = ChainOf(folder); chained != 0)
        return chained;
    bool fixedRoot = folder->Ino == RootIno && g.FatBits != 32;
    uint64_t bytes = fixedRoot ? (uint64_t)g.RootEntries * 32 : (uint64_t)folder->Chain.size() * g.ClusterSize;
    if (bytes / 32 > MaxFolderSlots && !fixedRoot)
        bytes = (uint64_t)MaxFolderSlots * 32; // beyond it nothing is a folder's
    folder->Raw.assign(bytes, 0);
    for (uint64_t at = 0; at < bytes;) {
        // Consecutive clusters are read at once.
        uint64_t run = fixedRoot ? bytes : g.ClusterSize;
        while (!fixedRoot && at + run < bytes &&
               folder->Chain[(at + run) / g.ClusterSize] == folder->Chain[(at + run) / g.ClusterSize - 1] + 1)
            run += g.ClusterSize;
        if (int read = Disk.Read(DeviceOffset(folder, at), folder->Raw.data() + at, run); read != 0)
            return read;
        at += run;
    }
    uint32_t slots = (uint32_t)(bytes / 32);
    uint32_t end = 0;
    std::vector<Entry> entries = ParseFolder(folder->Raw.data(), slots, g.FatBits == 32, &end);
    std::vector<bool> used(slots, false);
    for (Entry &entry : entries) {
        // Slot is the last slot of an entry, the short one, and Slots counts the long-name slots
        // before it too. Slot 7 with 3 slots covers 5, 6 and 7.
        for (uint32_t s = entry.Slot + 1 - entry.Slots; s <= entry.Slot; s++)
            used[s] = true;
        std::string shortKey = ShortKey(entry.Short);
        if (!entry.Shown) {
            // An entry that is not shown still holds its short name. The null owner marks the name
            // as taken with no node that could give it up, so EntriesFor will not use it again.
            folder->ShortOwners.emplace(shortKey, nullptr);
            continue;
        }
        std::u16string key = Fold(entry.Name);
        if (folder->Children.count(key) != 0) {
            folder->ShortOwners.emplace(shortKey, nullptr); // a second of one name stays unlisted
            continue;
        }
        auto node = std::make_unique<Node>();
        node->Parent = folder;
        // The child gets a node and number now, but its own chain or contents are read only when
        // they are needed.
        node->Folder = (entry.Attr() & AttrFolder) != 0;
        std::memcpy(node->Short, entry.Short, 32);
        node->Slot = entry.Slot;
        node->Slots = entry.Slots;
        node->Name = entry.Name;
        node->Key = key;
        Node *raw = node.get();
        NewIno(std::move(node));
        folder->Children[key] = raw;
        folder->BySlot[raw->Slot] = raw;
        folder->ShortOwners[shortKey] = raw;
    }
    // What follows the end mark is free whatever it holds: cleared, so that a slot taken there
    // is followed by an end mark.
    std::fill(folder->Raw.begin() + (size_t)end * 32, folder->Raw.end(), 0);
    folder->End = end;
    // The unused gaps below the end mark become free runs. With end 6 and slots 0, 1 and 4 used,
    // FreeRuns gets 2 with length 2 and 5 with length 1.
    for (uint32_t s = 0; s < end;) {
        if (used[s]) {
            s++;
            continue;
        }
        uint32_t start = s;
        while (s < end && !used[s])
            s++;
        folder->FreeRuns[start] = s - start;
    }
    folder->Loaded = true;
    return 0;
}

// Fills the attributes from what is in memory and reads nothing from the device, so a folder's
// size and a file's blocks depend on what has been loaded.
void Tree::Describe(const Node *node, struct stat *out) const {
    const Geometry &g = Disk.Geo();
    *out = {};
    out->st_ino = node->Ino;
    // The root's Short is no real entry, so its attribute byte is not consulted.
    uint8_t attr = node->Ino == RootIno ? AttrFolder : node->Short[11];
    mode_t mode = 0777 & ~Who.Umask;
    // The read-only attribute takes the write bits from files only. A folder keeps them whatever
    // its entry says.
    if ((attr & AttrReadOnly) != 0 && !node->Folder)
        mode &= ~0222;
    out->st_mode = (node->Folder ? S_IFDIR : S_IFREG) | mode;
    out->st_nlink = node->Removed ? 0 : node->Folder ? 2 : 1;
    out->st_uid = Who.Uid;
    out->st_gid = Who.Gid;
    // The size of a folder comes from its loaded slots, or one cluster before that; the size field
    // of its entry is not used.
    out->st_size = node->Folder ? (off_t)(node->Raw.size() != 0 ? node->Raw.size() : g.ClusterSize)
                                : (off_t)Le32(node->Short + 28);
    out->st_blksize = std::max<uint32_t>(g.ClusterSize, 4096);
    out->st_blocks = (blkcnt_t)((uint64_t)node->Chain.size() * g.ClusterSize / 512);
    // While the chain is unread the blocks are worked out from the size: 5000 bytes in 4096-byte
    // clusters take 2 clusters, which is 16 blocks of 512.
    if (!node->ChainRead && !node->Folder)
        out->st_blocks = (blkcnt_t)((out->st_size + g.ClusterSize - 1) / g.ClusterSize * g.ClusterSize / 512);
    if (node->Ino != RootIno) {
        out->st_mtim.tv_sec = GetTime(node->Short + 22, node->Short + 24);
        out->st_ctim = out->st_mtim;
        // The access field holds a date with no time, so it reads as midnight local time.
        out->st_atim.tv_sec = GetTime(nullptr, node->Short + 18);
    }
}

// The name is folded as the keys of Children are, so names that differ only in case find the same
// node. The folder must have been loaded, or nothing is found.
Node *Tree::Child(Node *folder, const std::u16string &name) {
    auto found = folder->Children.find(Fold(name));
    return found == folder->Children.end() ? nullptr : found->second;
}

// Each operation that alters the volume calls this after its checks and before its first change,
// so an error here ends it with the files as they were.
int Tree::Change() {
    return Disk.MarkInUse();
}

// Changes the entry in memory only. The caller has to write it or put the node into Changed, or
// the new times are lost.
void Tree::Touched(Node *node) {
    time_t now = time(nullptr);
    PutTime(now, node->Short + 22, node->Short + 24);
    PutTime(now, nullptr, node->Short + 18);
    node->Short[11] |= node->Folder ? 0 : AttrArchive;
}

int Tree::Lookup(uint64_t parentIno, const std::string &text, struct stat *out) {
    std::lock_guard guard(Lock);
    Node *parent = Find(parentIno);
    std::u16string name;
    if (parent == nullptr || !parent->Folder)
        return -ENOTDIR;
    // A name that does not convert to UTF-16 cannot be in a folder, so it is simply not found.
    if (!ToName(text, &name))
        return -ENOENT;
    if (int loaded = LoadFolder(parent); loaded != 0)
        return loaded;
    Node *node = Child(parent, name);
    if (node == nullptr)
        return -ENOENT;
    // Counts a reference the kernel now holds. Forget takes it back, and until then a removed node
    // keeps its number.
    node->Lookups++;
    Describe(node, out);
    return 0;
}

void Tree::Forget(uint64_t ino, uint64_t count) {
    std::lock_guard guard(Lock);
    Node *node = Find(ino);
    if (node == nullptr || ino == RootIno)
        return;
    // The count is unsigned: taking off more than is there would wrap to a huge number and keep
    // the node for good.
    node->Lookups -= std::min(node->Lookups, count);
    // Only removed nodes are erased. One still in its folder stays, since Children and BySlot of
    // the parent point at it.
    if (node->Removed && node->Lookups == 0 && node->Opens == 0)
        Nodes.erase(ino);
}

int Tree::GetAttr(uint64_t ino, struct stat *out) {
    std::lock_guard guard(Lock);
    Node *node = Find(ino);
    if (node == nullptr)
        return -ENOENT;
    // Loading first lets Describe give the folder's size from Raw. The attributes are returned
    // even when loading fails.
    if (node->Folder && !node->Removed)
        LoadFolder(node);
    Describe(node, out);
    return 0;
}

int Tree::WriteEntry(Node *node) {
    // Taken out before the write and whatever its result, which is what lets the loop in
    // FlushLocked come to an end.
    Changed.erase(node);
    // A removed node's slot may already belong to another file, and the root has no slot at all,
    // so neither is written.
    if (node->Removed || node->Parent == nullptr)
        return 0;
    Node *folder = node->Parent;
    // WriteSlots writes from Raw, so the entry has to be copied there first.
    std::memcpy(&folder->Raw[(size_t)node->Slot * 32], node->Short, 32);
    return WriteSlots(folder, node->Slot, 1);
}

// Writes the whole sectors that hold the given slots. With 512-byte sectors, slots 15 and 16 are
// bytes 480 to 543, which widen to 0 to 1023, two sectors. Each sector gets its own device offset
// because a folder's clusters need not be adjacent.
int Tree::WriteSlots(Node *folder, uint32_t first, uint32_t count) {
    const Geometry &g = Disk.Geo();
    uint64_t from = (uint64_t)first * 32 / g.SectorSize * g.SectorSize;
    uint64_t to = std::min<uint64_t>(((uint64_t)(first + count) * 32 + g.SectorSize - 1) / g.SectorSize * g.SectorSize,
                                     folder->Raw.size());
    for (uint64_t at = from; at < to; at += g.SectorSize)
        if (int written = Disk.Write(DeviceOffset(folder, at), &folder->Raw[at], g.SectorSize); written != 0)
            return written;
    return 0;
}

// Finds room for count slots in a row: the first free run long enough, else the end of the folder,
// which grows by clusters as needed. Only the bookkeeping changes here; Place fills the slots.
int Tree::ReserveSlots(Node *folder, uint32_t count, uint32_t *first) {
    for (auto &[start, length] : folder->FreeRuns) {
        if (length < count)
            continue;
        *first = start;
        // Both values are worked out before the erase, as start and length refer into the element
        // that goes away.
        uint32_t rest = length - count, restStart = start + count;
        folder->FreeRuns.erase(start);
        if (rest > 0)
            folder->FreeRuns[restStart] = rest;
        return 0;
    }
    const Geometry &g = Disk.Geo();
    uint32_t slots = (uint32_t)(folder->Raw.size() / 32);
    // The end mark after the new entries stays inside the folder, or the folder ends with them.
    while (folder->End + count > slots) {
        if (folder->Ino == RootIno && g.FatBits != 32)
            return -ENOSPC; // the fixed root is full
        if (slots + g.ClusterSize / 32 > MaxFolderSlots)
            return -ENOSPC;
        // Growing a copy keeps folder->Chain in step with Raw if a step fails; the two are
        // extended together once the cluster is ready.
        std::vector<uint32_t> chain = folder->Chain;
        if (int grown = Disk.Grow(&chain, 1); grown != 0)
            return grown;
        // WriteSlots later writes only the sectors it touches, so the rest of the new cluster must
        // already be zero on the device. Otherwise its old contents could be taken for entries.
        if (int zeroed = Disk.Zero(g.ClusterOffset(chain.back()), g.ClusterSize); zeroed != 0) {
            Disk.Shrink(&chain, folder->Chain.size());
            return zeroed;
        }
        folder->Chain = std::move(chain);
        folder->Raw.resize(folder->Raw.size() + g.ClusterSize, 0);
        slots = (uint32_t)(folder->Raw.size() / 32);
    }
    *first = folder->End;
    folder->End += count;
    return 0;
}

// Marks the slots free in Raw and joins them with the free runs on both sides. With runs 4 (length
// 2) and 8 (length 3), freeing slots 6 and 7 first gives length 5 and then one run at 4 with
// length 7. Unjoined, long names would not find the room. The caller writes the slots.
void Tree::FreeSlots(Node *folder, uint32_t first, uint32_t count) {
    for (uint32_t s = first; s < first + count; s++)
        folder->Raw[(size_t)s * 32] = FreeMark;
    uint32_t start = first, length = count;
    auto after = folder->FreeRuns.find(first + count);
    if (after != folder->FreeRuns.end()) {
        length += after->second;
        folder->FreeRuns.erase(after);
    }
    auto before = folder->FreeRuns.lower_bound(first);
    if (before != folder->FreeRuns.begin() && (--before)->first + before->second == first) {
        start = before->first;
        length += before->second;
        folder->FreeRuns.erase(before);
    }
    folder->FreeRuns[start] = length;
}

// Builds the slots for a name: long-name slots if needed, then the short entry last. Attributes,
// times, first cluster and size are carried over from shortEntry. Nothing in the folder changes
// yet.
std::vector<uint8_t> Tree::EntriesFor(Node *folder, const std::u16string &name, const uint8_t *shortEntry,
                                      const Node *mayReuse1, const Node *mayReuse2) {
    // A short name is free if nobody has it, or if its owner is one of the two nodes given. Rename
    // passes the node it moves and the one it replaces, whose entries are gone before the new one
    // is placed. A null owner does not match an absent node.
    auto free = [&](const uint8_t *candidate) {
        auto owner = folder->ShortOwners.find(ShortKey(candidate));
        return owner == folder->ShortOwners.end() ||
               (owner->second != nullptr && (owner->second == mayReuse1 || owner->second == mayReuse2));
    };
    std::vector<uint8_t> entries;
    uint8_t shortName[11];
    uint8_t caseBits = 0;
    if (FitsShort(name, shortName, &caseBits) && free(shortName)) {
        entries.assign(shortEntry, shortEntry + 32);
        std::memcpy(entries.data(), shortName, 11);
        // A name that fits the short form takes a single slot, and the two case bits keep the case
        // of its base and extension.
        entries[12] = (uint8_t)((entries[12] & ~(LowerBase | LowerExt)) | caseBits);
        return entries;
    }
    // The alias must be settled before the long slots are built, because LongSlots takes it as
    // input.
    for (unsigned n = 1;; n++) {
        ShortAlias(name, n, shortName);
        if (free(shortName))
            break;
    }
    entries = LongSlots(name, shortName);
    entries.insert(entries.end(), shortEntry, shortEntry + 32);
    std::memcpy(entries.data() + entries.size() - 32, shortName, 11);
    // Here the long name carries the case, so case bits left from an earlier short form are
    // cleared.
    entries[entries.size() - 32 + 12] &= (uint8_t) ~(LowerBase | LowerExt);
    return entries;
}

// Puts a node into slots that ReserveSlots handed out and enters it in the folder's maps. Three
// slots from first = 10 give Slot 12 and Slots 3. A node that had another place must be unlinked
// before, since Key, Slot and Short are overwritten here.
int Tree::Place(Node *folder, Node *node, const std::u16string &name, const std::vector<uint8_t> &entries,
                uint32_t first) {
    uint32_t count = (uint32_t)(entries.size() / 32);
    std::memcpy(&folder->Raw[(size_t)first * 32], entries.data(), entries.size());
    node->Parent = folder;
    node->Slot = first + count - 1;
    node->Slots = count;
    node->Name = name;
    node->Key = Fold(name);
    std::memcpy(node->Short, entries.data() + entries.size() - 32, 32);
    folder->Children[node->Key] = node;
    folder->BySlot[node->Slot] = node;
    folder->ShortOwners[ShortKey(node->Short)] = node;
    // The slot after new entries at the end holds the end mark: its sector is written too.
    uint32_t through = first + count < folder->Raw.size() / 32 ? count + 1 : count;
    return WriteSlots(folder, first, through);
}

// Takes the entry out of its folder, in the maps and on the device, using the node's present Key,
// Slot and Short. The node itself lives on: Rename places it again, while Remove hands it to
// Discard.
void Tree::Unlink(Node *node) {
    Node *folder = node->Parent;
    folder->Children.erase(node->Key);
    folder->BySlot.erase(node->Slot);
    folder->ShortOwners.erase(ShortKey(node->Short));
    FreeSlots(folder, node->Slot + 1 - node->Slots, node->Slots);
    WriteSlots(folder, node->Slot + 1 - node->Slots, node->Slots);
}

// A node gone from its folder: its clusters go once nothing has it open.
void Tree::Discard(Node *node) {
    node->Removed = true;
    Changed.erase(node);
    // An open file keeps its clusters so that it can still be read and written; Release frees them
    // at the last close.
    if (node->Opens == 0 && ChainOf(node) == 0)
        Disk.Shrink(&node->Chain, 0);
    if (node->Folder) {
        node->Children.clear();
        node->BySlot.clear();
    }
    // The node may be destroyed here, so the caller must not use its pointer afterwards.
    if (node->Lookups == 0 && node->Opens == 0)
        Nodes.erase(node->Ino);
}

int Tree::Create(uint64_t parentIno, const std::string &text, bool folder, struct stat *out) {
    std::lock_guard guard(Lock);
    Node *parent = Find(parentIno);
    std::u16string name;
    if (parent == nullptr || !parent->Folder || parent->Removed)
        return -ENOENT;
    // The converted name tells the two errors apart: too many units gives ENAMETOOLONG, anything
    // else that is not valid gives EINVAL.
    if (!ToName(text, &name) || !ValidName(name))
        return name.size() > MaxNameUnits ? -ENAMETOOLONG : -EINVAL;
    if (int loaded = LoadFolder(parent); loaded != 0)
        return loaded;
    if (Child(parent, name) != nullptr)
        return -EEXIST;
    if (int changing = Change(); changing != 0)
        return changing;
    const Geometry &g = Disk.Geo();
    auto node = std::make_unique<Node>();
    node->Folder = folder;
    node->ChainRead = true;
    uint8_t *e = node->Short;
    // The name is only blank filler for now. EntriesFor puts the real one into its copy of the
    // entry, and Place copies that back into Short.
    std::memset(e, ' ', 11);
    e[11] = folder ? AttrFolder : AttrArchive;
    time_t now = time(nullptr);
    PutTime(now, e + 14, e + 16);
    Touched(node.get());
    if (folder) {
        // A new folder needs a cluster at once for its "." and ".." entries, while a new file has
        // none until something is written to it.
        if (int grown = Disk.Grow(&node->Chain, 1); grown != 0)
            return grown;
        SetFirst(e, node->Chain[0]);
        // The whole cluster is written, so that the zeros after the two entries act as the end
        // mark.
        std::vector<uint8_t> cluster(g.ClusterSize, 0);
        std::memcpy(&cluster[0], e, 32);
        std::memcpy(&cluster[0], ".          ", 11);
        std::memcpy(&cluster[32], e, 32);
        std::memcpy(&cluster[32], "..         ", 11);
        // The ".." entry names the parent's first cluster, with 0 standing for the root, even on
        // FAT32 where the root has a cluster number.
        SetFirst(&cluster[32], parentIno == RootIno ? 0 : Le16(parent->Short + 26) | Le16(parent->Short + 20) << 16);
        if (int written = Disk.Write(g.ClusterOffset(node->Chain[0]), cluster.data(), cluster.size()); written != 0) {
            Disk.Shrink(&node->Chain, 0);
            return written;
        }
        // What was just written serves as the loaded folder, which saves reading it back. End is
        // 2, after "." and "..", whose short names are then entered as taken.
        node->Raw = std::move(cluster);
        node->End = 2;
        node->Loaded = true;
        node->ShortOwners.emplace(ShortKey(node->Raw.data()), nullptr);
        node->ShortOwners.emplace(ShortKey(node->Raw.data() + 32), nullptr);
    }
    std::vector<uint8_t> entries = EntriesFor(parent, name, e, nullptr, nullptr);
    uint32_t first = 0;
    // Room is reserved before the node gets a number, so a full folder leaves no trace in Nodes,
    // and the cluster of a new folder is given back.
    if (int reserved = ReserveSlots(parent, (uint32_t)(entries.size() / 32), &first); reserved != 0) {
        Disk.Shrink(&node->Chain, 0);
        Disk.Commit();
        return reserved;
    }
    Node *raw = node.get();
    NewIno(std::move(node));
    int placed = Place(parent, raw, name, entries, first);
    int committed = Disk.Commit();
    raw->Lookups++;
    Describe(raw, out);
    return placed != 0 ? placed : committed;
}

int Tree::Remove(uint64_t parentIno, const std::string &text, bool folder) {
    std::lock_guard guard(Lock);
    Node *parent = Find(parentIno);
    std::u16string name;
    if (parent == nullptr || !parent->Folder || !ToName(text, &name))
        return -ENOENT;
    if (int loaded = LoadFolder(parent); loaded != 0)
        return loaded;
    Node *node = Child(parent, name);
    if (node == nullptr)
        return -ENOENT;
    if (node->Folder != folder)
        return folder ? -ENOTDIR : -EISDIR;
    if (folder) {
        // Whether the folder is empty can only be told from Children, which loading fills.
        if (int loaded = LoadFolder(node); loaded != 0)
            return loaded;
        if (!node->Children.empty())
            return -ENOTEMPTY;
    }
    if (int changing = Change(); changing != 0)
        return changing;
    Unlink(node);
    Discard(node);
    return Disk.Commit();
}

// Moves an entry by writing a new one and freeing the old. The node keeps its number, chain and
// open count, so open files go on working under the new name. An existing target is replaced if it
// is of the same kind and, for a folder, empty.
int Tree::Rename(uint64_t fromIno, const std::string &text, uint64_t toIno, const std::string &newText,
                 unsigned flags) {
    std::lock_guard guard(Lock);
    Node *from = Find(fromIno), *to = Find(toIno);
    std::u16string name, newName;
    if (from == nullptr || to == nullptr || !from->Folder || !to->Folder || to->Removed || !ToName(text, &name))
        return -ENOENT;
    // RENAME_NOREPLACE is the one flag served; others, such as an exchange of two names, are
    // refused.
    if ((flags & ~RENAME_NOREPLACE) != 0)
        return -EINVAL;
    if (!ToName(newText, &newName) || !ValidName(newName))
        return newName.size() > MaxNameUnits ? -ENAMETOOLONG : -EINVAL;
    if (int loaded = LoadFolder(from); loaded != 0)
        return loaded;
    if (int loaded = LoadFolder(to); loaded != 0)
        return loaded;
    Node *node = Child(from, name);
    if (node == nullptr)
        return -ENOENT;
    Node *target = Child(to, newName);
    if (target == node)
        target = nullptr; // the same entry under another case
    if (target != nullptr) {
        if ((flags & RENAME_NOREPLACE) != 0)
            return -EEXIST;
        if (node->Folder && !target->Folder)
            return -ENOTDIR;
        if (!node->Folder && target->Folder)
            return -EISDIR;
        if (target->Folder) {
            if (int loaded = LoadFolder(target); loaded != 0)
                return loaded;
            if (!target->Children.empty())
                return -ENOTEMPTY;
        }
    }
    // Climbs from the new parent to the root. Moving A into A/B meets B and then A itself, which
    // would cut the folder off from the tree.
    for (Node *up = to; node->Folder && up != nullptr; up = up->Parent)
        if (up == node)
            return -EINVAL; // a folder into itself
    if (int changing = Change(); changing != 0)
        return changing;
    // Room for the new name first: a failure leaves both names as they were.
    std::vector<uint8_t> entries = EntriesFor(to, newName, node->Short, node, target);
    uint32_t first = 0;
    if (int reserved = ReserveSlots(to, (uint32_t)(entries.size() / 32), &first); reserved != 0)
        return reserved;
    if (target != nullptr) {
        Unlink(target);
        Discard(target);
    }
    // Must come before Place: it needs the node's old Key and Slot, which Place overwrites. When
    // only the case changes, both names share one key, and the other order would remove the new
    // entry from Children.
    Unlink(node);
    int result = Place(to, node, newName, entries, first);
    // Slot 1 of a folder holds its "..", so at least 64 bytes must be loaded. Within the same
    // parent nothing about it changes.
    if (node->Folder && from != to && LoadFolder(node) == 0 && node->Raw.size() >= 64) {
        // Its ".." names the new parent (0 for the root).
        SetFirst(&node->Raw[32], to->Ino == RootIno ? 0 : Le16(to->Short + 26) | Le16(to->Short + 20) << 16);
        if (int written = WriteSlots(node, 1, 1); written != 0 && result == 0)
            result = written;
    }
    int committed = Disk.Commit();
    return result != 0 ? result : committed;
}

int Tree::Open(uint64_t ino, bool folder) {
    std::lock_guard guard(Lock);
    Node *node = Find(ino);
    if (node == nullptr)
        return -ENOENT;
    if (node->Folder != folder)
        return folder ? -ENOTDIR : -EISDIR;
    if (int chained = folder ? LoadFolder(node) : ChainOf(node); chained != 0 && !node->Removed)
        return chained;
    // The count keeps a removed node and its clusters in place until Release brings it back to 0.
    node->Opens++;
    return 0;
}

void Tree::Release(uint64_t ino) {
    std::lock_guard guard(Lock);
    Node *node = Find(ino);
    if (node == nullptr || node->Opens == 0)
        return;
    // Times put off by Write are written at the last close. For a removed node this only takes it
    // out of Changed, which must not keep a pointer to a node erased below.
    if (--node->Opens == 0 && Changed.count(node) != 0)
        WriteEntry(node);
    // The last close of a removed file frees the clusters that Discard left alone. The node goes
    // too, unless the kernel still holds references, in which case Forget erases it.
    if (node->Removed && node->Opens == 0 && ChainOf(node) == 0) {
        Disk.Shrink(&node->Chain, 0);
        Disk.Commit();
        if (node->Lookups == 0)
            Nodes.erase(ino);
    }
}

ssize_t Tree::Read(uint64_t ino, uint64_t offset, size_t bytes, uint8_t *buffer) {
    std::lock_guard guard(Lock);
    Node *node = Find(ino);
    if (node == nullptr)
        return -ENOENT;
    if (int chained = ChainOf(node); chained != 0)
        return chained;
    uint64_t size = Le32(node->Short + 28);
    if (offset >= size)
        return 0;
    // A read across the end is cut to what the file has, and one that starts at or past the end
    // returns 0 bytes.
    bytes = (size_t)std::min<uint64_t>(bytes, size - offset);
    const Geometry &g = Disk.Geo();
    // This is also what ForEachRun relies on: beyond this point the chain covers the whole range.
    if ((offset + bytes + g.ClusterSize - 1) / g.ClusterSize > node->Chain.size())
        return -EIO; // the chain is shorter than the size says
    if (int read = ForEachRun(g, node->Chain, offset, bytes,
                              [&](uint64_t at, size_t done, size_t run) { return Disk.Read(at, buffer + done, run); });
        read != 0)
        return read;
    return (ssize_t)bytes;
}

// Changes chain, first cluster and size in memory and allocates, frees or zeroes clusters. The
// caller still has to write the entry and commit.
int Tree::SetSize(Node *node, uint64_t size) {
    const Geometry &g = Disk.Geo();
    if (size > MaxFileBytes)
        return -EFBIG;
    if (int chained = ChainOf(node); chained != 0)
        return chained;
    uint64_t old = Le32(node->Short + 28);
    // Rounds up to whole clusters: with 4096-byte clusters, 5000 bytes need 2 and size 0 needs
    // none, which frees the whole chain.
    size_t clusters = (size_t)((size + g.ClusterSize - 1) / g.ClusterSize);
    if (clusters > node->Chain.size()) {
        if (int grown = Disk.Grow(&node->Chain, (uint32_t)(clusters - node->Chain.size())); grown != 0)
            return grown;
    } else if (clusters < node->Chain.size()) {
        Disk.Shrink(&node->Chain, clusters);
    }
    // The bytes between the old end and the new are zeros, whatever the clusters held.
    for (uint64_t at = old; at < size;) {
        // Each step stops at a cluster's end, as the next cluster may lie elsewhere. Growing from
        // 5000 to 10000 with 4096-byte clusters zeroes 3192 bytes and then 1808. When the file
        // shrinks the loop does not run.
        uint64_t run = std::min<uint64_t>(size - at, g.ClusterSize - at % g.ClusterSize);
        if (int zeroed = Disk.Zero(g.ClusterOffset(node->Chain[at / g.ClusterSize]) + at % g.ClusterSize, run);
            zeroed != 0)
            return zeroed;
        at += run;
    }
    // An empty file has first cluster 0, which ChainOf reads as no chain.
    SetFirst(node->Short, node->Chain.empty() ? 0 : node->Chain[0]);
    Put32(node->Short + 28, (uint32_t)size);
    return 0;
}

ssize_t Tree::Write(uint64_t ino, uint64_t offset, size_t bytes, const uint8_t *data) {
    std::lock_guard guard(Lock);
    Node *node = Find(ino);
    if (node == nullptr)
        return -ENOENT;
    if (offset + bytes > MaxFileBytes)
        return -EFBIG;
    if (int changing = Change(); changing != 0)
        return changing;
    if (int chained = ChainOf(node); chained != 0)
        return chained;
    const Geometry &g = Disk.Geo();
    uint64_t size = Le32(node->Short + 28);
    bool grows = offset + bytes > size;
    if (grows) {
        // Room for the whole write first: a full volume refuses it and keeps the file.
        uint64_t needed = (offset + bytes + g.ClusterSize - 1) / g.ClusterSize;
        if (needed > node->Chain.size() && needed - node->Chain.size() > Disk.FreeClusters())
            return -ENOSPC;
        // A write that starts past the end leaves a gap, and SetSize fills it with zeros so that
        // old contents of the clusters do not show through.
        if (offset > size)
            if (int sized = SetSize(node, offset); sized != 0)
                return sized;
        size_t clusters = (size_t)needed;
        if (clusters > node->Chain.size())
            if (int grown = Disk.Grow(&node->Chain, (uint32_t)(clusters - node->Chain.size())); grown != 0)
                return grown;
    }
    // Past the file's end, the rest of its last cluster holds nothing.
    uint64_t end = std::max(size, offset + bytes);
    // The device offset where the file's last cluster ends. With 4096-byte clusters and an end at
    // 5000, the second cluster has 3192 spare bytes after the data.
    uint64_t spareEnd = bytes == 0 ? 0 : g.ClusterOffset(node->Chain[(end - 1) / g.ClusterSize]) + g.ClusterSize;
    if (int written = ForEachRun(g, node->Chain, offset, bytes,
                                 [&](uint64_t at, size_t done, size_t run) {
                                     // Only the run that reaches the file's end may use the spare
                                     // room. For the others the limit is the end of the run,
                                     // because file data can follow it.
                                     return Disk.WriteData(at, data + done, run,
                                                           offset + done + run == end ? spareEnd : at + run);
                                 });
        written != 0)
        return written;
    Touched(node);
    // A new size or first cluster is written at once, since without it the added data could not be
    // found. Overwriting changes only times and the archive bit, so that waits in Changed for
    // Release, SyncFile or a flush.
    if (grows) {
        SetFirst(node->Short, node->Chain[0]);
        Put32(node->Short + 28, (uint32_t)(offset + bytes));
        int written = WriteEntry(node);
        int committed = Disk.Commit();
        if (written != 0 || committed != 0)
            return written != 0 ? written : committed;
    } else {
        Changed.insert(node);
    }
    return (ssize_t)bytes;
}

int Tree::SetAttr(uint64_t ino, const mode_t *mode, const uid_t *uid, const gid_t *gid, const off_t *size,
                  const timespec *access, const timespec *modified, struct stat *out) {
    std::lock_guard guard(Lock);
    Node *node = Find(ino);
    if (node == nullptr)
        return -ENOENT;
    // Setting the owner the files are already shown with is accepted and changes nothing.
    if ((uid != nullptr && *uid != Who.Uid) || (gid != nullptr && *gid != Who.Gid))
        return -EPERM; // FAT keeps no owners
    bool entry = mode != nullptr || size != nullptr || access != nullptr || modified != nullptr;
    if (entry && node->Ino == RootIno) {
        Describe(node, out);
        return size != nullptr ? -EISDIR : 0; // the root has no entry to keep times in
    }
    if (entry)
        if (int changing = Change(); changing != 0)
            return changing;
    if (size != nullptr) {
        if (node->Folder)
            return -EISDIR;
        if (int sized = SetSize(node, (uint64_t)*size); sized != 0) {
            // SetSize may have changed the allocation before it failed, so that is committed even
            // though the error is returned.
            Disk.Commit();
            return sized;
        }
        Touched(node);
    }
    if (mode != nullptr && !node->Folder) {
        // FAT has a single read-only bit: it is set when no write bit is left for anyone and
        // cleared when at least one is. The other mode bits are dropped, and a folder's mode is
        // ignored.
        if ((*mode & 0222) == 0)
            node->Short[11] |= AttrReadOnly;
        else
            node->Short[11] &= (uint8_t)~AttrReadOnly;
    }
    if (modified != nullptr)
        PutTime(modified->tv_sec, node->Short + 22, node->Short + 24);
    if (access != nullptr)
        PutTime(access->tv_sec, nullptr, node->Short + 18);
    int result = entry ? WriteEntry(node) : 0;
    int committed = Disk.Commit();
    Describe(node, out);
    return result != 0 ? result : committed;
}

// Each entry is given with the offset to go on from: 1 after ".", 2 after "..", and slot + 3 after
// a child. The entry in slot 4 carries 7, and a call with offset 7 looks from slot 5. A false
// result from add ends the listing, and the kernel asks again from the last offset it took.
int Tree::List(uint64_t ino, off_t offset, const AddEntry &add) {
    std::lock_guard guard(Lock);
    Node *folder = Find(ino);
    if (folder == nullptr || !folder->Folder)
        return -ENOTDIR;
    if (!folder->Removed)
        if (int loaded = LoadFolder(folder); loaded != 0)
            return loaded;
    struct stat facts {};
    if (offset < 1) {
        Describe(folder, &facts);
        if (!add(".", facts, 1))
            return 0;
    }
    if (offset < 2) {
        facts = {};
        facts.st_mode = S_IFDIR;
        facts.st_ino = folder->Parent != nullptr ? folder->Parent->Ino : RootIno;
        if (!add("..", facts, 2))
            return 0;
    }
    uint32_t from = offset <= 2 ? 0 : (uint32_t)(offset - 2);
    // Going by slot number and not by a count keeps the place when entries are removed between two
    // calls: the search lands on the next slot still in use.
    for (auto it = folder->BySlot.lower_bound(from); it != folder->BySlot.end(); ++it) {
        std::string name;
        tvplatform::Utf16ToUtf8(it->second->Name, name, '?');
        facts = {};
        facts.st_ino = it->second->Ino;
        facts.st_mode = it->second->Folder ? S_IFDIR : S_IFREG;
        if (!add(name, facts, (off_t)it->first + 3))
            break;
    }
    return 0;
}

// Writes this file's entry if it was put off and commits the disk's changes. Only with sync set,
// and no error before, is SyncDevice called as well.
int Tree::SyncFile(uint64_t ino, bool sync) {
    std::lock_guard guard(Lock);
    Node *node = Find(ino);
    if (node == nullptr)
        return -ENOENT;
    int result = Changed.count(node) != 0 ? WriteEntry(node) : 0;
    if (int committed = Disk.Commit(); committed != 0 && result == 0)
        result = committed;
    if (sync && result == 0)
        result = Disk.SyncDevice();
    return result;
}

// Writes the entries that were put off, then flushes the disk. An error does not stop the rest,
// and the first one is returned. The caller must hold Lock, which Flush takes.
int Tree::FlushLocked() {
    int result = 0;
    while (!Changed.empty())
        if (int written = WriteEntry(*Changed.begin()); written != 0 && result == 0)
            result = written;
    if (int flushed = Disk.Flush(); flushed != 0 && result == 0)
        result = flushed;
    return result;
}

int Tree::Flush() {
    std::lock_guard guard(Lock);
    return FlushLocked();
}

void Tree::StatFs(struct statvfs *out) {
    std::lock_guard guard(Lock);
    const Geometry &g = Disk.Geo();
    *out = {};
    out->f_bsize = g.ClusterSize;
    out->f_frsize = g.ClusterSize;
    out->f_blocks = g.ClusterCount;
    out->f_bfree = Disk.FreeClusters();
    // The same figure as f_bfree, as no part of the volume is held back for a privileged user.
    // Blocks are counted in clusters here.
    out->f_bavail = Disk.FreeClusters();
    out->f_namemax = 255;
}

} // namespace tvfat
