// The journal of incremental saves into native and raw images: written beside the image, named
// once complete, applied in place, removed; applied again by the next load after a kill.
#include "image/image_journal.h"

#include "crc32c.h"
#include "file_delete.h"
#include "image/backend.h"
#include "image/image_file.h"
#include "image/image_header.h"
#include "image/image_save.h"
#include "pool.h"
#include "store/dirty_map.h"
#include "zero_block.h"

namespace {

constexpr ULONGLONG kHeadMagic = 0x314C4E524A565454ull; // "TTVJRNL1"
constexpr ULONGLONG kEndMagic = 0x31444E454A565454ull;  // "TTVJEND1"
constexpr ULONG kVersion = 1;
constexpr ULONG kSlice = 1024 * 1024; // the longest run record

struct JournalHead {
    ULONGLONG Magic;
    ULONG Version;
    ULONG Reserved;
    ULONGLONG FileId;
    ULONGLONG FileLength;
    UCHAR Unused[32];
};
static_assert(sizeof(JournalHead) == 64);

struct RunRecord {
    ULONGLONG Offset;
    ULONG Length;
    ULONG Hole;
    ULONG Crc;
    ULONG Reserved;
    ULONGLONG Check; // Offset ^ Length ^ Hole ^ Crc, scrambled: a torn record does not pass
};
static_assert(sizeof(RunRecord) == 32);

struct EndRecord {
    ULONGLONG Magic;
    ULONGLONG Runs;
    ULONGLONG Bytes;
    ULONG Crc; // of the fields above
    ULONG Reserved;
};
static_assert(sizeof(EndRecord) == 32);

ULONGLONG RecordCheck(const RunRecord &r) {
    return (r.Offset ^ ((ULONGLONG)r.Length << 32) ^ ((ULONGLONG)r.Hole << 16) ^ r.Crc) * 0x9E3779B97F4A7C15ull;
}

// "<image>.tvjournal", pool memory the caller frees.
NTSTATUS JournalName(PCUNICODE_STRING image, UNICODE_STRING *name) {
    static const WCHAR kSuffix[] = u".tvjournal";
    constexpr USHORT kSuffixLength = sizeof(kSuffix) - sizeof(WCHAR);
    if (image == nullptr || image->Length == 0 || image->Length > MAXUSHORT - kSuffixLength) {
        return STATUS_INVALID_PARAMETER;
    }
    name->Length = name->MaximumLength = (USHORT)(image->Length + kSuffixLength);
    name->Buffer = static_cast<WCHAR *>(PxAllocHook(name->Length, PX_TAG_COPY, PagedPool));
    if (name->Buffer == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    RtlCopyMemory(name->Buffer, image->Buffer, image->Length);
    RtlCopyMemory(name->Buffer + image->Length / sizeof(WCHAR), kSuffix, kSuffixLength);
    return STATUS_SUCCESS;
}

NTSTATUS FileId(HANDLE file, ULONGLONG *id) {
    FILE_INTERNAL_INFORMATION info = {};
    IO_STATUS_BLOCK io = {};
    NTSTATUS status = ZwQueryInformationFile(file, &io, &info, sizeof(info), FileInternalInformation);
    *id = (ULONGLONG)info.IndexNumber.QuadPart;
    return status;
}

using Writer = ImgJournalWriter;

NTSTATUS PutRun(Writer &w, ULONGLONG offset, const VOID *data, ULONG length) {
    RunRecord record = {};
    record.Offset = offset;
    record.Length = length;
    record.Hole = PxIsZeroBlock(data, length) ? 1 : 0;
    record.Crc = record.Hole ? 0 : VdCrc32c(data, length);
    record.Check = RecordCheck(record);
    NTSTATUS status = ImgFileWrite(w.file, w.at, &record, sizeof(record));
    if (NT_SUCCESS(status) && !record.Hole) {
        status = ImgFileWrite(w.file, w.at + sizeof(record), data, length);
    }
    if (NT_SUCCESS(status)) {
        w.at += sizeof(record) + (record.Hole ? 0 : length);
        w.runs++;
        w.bytes += length;
    }
    return status;
}

// Every changed run of the held store, taken from its map, in slices.
NTSTATUS PutChanges(TvBackend *backend, Writer &w, PVOID buffer, ULONGLONG dataStart) {
    NTSTATUS status = ImgHoldStore(backend);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    StoreDirtyMap *changes = nullptr;
    status = StoreDirtyMapTake(StoreGetDirtyMap(backend->store), &changes);
    ULONGLONG end = StoreDirtyMapBitCount(changes);
    for (ULONGLONG next = 0; NT_SUCCESS(status) && next < end;) {
        ULONGLONG run = 0, count = 0;
        NTSTATUS found = StoreDirtyMapFindSet(changes, next, &run, &count);
        if (found == STATUS_RANGE_NOT_FOUND) {
            break;
        }
        status = found;
        for (ULONGLONG at = run * IMG_SECTOR_SIZE, stop = (run + count) * IMG_SECTOR_SIZE;
             NT_SUCCESS(status) && at < stop;) {
            ULONG length = (ULONG)(stop - at < kSlice ? stop - at : kSlice);
            ULONG bytes = 0;
            status = StoreReadHeld(backend->store, buffer, at, length, &bytes);
            if (NT_SUCCESS(status)) {
                status = PutRun(w, dataStart + at, buffer, length);
            }
            at += length;
        }
        next = run + count;
    }
    if (!NT_SUCCESS(status)) {
        // What was taken is neither in the image nor in the map any more.
        StoreDirtyMapForget(backend->store);
    }
    StoreDirtyMapDestroy(&changes);
    StoreEndExclusive(backend->store);
    return status;
}

// The changes of a native or raw image: its header block, then every changed run of the held
// store, taken from its map, in slices.
struct StoreChanges {
    TvBackend *backend;
    const UCHAR *headerBlock;
    ULONGLONG dataStart;
    ULONGLONG fileLength;
};

NTSTATUS ProduceStoreChanges(PVOID context, ImgJournalWriter *w, ULONGLONG *fileLength) {
    auto *changes = static_cast<StoreChanges *>(context);
    *fileLength = changes->fileLength;
    PVOID buffer = PxAllocHook(kSlice, PX_TAG_COPY, PagedPool);
    if (buffer == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    NTSTATUS status = STATUS_SUCCESS;
    if (changes->headerBlock != nullptr) {
        status = PutRun(*w, 0, changes->headerBlock, IMG_BLOCK_SIZE);
    }
    if (NT_SUCCESS(status)) {
        status = PutChanges(changes->backend, *w, buffer, changes->dataStart);
    }
    PxFree(buffer);
    return status;
}

// Reads the run record at *at; its data, when it has any, into buffer, checked against the
// record's CRC unless checked says it is the data this save has just written itself.
NTSTATUS ReadRun(HANDLE journal, ULONGLONG *at, RunRecord *record, PVOID buffer, bool checked) {
    NTSTATUS status = ImgFileRead(journal, *at, record, sizeof(*record));
    if (!NT_SUCCESS(status) || record->Check != RecordCheck(*record) || record->Length == 0 ||
        record->Length > kSlice || record->Hole > 1) {
        return STATUS_FILE_CORRUPT_ERROR;
    }
    *at += sizeof(*record);
    if (!record->Hole) {
        status = ImgFileRead(journal, *at, buffer, record->Length);
        if (!NT_SUCCESS(status) || (!checked && VdCrc32c(buffer, record->Length) != record->Crc)) {
            return STATUS_FILE_CORRUPT_ERROR;
        }
        *at += record->Length;
    }
    return STATUS_SUCCESS;
}

// Reads the whole journal after its head and checks every record and the end record; *runs
// gets their count.
NTSTATUS CheckJournal(HANDLE journal, PVOID buffer, ULONGLONG *runs) {
    ULONGLONG at = sizeof(JournalHead), bytes = 0;
    *runs = 0;
    for (;;) {
        EndRecord end = {};
        NTSTATUS status = ImgFileRead(journal, at, &end, sizeof(end));
        if (NT_SUCCESS(status) && end.Magic == kEndMagic) {
            bool whole = end.Crc == VdCrc32c(&end, offsetof(EndRecord, Crc)) && end.Runs == *runs && end.Bytes == bytes;
            return whole ? STATUS_SUCCESS : STATUS_FILE_CORRUPT_ERROR;
        }
        RunRecord record = {};
        status = ReadRun(journal, &at, &record, buffer, false);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        (*runs)++;
        bytes += record.Length;
    }
}

// Checks the whole journal, then writes its runs into image and flushes it. *stale: the
// journal belongs to another file, and nothing was written. written: the count of runs of a
// journal this save has just written and flushed, which is read once, not checked first (null
// for a journal found beside the image).
NTSTATUS Apply(HANDLE journal, HANDLE image, bool *stale, const ULONGLONG *written) {
    *stale = false;
    JournalHead head = {};
    ULONGLONG id = 0;
    NTSTATUS status = ImgFileRead(journal, 0, &head, sizeof(head));
    if (!NT_SUCCESS(status) || head.Magic != kHeadMagic || head.Version != kVersion) {
        return STATUS_FILE_CORRUPT_ERROR;
    }
    status = FileId(image, &id);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (id != head.FileId) {
        *stale = true;
        return STATUS_SUCCESS;
    }
    PVOID buffer = PxAllocHook(kSlice, PX_TAG_COPY, PagedPool);
    if (buffer == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // First the whole journal is read and checked; only then is the image touched.
    ULONGLONG runs = 0;
    if (written != nullptr) {
        runs = *written;
    } else {
        status = CheckJournal(journal, buffer, &runs);
    }
    if (NT_SUCCESS(status)) {
        status = ImgFileSetSize(image, head.FileLength);
    }
    for (ULONGLONG i = 0, from = sizeof(head); NT_SUCCESS(status) && i < runs; i++) {
        RunRecord record = {};
        status = ReadRun(journal, &from, &record, buffer, written != nullptr);
        if (NT_SUCCESS(status)) {
            status = record.Hole ? ImgFileZeroRange(image, record.Offset, record.Length)
                                 : ImgFileWrite(image, record.Offset, buffer, record.Length);
        }
    }
    // A run past the end (space a virtual disk took and gave back) moves it no further.
    if (NT_SUCCESS(status)) {
        status = ImgFileSetSize(image, head.FileLength);
    }
    if (NT_SUCCESS(status)) {
        status = ImgFileFlush(image);
    }
    PxFree(buffer);
    return status;
}

// Opened, and so deleted, with the rights of the caller the image's folder belongs to; by its
// name in folder, the image's folder held open, when that is given.
NTSTATUS OpenJournal(HANDLE folder, const UNICODE_STRING *name, BOOLEAN checkAccess, HANDLE *out) {
    return ImgFileOpenIn(folder, name, FILE_OPEN, FILE_GENERIC_READ | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                         FILE_SEQUENTIAL_ONLY, checkAccess, out);
}

// Writes the journal beside target, flushed, under its name: the head, what produce puts in, the
// end record. *runs gets the count of run records.
NTSTATUS WriteJournal(TvBackend *backend, PCUNICODE_STRING target, BOOLEAN checkAccess, const UNICODE_STRING *name,
                      ImgJournalProducer produce, PVOID context, ULONGLONG *runs) {
    JournalHead head = {};
    head.Magic = kHeadMagic;
    head.Version = kVersion;
    NTSTATUS status = FileId(backend->imageHandle, &head.FileId);
    HANDLE file = nullptr;
    if (NT_SUCCESS(status)) {
        status = ImgFileCreateBeside(backend->imageFolder, target, checkAccess, &file);
    }
    if (!NT_SUCCESS(status)) {
        return status;
    }
    Writer w = {file, sizeof(head), 0, 0};
    status = produce(context, &w, &head.FileLength);
    *runs = w.runs;
    // The head goes in last: only then is the image's length after the save known.
    if (NT_SUCCESS(status)) {
        status = ImgFileWrite(file, 0, &head, sizeof(head));
    }
    if (NT_SUCCESS(status)) {
        EndRecord end = {kEndMagic, w.runs, w.bytes, 0, 0};
        end.Crc = VdCrc32c(&end, offsetof(EndRecord, Crc));
        status = ImgFileWrite(file, w.at, &end, sizeof(end));
    }
    if (NT_SUCCESS(status)) {
        status = ImgFileFlush(file);
    }
    if (NT_SUCCESS(status)) {
        status = ImgFileReplace(file, backend->imageFolder, name);
    }
    if (!NT_SUCCESS(status)) {
        ImgFileDiscard(file);
        return status;
    }
    // The name is on disk before the image changes.
    status = ImgFileFlush(file);
    ZwClose(file);
    return status;
}

} // namespace

NTSTATUS ImgJournalPut(ImgJournalWriter *writer, ULONGLONG offset, const VOID *data, ULONG length) {
    const UCHAR *bytes = static_cast<const UCHAR *>(data);
    NTSTATUS status = STATUS_SUCCESS;
    for (ULONG done = 0; NT_SUCCESS(status) && done < length;) {
        ULONG n = length - done < kSlice ? length - done : kSlice;
        status = PutRun(*writer, offset + done, bytes + done, n);
        done += n;
    }
    return status;
}

NTSTATUS ImgJournalSave(TvBackend *backend, PCUNICODE_STRING target, BOOLEAN checkAccess, const UCHAR *headerBlock,
                        ULONGLONG dataStart, ULONGLONG fileLength) {
    StoreChanges changes = {backend, headerBlock, dataStart, fileLength};
    return ImgJournalSaveWith(backend, target, checkAccess, ProduceStoreChanges, &changes);
}

NTSTATUS ImgJournalSaveWith(TvBackend *backend, PCUNICODE_STRING target, BOOLEAN checkAccess,
                            ImgJournalProducer produce, PVOID context) {
    if (backend == nullptr || backend->imageHandle == nullptr || produce == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    UNICODE_STRING name = {};
    NTSTATUS status = JournalName(target, &name);
    ULONGLONG runs = 0;
    if (NT_SUCCESS(status)) {
        status = WriteJournal(backend, target, checkAccess, &name, produce, context, &runs);
    }
    HANDLE journal = nullptr;
    if (NT_SUCCESS(status)) {
        status = OpenJournal(backend->imageFolder, &name, checkAccess, &journal);
    }
    if (NT_SUCCESS(status)) {
        bool stale = false;
        status = Apply(journal, backend->imageHandle, &stale, &runs);
        // Applied: the save is complete and the journal of no more use.
        if (NT_SUCCESS(status) && !stale) {
            PxDeleteFileByHandle(journal);
        }
        ZwClose(journal);
        if (!NT_SUCCESS(status)) {
            // The image may lack part of the changes, which the map no longer holds; the
            // next save writes everything, and a load before it applies the journal again.
            StoreDirtyMapForget(backend->store);
        }
    }
    if (name.Buffer != nullptr) {
        PxFree(name.Buffer);
    }
    return status;
}

NTSTATUS ImgJournalRecover(PCUNICODE_STRING image, BOOLEAN checkAccess) {
    UNICODE_STRING name = {};
    NTSTATUS status = JournalName(image, &name);
    if (!NT_SUCCESS(status)) {
        return status == STATUS_INVALID_PARAMETER ? STATUS_SUCCESS : status;
    }
    HANDLE journal = nullptr;
    status = OpenJournal(nullptr, &name, checkAccess, &journal);
    PxFree(name.Buffer);
    if (status == STATUS_OBJECT_NAME_NOT_FOUND || status == STATUS_OBJECT_PATH_NOT_FOUND) {
        return STATUS_SUCCESS;
    }
    HANDLE file = nullptr;
    if (NT_SUCCESS(status)) {
        status =
            ImgFileOpen(image, FILE_OPEN, IMG_FILE_ACCESS, FILE_SHARE_READ, FILE_RANDOM_ACCESS, checkAccess, &file);
    }
    if (NT_SUCCESS(status)) {
        bool stale = false;
        status = Apply(journal, file, &stale, nullptr);
        ZwClose(file);
        if (NT_SUCCESS(status)) {
            PxDeleteFileByHandle(journal);
        }
    }
    if (journal != nullptr) {
        ZwClose(journal);
    }
    return status;
}

void ImgJournalDrop(PCUNICODE_STRING image, BOOLEAN checkAccess) {
    UNICODE_STRING name = {};
    if (!NT_SUCCESS(JournalName(image, &name))) {
        return;
    }
    HANDLE journal = nullptr;
    if (NT_SUCCESS(OpenJournal(nullptr, &name, checkAccess, &journal))) {
        PxDeleteFileByHandle(journal);
        ZwClose(journal);
    }
    PxFree(name.Buffer);
}
