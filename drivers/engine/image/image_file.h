// Image files: opening and closing them, the reads, writes and growth of a volume whose
// data stays in its image file, and the creation of an empty native image.
#pragma once

#include <ntddk.h>

#include "protocol/bit_words.h"
#include "store/store_api.h"

struct TvBackend;

// ImgOpenImageFile mode bits.
#define IMG_OPEN_CREATE 0x1u       // FILE_OVERWRITE_IF, made sparse when buffered
#define IMG_OPEN_BUFFERED 0x2u     // without FILE_NO_INTERMEDIATE_BUFFERING
#define IMG_OPEN_CHECK_ACCESS 0x4u // the open checks the requester's access rights
#define IMG_OPEN_READ 0x8u         // read access only: the volume never writes back

// What an image file is opened for: its data, attributes and length. No execute right
// (a checked open gets it only for an executable file) and no rights over its security;
// a new file is also opened for DELETE, so that a failed creation can remove it.
#define IMG_FILE_ACCESS (FILE_GENERIC_READ | FILE_GENERIC_WRITE)

// Whether a volume of these mount flags ever writes to its image: a load-only memory volume
// and a read-only file-backed one do not, so reading the image is all they may ask.
inline bool ImgVolumeWritesImage(ULONG mountFlags) {
    return (mountFlags & TV_MOUNT_MEMORY) ? (mountFlags & TV_MOUNT_LOAD_ONLY) == 0
                                          : (mountFlags & TV_MOUNT_READ_ONLY) == 0;
}

// Synchronous file primitives on kernel handles. A short read or write is a failure
// (STATUS_END_OF_FILE for reads). ImgFileOpen opens files only, or folders only when
// createOptions hold FILE_DIRECTORY_FILE.
NTSTATUS ImgFileOpen(PCUNICODE_STRING path, ULONG disposition, ACCESS_MASK access, ULONG share, ULONG createOptions,
                     BOOLEAN checkAccess, HANDLE *out);
// ImgFileOpen of path's last name in folder, an open folder (null: of path itself). The name
// is looked up in that folder, wherever its path leads now, and a link there is not followed.
NTSTATUS ImgFileOpenIn(HANDLE folder, PCUNICODE_STRING path, ULONG disposition, ACCESS_MASK access, ULONG share,
                       ULONG createOptions, BOOLEAN checkAccess, HANDLE *out);
// path's folder, up to and with its last separator (so that a drive's root names its
// folder), and the name that follows (either may be null). False when path has no folder
// or no name in it.
bool ImgSplitPath(PCUNICODE_STRING path, UNICODE_STRING *folder, UNICODE_STRING *name);
NTSTATUS ImgFileRead(HANDLE file, ULONGLONG offset, PVOID buffer, ULONG length);
NTSTATUS ImgFileWrite(HANDLE file, ULONGLONG offset, const VOID *buffer, ULONG length);
NTSTATUS ImgFileGetSize(HANDLE file, ULONGLONG *size);
// Whether path (its last name in folder, an open folder, when not null) still names the file
// open as file: false once that file was deleted or replaced on the host (or the path cannot
// be opened at all).
bool ImgFileIsAt(HANDLE file, HANDLE folder, PCUNICODE_STRING path);
NTSTATUS ImgFileSetSize(HANDLE file, ULONGLONG size);
NTSTATUS ImgFileSetSparse(HANDLE file);
// Punches [offset, offset + length) into a hole (reads as zeros afterwards).
NTSTATUS ImgFileZeroRange(HANDLE file, ULONGLONG offset, ULONGLONG length);
NTSTATUS ImgFileFlush(HANDLE file);
// The data runs of [offset, offset + length), at most room of them in file order; *count
// is how many were written (a full buffer means: ask again after the last).
NTSTATUS ImgFileQueryData(HANDLE file, ULONGLONG offset, ULONGLONG length, FILE_ALLOCATED_RANGE_BUFFER *ranges,
                          ULONG room, ULONG *count);

// A save to a path writes a new file beside the target and puts it in the target's place
// only once it is complete, so that a failed save leaves the target as it was.
// ImgFileCreateBeside makes "<target>.tvsave-XXXX" (FILE_CREATE, never an existing file)
// for all access and DELETE, share read, after removing what killed saves left there;
// ImgFileMayReplace checks, for a checked save, that the caller could overwrite and delete
// an existing target (none is fine); ImgFileReplace renames the file over target;
// ImgFileDiscard deletes the file and closes its handle. A folder handle (may be null) is
// the target's folder, held open: the new file is made and renamed there, by name in it.
NTSTATUS ImgFileCreateBeside(HANDLE folder, PCUNICODE_STRING target, BOOLEAN checkAccess, HANDLE *out);
NTSTATUS ImgFileMayReplace(PCUNICODE_STRING target, BOOLEAN checkAccess);
NTSTATUS ImgFileReplace(HANDLE file, HANDLE folder, PCUNICODE_STRING target);
void ImgFileDiscard(HANDLE file);

// The folder of a volume's image, opened by the load: the saves into the image make their
// new file and rename it there. ImgOpenImageFolder opens image's folder (attributes only,
// shared for everything). ImgCheckImageFolder refuses a save into image whose folder is no
// longer folder (swapped for a link or another folder since the load), with
// STATUS_ACCESS_DENIED and a line in the machine's log naming the path; a folder no longer
// there is STATUS_OBJECT_PATH_NOT_FOUND. A null folder passes.
NTSTATUS ImgOpenImageFolder(PCUNICODE_STRING image, BOOLEAN checkAccess, HANDLE *out);
NTSTATUS ImgCheckImageFolder(HANDLE folder, PCUNICODE_STRING image, BOOLEAN checkAccess);

// Opens or creates an image file (mode IMG_OPEN_*): all access, share read only. *size
// (may be null) gets the size of an opened file. No handle is left open on failure.
NTSTATUS ImgOpenImageFile(PCUNICODE_STRING path, ULONG mode, HANDLE *handle, ULONGLONG *size);
// Dereferences imageFile and closes imageHandle, clearing each.
void ImgCloseImage(TvBackend *backend);
// Closes imageFolder and clears it.
void ImgCloseImageFolder(TvBackend *backend);
// Binds a backend without an image handle to file (its handle from now on) and file's
// object, whose reference it takes over.
void ImgBindImage(TvBackend *backend, HANDLE file, PFILE_OBJECT object);
// The bound image's file object, referenced for the caller (null when there is none): a
// save into the bound image may bind the backend to another file meanwhile.
PFILE_OBJECT ImgReferenceImageFile(TvBackend *backend);

// The store of an image-file-backed volume whose dataOffset is set: size bytes, read,
// written and grown in the file through the image's table of operations.
NTSTATUS ImgMakeFileStore(TvBackend *backend, ULONGLONG size);

// Creates an empty native image of size rounded up to 4096 (kind 1 plain, 2 with a
// partition table, which the caller writes) and an image-file backend on it. A file that
// did not exist before is deleted again on failure.
NTSTATUS ImgCreateImageFile(PCUNICODE_STRING path, UCHAR kind, ULONGLONG size, TvBackend **out);

// Where the full save's range callback writes the image file: the file and the offset of
// the next piece, advanced by each piece.
struct ImgFileCursor {
    HANDLE file;
    ULONGLONG position;
};
// Range callback of full saves; context = ImgFileCursor. It writes the piece's data into
// the new file the save makes, leaving its all-zero runs unwritten (holes of that file).
NTSTATUS ImgFileWriteCallback(PVOID context, TvStore *store, ULONG *pieceFlags, PVOID buffer, ULONG length);
