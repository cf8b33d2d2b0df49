// The journal of an incremental save into a native or raw image or a VHD: the changed runs are written
// into a file beside the image and flushed, the file takes the name "<image>.tvjournal" (the
// moment the save is made), the runs are written into the image in place and flushed, and the
// journal goes. A kill before the rename leaves the old image, one after it a journal that the
// next load of the image applies again; so the image is the old one or the new one, never a mix.
//
// The journal: a 64-byte head (magic, version, the image's file id, the image's length after the
// save), then the runs (a 32-byte record each: offset in the image, length, whether it is a hole,
// the CRC-32C of its data; the data follows unless it is a hole), then a 32-byte end record
// (magic, the count of runs, its CRC). A journal that names another file id belongs to an image
// that has since been replaced whole, and is dropped.
#pragma once

#include <ntddk.h>

struct TvBackend;

// The incremental save of the backend's changed sectors into its bound image at target: the
// header block (native images; null for raw) at offset 0, the changes at dataStart, the file
// made fileLength long. The store is held while the changes are taken and journalled. On
// failure before the journal took its name the image is untouched; after it, the journal is
// left for the next load to finish the save.
NTSTATUS ImgJournalSave(TvBackend *backend, PCUNICODE_STRING target, BOOLEAN checkAccess, const UCHAR *headerBlock,
                        ULONGLONG dataStart, ULONGLONG fileLength);

// A journal being written: runs go in at `at`.
struct ImgJournalWriter {
    HANDLE file;
    ULONGLONG at;
    ULONGLONG runs;
    ULONGLONG bytes;
};

// Puts length bytes to be written at offset of the image into the journal (runs of at most 1 MiB).
NTSTATUS ImgJournalPut(ImgJournalWriter *writer, ULONGLONG offset, const VOID *data, ULONG length);

// Puts the writes of a save into the journal, and the image's length after it into *fileLength.
typedef NTSTATUS (*ImgJournalProducer)(PVOID context, ImgJournalWriter *writer, ULONGLONG *fileLength);

// ImgJournalSave with the writes produce puts in (a virtual disk's, in the order it made them).
// On a failure of produce nothing of the image is touched.
NTSTATUS ImgJournalSaveWith(TvBackend *backend, PCUNICODE_STRING target, BOOLEAN checkAccess,
                            ImgJournalProducer produce, PVOID context);

// Before an image is loaded: a journal beside it is applied and removed (a journal of another
// file is only removed). STATUS_FILE_CORRUPT_ERROR for a journal that cannot be read whole: the
// image is left as it is, with the journal. No journal: STATUS_SUCCESS.
NTSTATUS ImgJournalRecover(PCUNICODE_STRING image, BOOLEAN checkAccess);

// Removes the journal beside image, if any: the image was replaced by a whole new file.
void ImgJournalDrop(PCUNICODE_STRING image, BOOLEAN checkAccess);
