// MmCopyToMappedPages: filling mapped huge pages through their file. Linux clears a huge page of
// a tmpfs file on the first touch through a mapping, but takes it as written without clearing
// when a write to the file covers it whole.
#include "nt/mm_file_write.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "mm/mapping.h"
#include "mm/physical_memory.h"

using namespace tvnt::internal;

namespace {

// Writes all of [data, data + bytes) at offset of fd; false when the file refused some of it.
bool WriteAll(int fd, const UCHAR *data, SIZE_T bytes, off_t offset) {
    while (bytes > 0) {
        ssize_t n = pwrite(fd, data, bytes, offset);
        if (n <= 0)
            return false;
        data += n;
        bytes -= static_cast<SIZE_T>(n);
        offset += n;
    }
    return true;
}

} // namespace

extern "C" VOID MmCopyToMappedPages(PVOID Destination, const VOID *Source, SIZE_T Length) {
    auto *to = static_cast<UCHAR *>(Destination);
    auto *from = static_cast<const UCHAR *>(Source);
    SIZE_T done = 0;
    const PFN_NUMBER *pfns = Length != 0 ? MmMappedPfns(Destination, Length) : nullptr;
    if (pfns != nullptr) {
        ULONG_PTR pages = ADDRESS_AND_SIZE_TO_SPAN_PAGES(Destination, Length);
        ULONG inFirstPage = BYTE_OFFSET(Destination);
        // Run by run; small pages have their page tables filled at mapping time already, so
        // they are copied through memory.
        MmPhysForEachRun(pfns, pages, [&](int fd, off_t offset, ULONG_PTR first, ULONG_PTR count) {
            SIZE_T skip = first == 0 ? inFirstPage : 0;
            SIZE_T bytes = std::min<SIZE_T>(SIZE_T(count) * PAGE_SIZE - skip, Length - done);
            if (MmIsHugePagePfn(pfns[first])) {
                if (!WriteAll(fd, from + done, bytes, offset + off_t(skip)))
                    return false; // the rest goes through memory below
            } else {
                std::memcpy(to + done, from + done, bytes);
            }
            done += bytes;
            return true;
        });
    }
    if (done < Length)
        std::memcpy(to + done, from + done, Length - done);
}
