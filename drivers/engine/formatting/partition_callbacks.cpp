// The per-partition steps of a port disk's formatting, root compression and initial
// folders: each is called by the partition walk for every partition volume in turn.
#include "formatting/format_mounted.h"

#include "paths.h"
#include "pool.h"
#include "pool_string.h"

#include <string.h>

namespace {

constexpr ULONG kNumberedLabels = 0x2;
constexpr char kDefaultLabel[] = "Volume";

// "<label> <number>" in a new pool block.
PCHAR NumberedLabel(PCSTR label, ULONG number) {
    const size_t length = strlen(label);
    // The 12 extra bytes hold the space, up to ten digits of a 32-bit number and the terminating
    // null.
    auto *text = static_cast<PCHAR>(PxAllocHook(length + 12, PX_TAG_COPY, PagedPool));
    if (text == nullptr) {
        return nullptr;
    }
    memcpy(text, label, length);
    char digits[11];
    int count = 0;
    // Digits come out lowest first: 12 is stored as '2', '1', and the loop below copies them
    // backwards.
    do {
        digits[count++] = (char)('0' + number % 10);
        number /= 10;
    } while (number != 0);
    text[length] = ' ';
    for (int i = 0; i < count; i++) {
        text[length + 1 + i] = digits[count - 1 - i];
    }
    text[length + 1 + count] = 0;
    return text;
}

} // namespace

// The summary's start and length select the partition's byte range in the volume's store, and
// context carries the running number from call to call.
NTSTATUS FormattingFormatPartitionCallback(TvVolume *volume, PVOID context, ULONG, ULONG, PDEVICE_OBJECT partition,
                                           PCUNICODE_STRING, PCUNICODE_STRING, const DiskPartitionSummary *summary) {
    auto *format = static_cast<FormattingPartitionFormat *>(context);
    PCHAR numbered = nullptr;
    if ((format->options & kNumberedLabels) != 0) {
        numbered = NumberedLabel(format->label != nullptr ? format->label : kDefaultLabel, format->formatted + 1);
        if (numbered == nullptr) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        // Counted before the format runs, so a partition that fails still uses up its number.
        format->formatted++;
    }
    NTSTATUS status = FormattingFormatMounted(volume, partition, format->options, format->spec,
                                              numbered != nullptr ? numbered : format->label,
                                              (ULONGLONG)summary->startingOffset, (ULONGLONG)summary->length);
    // Only the numbered copy is freed; format->label stays untouched for the next partition.
    if (numbered != nullptr) {
        PxFree(numbered);
    }
    return status;
}

NTSTATUS FormattingCompressRootCallback(TvVolume *, PVOID, ULONG, ULONG, PDEVICE_OBJECT partition, PCUNICODE_STRING,
                                        PCUNICODE_STRING, const DiskPartitionSummary *) {
    // The status is dropped, so a file system that cannot compress is not reported to the walk as
    // a failure.
    FormattingCompressRoot(partition);
    return STATUS_SUCCESS;
}

NTSTATUS FormattingCreateFoldersCallback(TvVolume *, PVOID folder, ULONG, ULONG, PDEVICE_OBJECT, PCUNICODE_STRING name,
                                         PCUNICODE_STRING, const DiskPartitionSummary *) {
    // Unlike with compression, a failure here goes back to the walk.
    return FormattingCreateInitialFolders(name, static_cast<PCUNICODE_STRING>(folder));
}
