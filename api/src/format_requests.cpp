// Formatting a mounted volume in place: the engine's formatter does the work.
#include <cstring>

#include "protocol/bit_words.h"
#include "tvapi_internal.h"

using namespace tvapi;

// Checks the arguments, packs a fixed head and the label's bytes, without a terminator, into one
// block and sends it as a single request.
extern "C" BOOL8 TvapiFormatVolume(TvVolumeHandle handle, ULONG partition, ULONG formatOptions, ULONG formatSpec,
                                   PCSTR label) {
    // Only the low 16 bits are held against TV_FS_LAST: 0x10002 is judged as 2, and the upper bits
    // travel on unchecked.
    if (!handle || (formatSpec & 0xFFFF) > TV_FS_LAST)
        return Fail(ERROR_INVALID_PARAMETER);
    ULONG labelBytes = AnsiLength(label);
    // LabelLength is a USHORT, so this limit must never exceed 65535.
    if (labelBytes > MaxRecordString)
        return Fail(ERROR_INVALID_PARAMETER);
    ULONG length = (ULONG)sizeof(TvFormatVolumeRequest) + labelBytes;
    auto *block = static_cast<BYTE *>(HeapZeroAlloc(length));
    if (!block)
        return FALSE;
    TvFormatVolumeRequest head{};
    head.FormatOptions = formatOptions;
    head.Handle = handle;
    head.FormatSpec = formatSpec;
    head.LabelLength = (USHORT)labelBytes;
    head.Partition = partition;
    std::memcpy(block, &head, sizeof(head));
    if (labelBytes)
        std::memcpy(block + sizeof(head), label, labelBytes);
    BOOL8 ok = SendRequest(IOCTL_TV_FORMAT_VOLUME, block, length, nullptr, 0);
    HeapRelease(block);
    return ok;
}
