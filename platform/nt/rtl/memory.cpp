// Memory helpers and the list-corruption stop.
#include "internal/ke.h"
#include "nt/rtl.h"

extern "C" {

// Compares and clears raw memory, and turns a damaged list into a bug check. The comparison
// returns the length of the matching prefix, so the buffers are equal when the result is Length.
SIZE_T RtlCompareMemory(const VOID *Source1, const VOID *Source2, SIZE_T Length) {
    auto *a = static_cast<const UCHAR *>(Source1);
    auto *b = static_cast<const UCHAR *>(Source2);
    SIZE_T i = 0;
    while (i < Length && a[i] == b[i])
        i++;
    return i;
}

VOID RtlZeroMemoryVolatile(PVOID Destination, SIZE_T Length) {
    // Writes through a volatile pointer must be carried out even if the buffer is not read again.
    auto *p = static_cast<volatile UCHAR *>(Destination);
    while (Length-- > 0)
        *p++ = 0;
}

VOID RtlFailFastListCorruption(PLIST_ENTRY Entry) {
    tvnt::internal::KiBugCheck(KERNEL_SECURITY_CHECK_FAILURE, 3, (ULONG_PTR)Entry, 0, 0,
                               "a LIST_ENTRY whose neighbours do not point back at it (list corruption)");
}

} // extern "C"
