// One mounted FAT volume on its device: reads and writes of its bytes, the FAT held in
// memory (changed sectors written to every copy at each commit), cluster allocation, and the
// marks a volume carries while it is in use. Not thread-safe: the tree serialises calls.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "fat_boot.h"

namespace tvfat {

class Volume {
public:
    Volume() { CachedPages.fill(UINT64_MAX); }
    ~Volume();
    // Opens the device and reads its boot sector and FAT. *problem says why not.
    bool Open(const std::string &device, bool readOnly, std::string *problem);
    const Geometry &Geo() const { return G; }
    bool ReadOnly() const { return RefuseWrites; }

    // 0 or -errno.
    int Read(uint64_t offset, void *buffer, size_t bytes);
    int Write(uint64_t offset, const void *buffer, size_t bytes);
    int Zero(uint64_t offset, uint64_t bytes);
    // Files' bytes. A write the page cache can take as whole pages (the bytes around it in
    // those pages are free clusters, or spareEnd says they hold nothing: the rest of a file's
    // last cluster) goes there, padded with zeros, so the cache need not read them first; a
    // large write, or one the cache would have to read around, goes past the cache where the
    // device allows it (one transfer, and nothing left to write back); else as Write.
    int WriteData(uint64_t offset, const void *buffer, size_t bytes, uint64_t spareEnd);

    uint32_t Next(uint32_t cluster) const;
    void SetNext(uint32_t cluster, uint32_t value);
    bool EndsChain(uint32_t value) const { return value >= (G.EndOfChain() & ~7u); }
    bool IsData(uint32_t value) const { return value >= 2 && value <= G.LastCluster(); }
    // The chain from first, at most as long as the volume has clusters; false when it leaves the
    // volume or loops (then *chain holds the sound part).
    bool Chain(uint32_t first, std::vector<uint32_t> *chain) const;
    // Appends count free clusters to chain (linked, the last ending it), after its last when
    // it can; -ENOSPC when the volume has fewer free, and then nothing changes.
    int Grow(std::vector<uint32_t> *chain, uint32_t count);
    // Frees chain[keep...] and ends the chain at chain[keep - 1].
    void Shrink(std::vector<uint32_t> *chain, size_t keep);
    uint32_t FreeClusters() const { return FreeCount; }

    // Before the first change after a mount or a flush: the marks say the volume is in use.
    int MarkInUse();
    // Writes the changed FAT sectors to every FAT.
    int Commit();
    // Everything written and the volume marked clean (unless it was found in use), then the
    // device synced: the volume as an unmount leaves it.
    int Flush();
    // What was written reaches the device's own store.
    int SyncDevice();

private:
    int WriteMarks(bool inUse);
    void OpenDirect(const std::string &device);
    bool Direct(uint64_t offset, size_t bytes) const;
    // Whole blocks written past the page cache (from an aligned buffer where the device needs
    // one); -EINVAL when the device refuses direct transfers (then they are not tried again).
    int WriteDirect(uint64_t offset, const uint8_t *buffer, size_t bytes);
    void StopDirect();
    // 1 when [offset, offset + bytes) cannot be written as whole pages of the cache.
    int WriteWholePages(uint64_t offset, const uint8_t *buffer, size_t bytes, uint64_t spareEnd);
    // Whether every byte of [from, to) lies in a free cluster.
    bool Unused(uint64_t from, uint64_t to) const;
    void Touch(uint64_t byte);

    Geometry G;
    int Fd = -1;
    int DirectFd = -1;         // the device opened past its page cache, when it can be
    size_t Align = 0;          // the device's block: what direct transfers must be whole multiples of
    uint8_t *Bounce = nullptr; // where direct transfers must come from aligned memory
    // A FUSE file (the machine's device files): every transfer is one request to its server,
    // at any address, so direct writes pay from one sector on.
    bool Served = false;
    uint64_t Page = 4096;
    // The pages at the ends of the last transfers through the cache: the cache holds them
    // whole (it read what it did not have), so a write that starts in one needs no read. A
    // guess: a page the system dropped since is read again, as it would be anyway.
    void NoteCached(uint64_t from, uint64_t to);
    bool Cached(uint64_t page) const;
    std::array<uint64_t, 16> CachedPages;
    size_t CachedNext = 0;
    std::vector<uint8_t> Padded;
    bool RefuseWrites = false;
    bool FoundInUse = false; // not unmounted cleanly before: it stays marked so until checked
    bool InUse = false;
    bool Failed = false; // a write failed: the volume is not left marked clean
    std::vector<uint8_t> Fat;
    std::vector<bool> DirtySectors;
    std::vector<size_t> DirtyList; // the sectors marked in DirtySectors
    uint32_t FreeCount = 0;
    uint32_t NextFree = 2;
};

} // namespace tvfat
