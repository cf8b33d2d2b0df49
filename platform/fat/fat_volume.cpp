// The device and the FAT of a mounted volume.
#include "fat_volume.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fat_bytes.h"

namespace tvfat {
namespace {

// One size serves three uses: the shared block of zeros in Zero, the aligned Bounce buffer, and
// the largest device block OpenDirect accepts. It is a power of two, so it is a whole multiple of
// any block that passes the test there.
constexpr size_t ZeroChunk = 1u << 20;
// Smaller writes go through the page cache: it gathers them for the next sync, where a
// direct transfer would wait for the device at each.
constexpr size_t DirectBytes = 64u << 10;
// Compared with f_type from fstatfs in OpenDirect, to tell an image served through FUSE from one
// on another file system.
constexpr long FuseMagic = 0x65735546;

// The size ParseBoot gets to judge the boot sector by; 0 when it cannot be learned.
uint64_t DeviceBytes(int fd) {
    struct stat facts {};
    if (fstat(fd, &facts) != 0)
        return 0;
    uint64_t bytes = (uint64_t)facts.st_size;
    // Linux gives no useful st_size for a block device, so the ioctl replaces it; for a regular
    // file st_size stands.
    if (S_ISBLK(facts.st_mode) && ioctl(fd, BLKGETSIZE64, &bytes) != 0)
        return 0;
    return bytes;
}

} // namespace

// Only lets go of descriptors and memory. FAT changes still held in memory are not written here,
// so Flush has to come first if they are to be kept.
Volume::~Volume() {
    if (Fd >= 0)
        close(Fd);
    if (DirectFd >= 0)
        close(DirectFd);
    std::free(Bounce);
}

// A block device's blocks (its logical sector); an image file's, as its file system states
// them for direct transfers; a FUSE file's, the volume's sectors (its server takes any
// address, the disk behind it whole sectors). Without them files' bytes pass through the page
// cache. Only writes go past it: a read through the cache is one request too, and the cache
// keeps what a neighbouring read of the same pages asks for next.
void Volume::OpenDirect(const std::string &device) {
    struct stat facts {};
    struct statfs system {};
    if (fstat(Fd, &facts) != 0)
        return;
    // Set before any of the returns below that give up on direct transfers: NoteCached,
    // WriteWholePages and Commit need the page size either way. sysconf returns -1 on failure,
    // which becomes 512.
    Page = (uint64_t)std::max(sysconf(_SC_PAGESIZE), 512L);
    unsigned block = 0, memory = 0;
    if (S_ISBLK(facts.st_mode)) {
        int sector = 0;
        if (ioctl(Fd, BLKSSZGET, &sector) == 0 && sector > 0)
            block = memory = (unsigned)sector;
    } else if (fstatfs(Fd, &system) == 0 && system.f_type == FuseMagic) {
        Served = true;
        block = G.SectorSize;
        // An address alignment of 1 means none is asked for, so no Bounce buffer is made below and
        // WriteData sends the caller's memory as it is.
        memory = 1;
    } else if (struct statx about{};
               statx(Fd, "", AT_EMPTY_PATH, STATX_DIOALIGN, &about) == 0 && (about.stx_mask & STATX_DIOALIGN) != 0) {
        // Both alignments are powers of two, so the larger is a multiple of the smaller and
        // satisfies both. A kernel that reports 0 for them takes no direct transfers on this file,
        // and the test below then returns.
        block = memory = std::max(about.stx_dio_offset_align, about.stx_dio_mem_align);
    }
    if (block == 0 || block > ZeroChunk || (block & (block - 1)) != 0 || RefuseWrites)
        return;
    Align = std::max<size_t>(block, 512);
    // aligned_alloc wants the size to be a multiple of the alignment, which holds as both are
    // powers of two. If the memory is refused, DirectFd stays -1 and Direct answers false.
    if (memory > 1 &&
        (Bounce = static_cast<uint8_t *>(std::aligned_alloc(std::max<size_t>(Align, 4096), ZeroChunk))) == nullptr)
        return;
    // A failed open is no error for the mount: DirectFd is then -1 and Direct answers false.
    DirectFd = open(device.c_str(), O_RDWR | O_DIRECT | O_CLOEXEC);
}

// On any failure the descriptors stay open for the destructor to close. The order matters: the
// geometry comes from the boot sector, and the place and size of the FAT come from the geometry.
bool Volume::Open(const std::string &device, bool readOnly, std::string *problem) {
    RefuseWrites = readOnly;
    Fd = open(device.c_str(), (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    if (Fd < 0) {
        *problem = device + ": " + std::strerror(errno);
        return false;
    }
    uint8_t boot[512];
    if (Read(0, boot, sizeof boot) != 0) {
        *problem = device + ": cannot read the boot sector";
        return false;
    }
    std::optional<Geometry> geometry = ParseBoot(boot, DeviceBytes(Fd), problem);
    if (!geometry)
        return false;
    G = *geometry;
    // Needs G filled in already, since a FUSE file takes its block from the volume's sector size.
    OpenDirect(device);
    Fat.resize(G.FatBytes);
    // Only the active copy is read; Commit later writes the same bytes to the other copies when
    // they are mirrored.
    if (Read(G.FatOffset + G.ActiveFat * G.FatBytes, Fat.data(), Fat.size()) != 0) {
        *problem = device + ": cannot read the FAT";
        return false;
    }
    DirtySectors.assign((size_t)(G.FatBytes / G.SectorSize), false);
    // The free count is taken from the FAT itself, not from the volume's stored count, so Grow can
    // rely on it. Entries 0 and 1 belong to no cluster, so counting starts at 2.
    for (uint32_t cluster = 2; cluster <= G.LastCluster(); cluster++)
        FreeCount += Next(cluster) == 0;
    uint32_t second = Next(1);
    // Entry 1 of the FAT carries the mark in a high bit, where set means cleanly unmounted; FAT12
    // has no such bit and counts as clean here. The boot sector's state byte works the other way
    // round: bit 0 set means in use. Either one is enough for FoundInUse.
    bool cleanBit = G.FatBits == 12 || (G.FatBits == 16 ? (second & 0x8000) != 0 : (second & 0x08000000) != 0);
    FoundInUse = !cleanBit || (G.StateOffset != 0 && (boot[G.StateOffset] & 1) != 0);
    return true;
}

int Volume::Read(uint64_t offset, void *buffer, size_t bytes) {
    // NoteCached looks at the byte before the end, so an empty range must not reach it.
    if (bytes > 0)
        NoteCached(offset, offset + bytes);
    auto *at = static_cast<uint8_t *>(buffer);
    while (bytes > 0) {
        ssize_t n = pread(Fd, at, bytes, (off_t)offset);
        if (n < 0 && errno == EINTR)
            continue;
        // pread may return less than asked, so the loop goes on from where it stopped. A return of
        // 0 means the device ended before the range did, which is reported as -EIO rather than as
        // a short read.
        if (n <= 0)
            return n < 0 ? -errno : -EIO;
        at += n;
        offset += (uint64_t)n;
        bytes -= (size_t)n;
    }
    return 0;
}

// The part written before an error stays on the device. The error also sets Failed, which keeps
// Flush from marking the volume clean for the rest of the mount.
int Volume::Write(uint64_t offset, const void *buffer, size_t bytes) {
    if (RefuseWrites)
        return -EROFS;
    if (bytes > 0)
        NoteCached(offset, offset + bytes);
    const auto *at = static_cast<const uint8_t *>(buffer);
    while (bytes > 0) {
        ssize_t n = pwrite(Fd, at, bytes, (off_t)offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            Failed = true;
            return n < 0 ? -errno : -EIO;
        }
        at += n;
        offset += (uint64_t)n;
        bytes -= (size_t)n;
    }
    return 0;
}

// Goes through Write in pieces of at most ZeroChunk: 2.5 MiB becomes two writes of 1 MiB and one
// of 512 KiB. The zeros are one static block, allocated at the first call and shared by all
// volumes.
int Volume::Zero(uint64_t offset, uint64_t bytes) {
    static const std::vector<uint8_t> zeros(ZeroChunk, 0);
    while (bytes > 0) {
        size_t part = (size_t)std::min<uint64_t>(bytes, ZeroChunk);
        if (int result = Write(offset, zeros.data(), part); result != 0)
            return result;
        offset += part;
        bytes -= part;
    }
    return 0;
}

// With an Align of 512, 64 KiB at offset 4096 qualifies on any device opened for direct transfers,
// but 32 KiB there only when Served. An offset of 4100 never does.
bool Volume::Direct(uint64_t offset, size_t bytes) const {
    return DirectFd >= 0 && (Served || bytes >= DirectBytes) && offset % Align == 0 && bytes % Align == 0;
}

void Volume::StopDirect() {
    close(DirectFd); // the device takes no direct transfers after all
    DirectFd = -1;
}

// Notes just the first and last page, as only these can be partly covered. With 4096-byte pages,
// [5000, 13000) notes 4096 and 12288. The array is a ring: the oldest of its 16 entries gives way
// to a new one. The range must not be empty.
void Volume::NoteCached(uint64_t from, uint64_t to) {
    for (uint64_t page : {from / Page * Page, (to - 1) / Page * Page})
        if (!Cached(page)) {
            CachedPages[CachedNext] = page;
            CachedNext = (CachedNext + 1) % CachedPages.size();
        }
}

bool Volume::Cached(uint64_t page) const {
    return std::find(CachedPages.begin(), CachedPages.end(), page) != CachedPages.end();
}

int Volume::WriteDirect(uint64_t offset, const uint8_t *buffer, size_t bytes) {
    // Entries are dropped before the transfer, so a later write cannot count on a page that is no
    // longer cached. The UINT64_MAX test comes first, because adding Page to an empty entry would
    // wrap round.
    for (uint64_t &page : CachedPages)
        if (page != UINT64_MAX && page + Page > offset && page < offset + bytes)
            page = UINT64_MAX; // the transfer takes the page out of the cache
    for (size_t done = 0; done < bytes;) {
        ssize_t n = pwrite(DirectFd, buffer + done, bytes - done, (off_t)(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        // Not counted as Failed: the caller sees -EINVAL together with a DirectFd of -1 and writes
        // the same bytes through the page cache instead.
        if (n < 0 && errno == EINVAL) {
            StopDirect();
            return -EINVAL;
        }
        // A short transfer may go on only from a block boundary. After 700 of 4096 bytes with
        // 512-byte blocks the next offset would be unaligned, so that ends as -EIO.
        if (n <= 0 || (size_t)n % Align != 0) {
            Failed = true;
            return n < 0 ? -errno : -EIO;
        }
        done += (size_t)n;
    }
    return 0;
}

// Each cluster the range touches must be free as a whole, even if only some of its bytes are
// covered. An empty range is unused by definition.
bool Volume::Unused(uint64_t from, uint64_t to) const {
    if (from >= to)
        return true;
    // Bytes before the first cluster or after the last belong to no cluster, so the FAT cannot say
    // they are free.
    if (from < G.DataOffset || to > G.ClusterOffset(G.LastCluster() + 1))
        return false;
    // The last byte is to - 1, so a range ending exactly on a cluster border does not test the
    // cluster after it.
    for (uint64_t cluster = (from - G.DataOffset) / G.ClusterSize + 2;
         cluster <= (to - 1 - G.DataOffset) / G.ClusterSize + 2; cluster++)
        if (Next((uint32_t)cluster) != 0)
            return false;
    return true;
}

// Everything from the end of the bytes up to spareEnd may be overwritten with zeros, so the caller
// must pass a spareEnd that covers nothing of value; one at or below the end means no spare bytes.
// Example with 4096-byte pages: 1000 bytes at 8192 with spareEnd 16384 become one write of 8192
// bytes at 8192, 7192 of them zeros. When it returns 1 nothing has been written.
int Volume::WriteWholePages(uint64_t offset, const uint8_t *buffer, size_t bytes, uint64_t spareEnd) {
    uint64_t end = offset + bytes, head = offset - offset % Page;
    // The head page: whole already, free before the bytes, or in the cache from the write before.
    uint64_t from = offset;
    // If the cache already holds the head page, the write starts at offset itself and leaves the
    // earlier bytes of that page alone. Otherwise it starts at the page's beginning and zeros what
    // lies before, which is allowed only over free clusters.
    if (head != offset && !Cached(head)) {
        if (!Unused(head, offset))
            return 1;
        from = head;
    }
    // The tail: the file's spare bytes, then free clusters, to the end of a page.
    uint64_t spare = std::max(end, spareEnd), to = (spare + Page - 1) / Page * Page;
    // Clusters after the spare bytes are in use, so the padding must end sooner. With end 9192 and
    // spareEnd 14336 it stops at 12288, inside the spare bytes; with spareEnd 10240 the page
    // reaches past them, and the answer is 1.
    if (!Unused(spare, to)) {
        to = (end + Page - 1) / Page * Page;
        if (to > spare)
            return 1;
    }
    Padded.assign((size_t)(to - from), 0);
    std::memcpy(&Padded[(size_t)(offset - from)], buffer, bytes);
    return Write(from, Padded.data(), Padded.size());
}

int Volume::WriteData(uint64_t offset, const void *buffer, size_t bytes, uint64_t spareEnd) {
    if (RefuseWrites)
        return -EROFS;
    const auto *at = static_cast<const uint8_t *>(buffer);
    // A result of 1 sends the bytes on to the ways below; any other, an error included, is final.
    if (bytes < DirectBytes)
        if (int written = WriteWholePages(offset, at, bytes, spareEnd); written != 1)
            return written;
    if (uint64_t sectors = (bytes + Align - 1) / Align * Align;
        Served && bytes % Align != 0 && offset + sectors <= spareEnd && Direct(offset, sectors)) {
        // The file's last sector, whole: what follows its end holds nothing.
        Padded.assign(sectors, 0);
        std::memcpy(Padded.data(), at, bytes);
        at = Padded.data();
        bytes = sectors;
    }
    if (!Direct(offset, bytes))
        return Write(offset, at, bytes);
    // The caller's memory goes out as it is. -EINVAL with DirectFd closed means the device refused
    // direct transfers, so the whole range is written again through the cache.
    if (Bounce == nullptr) {
        int written = WriteDirect(offset, at, bytes);
        return written == -EINVAL && DirectFd < 0 ? Write(offset, at, bytes) : written;
    }
    // bytes and ZeroChunk are both multiples of Align, so each part is too. If the device refuses
    // midway, only the bytes from done on go through the cache, as the earlier parts are written.
    for (size_t done = 0; done < bytes;) {
        size_t part = std::min(bytes - done, ZeroChunk);
        std::memcpy(Bounce, at + done, part);
        if (int written = WriteDirect(offset + done, Bounce, part); written != 0)
            return written == -EINVAL && DirectFd < 0 ? Write(offset + done, at + done, bytes - done) : written;
        done += part;
    }
    return 0;
}

// The cluster must lie within the FAT; nothing is checked here.
uint32_t Volume::Next(uint32_t cluster) const {
    switch (G.FatBits) {
    case 12: {
        // Two FAT12 entries share three bytes. Cluster 4 is the low 12 bits of the pair at byte 6,
        // cluster 5 the high 12 bits of the pair at byte 7.
        uint32_t pair = Le16(&Fat[cluster + cluster / 2]);
        return (cluster & 1) != 0 ? pair >> 4 : pair & 0xFFF;
    }
    case 16:
        return Le16(&Fat[(size_t)cluster * 2]);
    default:
        return Le32(&Fat[(size_t)cluster * 4]) & 0x0FFFFFFF;
    }
}

// Takes an offset within the FAT, not on the device. The flag keeps a sector from entering
// DirtyList twice.
void Volume::Touch(uint64_t byte) {
    size_t sector = (size_t)(byte / G.SectorSize);
    if (!DirtySectors[sector]) {
        DirtySectors[sector] = true;
        DirtyList.push_back(sector);
    }
}

// Changes the FAT in memory only; Commit carries it to the device. FreeCount is not adjusted here:
// Grow and Shrink do that.
void Volume::SetNext(uint32_t cluster, uint32_t value) {
    switch (G.FatBits) {
    case 12: {
        size_t at = cluster + cluster / 2;
        uint32_t pair = Le16(&Fat[at]);
        // The neighbour's four bits in the pair are kept. Storing 0xABC into a pair of 0x1237
        // gives 0xABC7 for an odd cluster and 0x1ABC for an even one.
        pair = (cluster & 1) != 0 ? (pair & 0x000F) | (value & 0xFFF) << 4 : (pair & 0xF000) | (value & 0xFFF);
        Put16(&Fat[at], pair);
        Touch(at);
        // A FAT12 entry can straddle two sectors: cluster 341 lies in bytes 511 and 512.
        Touch(at + 1);
        break;
    }
    case 16:
        Put16(&Fat[(size_t)cluster * 2], value);
        Touch((size_t)cluster * 2);
        break;
    default: {
        uint8_t *at = &Fat[(size_t)cluster * 4];
        // The top four bits of a FAT32 entry are reserved and keep their stored value.
        Put32(at, (Le32(at) & 0xF0000000) | (value & 0x0FFFFFFF));
        Touch((size_t)cluster * 4);
        break;
    }
    }
}

// A first cluster of 0 is an empty file: the chain is empty and the result true. The length limit
// is what stops a loop, since no sound chain has more links than the volume has clusters.
bool Volume::Chain(uint32_t first, std::vector<uint32_t> *chain) const {
    chain->clear();
    for (uint32_t cluster = first; cluster != 0;) {
        if (!IsData(cluster) || chain->size() >= G.ClusterCount)
            return false;
        chain->push_back(cluster);
        uint32_t next = Next(cluster);
        if (EndsChain(next))
            return true;
        cluster = next;
    }
    return true;
}

int Volume::Grow(std::vector<uint32_t> *chain, uint32_t count) {
    if (count == 0)
        return 0;
    if (RefuseWrites)
        return -EROFS;
    // Checked before anything changes. It also guarantees that the search below ends, as it goes
    // round the whole FAT until it has found count free entries.
    if (count > FreeCount)
        return -ENOSPC;
    // Starting right behind the chain's last cluster keeps a file in one piece where it can.
    // Example: with chain 5, 6 and cluster 7 in use, growing by one links 6 to 8 and leaves
    // NextFree at 9.
    uint32_t cluster = !chain->empty() && chain->back() < G.LastCluster() ? chain->back() + 1 : NextFree;
    if (!IsData(cluster))
        cluster = 2;
    for (uint32_t found = 0; found < count; cluster = cluster >= G.LastCluster() ? 2 : cluster + 1) {
        if (Next(cluster) != 0)
            continue;
        if (!chain->empty())
            SetNext(chain->back(), cluster);
        // Ending the chain at each new cluster also makes its entry non-zero, so a search that
        // wraps round cannot take it twice.
        SetNext(cluster, G.EndOfChain());
        chain->push_back(cluster);
        found++;
    }
    FreeCount -= count;
    NextFree = cluster;
    return 0;
}

// Walks the vector, not the FAT, so entries can be cleared in order. Chain 5, 6, 7 with keep 1
// frees 6 and 7 and ends at 5. A keep of 0 frees everything; one at or past the length changes
// nothing.
void Volume::Shrink(std::vector<uint32_t> *chain, size_t keep) {
    for (size_t i = keep; i < chain->size(); i++) {
        SetNext((*chain)[i], 0);
        FreeCount++;
    }
    if (keep > 0 && keep < chain->size())
        SetNext((*chain)[keep - 1], G.EndOfChain());
    if (keep < chain->size())
        chain->resize(keep);
}

// Each run of changed sectors goes to every copy widened to whole pages of the device's cache
// where the FAT holds the bytes around it (the copies lie one after another, each the same),
// so the cache need not read them first; runs that meet in a page are one write.
int Volume::Commit() {
    if (DirtyList.empty())
        return 0;
    // Sorted sectors give runs in rising order, so a new one need only be compared with the last.
    std::sort(DirtyList.begin(), DirtyList.end());
    std::vector<std::pair<uint64_t, uint64_t>> runs; // device offsets, in order
    for (uint32_t copy = 0; copy < G.FatCount; copy++) {
        if (!G.Mirrored && copy != G.ActiveFat)
            continue;
        uint64_t base = G.FatOffset + copy * G.FatBytes;
        // Widening may cross into the next copy only when the copies are mirrored; otherwise it
        // must stay within the active one, as the others may hold different bytes.
        uint64_t lowest = G.Mirrored ? G.FatOffset : base;
        uint64_t highest = G.Mirrored ? G.FatOffset + G.FatCount * G.FatBytes : base + G.FatBytes;
        for (size_t sector : DirtyList) {
            uint64_t from = std::max(lowest, (base + sector * G.SectorSize) / Page * Page);
            uint64_t to = std::min(highest, (base + (sector + 1) * G.SectorSize + Page - 1) / Page * Page);
            if (!runs.empty() && runs.back().second >= from)
                runs.back().second = std::max(runs.back().second, to);
            else
                runs.emplace_back(from, to);
        }
    }
    for (size_t sector : DirtyList)
        DirtySectors[sector] = false;
    DirtyList.clear();
    int result = 0;
    std::vector<uint8_t> bytes;
    for (auto [from, to] : runs) {
        bytes.resize((size_t)(to - from));
        for (uint64_t at = from; at < to;) {
            // A run may span several copies, so a device offset maps to the memory copy modulo
            // FatBytes, and each part stops where a copy ends.
            uint64_t inFat = (at - G.FatOffset) % G.FatBytes;
            uint64_t part = std::min(to - at, G.FatBytes - inFat);
            std::memcpy(&bytes[(size_t)(at - from)], &Fat[(size_t)inFat], (size_t)part);
            at += part;
        }
        // One failed run does not stop the others; the last error is returned.
        if (int written = Write(from, bytes.data(), bytes.size()); written != 0)
            result = written;
    }
    return result;
}

// Sets or clears the mark in both places Open reads it from: the FAT bit is cleared for in use,
// the boot sector's bit is set.
int Volume::WriteMarks(bool inUse) {
    if (G.FatBits != 12) {
        uint32_t bit = G.FatBits == 16 ? 0x8000 : 0x08000000;
        uint32_t second = Next(1);
        SetNext(1, inUse ? second & ~bit : second | bit);
    }
    int result = Commit();
    if (G.StateOffset != 0) {
        // The sector is read first, so that only the one bit changes.
        std::vector<uint8_t> boot(G.SectorSize);
        if (int read = Read(0, boot.data(), boot.size()); read != 0)
            return read;
        boot[G.StateOffset] = (uint8_t)(inUse ? boot[G.StateOffset] | 1 : boot[G.StateOffset] & ~1);
        if (int written = Write(0, boot.data(), boot.size()); written != 0)
            result = written;
    }
    return result;
}

// Later calls return at once until a Flush has marked the volume clean again.
int Volume::MarkInUse() {
    if (RefuseWrites)
        return -EROFS;
    if (InUse)
        return 0;
    InUse = true;
    if (FoundInUse)
        return 0; // marked so already
    int result = WriteMarks(true);
    // The marks must reach the device before the changes they announce, or a power cut could leave
    // a half-changed volume that looks clean.
    if (result == 0 && fdatasync(Fd) != 0)
        result = -errno;
    return result;
}

int Volume::Flush() {
    if (RefuseWrites)
        return 0;
    int result = Commit();
    if (G.FsInfoSector != 0 && InUse) {
        std::vector<uint8_t> info(G.SectorSize);
        uint64_t at = (uint64_t)G.FsInfoSector * G.SectorSize;
        // The two signatures must match before the sector is changed; if they do not, or it cannot
        // be read, it is left alone without an error. Offsets 488 and 492 hold the free count and
        // the place to search next.
        if (Read(at, info.data(), info.size()) == 0 && Le32(&info[0]) == 0x41615252 && Le32(&info[484]) == 0x61417272) {
            Put32(&info[488], FreeCount);
            Put32(&info[492], NextFree);
            if (int written = Write(at, info.data(), info.size()); written != 0)
                result = written;
        }
    }
    // After a failed write, or on a volume found in use, the marks stay and InUse stays true.
    if (InUse && !FoundInUse && !Failed && result == 0) {
        // What the marks cover reaches the device before the marks say it is whole.
        if (fdatasync(Fd) != 0)
            result = -errno;
        if (result == 0)
            result = WriteMarks(false);
        if (result == 0)
            InUse = false;
    }
    // Runs whatever happened before, and its own error counts only if there was none yet.
    if (fsync(Fd) != 0 && result == 0)
        result = -errno;
    return result;
}

// Covers only what has been written already; FAT changes in memory need a Commit first.
int Volume::SyncDevice() {
    return fdatasync(Fd) == 0 ? 0 : -errno;
}

} // namespace tvfat
