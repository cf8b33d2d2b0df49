// The native image file: a 4096-byte header block that starts with TvImageHeader, then
// the volume's bytes. A well-formed file is exactly dataOffset + volumeSize bytes long.
#pragma once

#include <ntddk.h>

#include <stddef.h>

#define IMG_MAGIC 0x1D475F3Eu
#define IMG_VERSION 1u
#define IMG_BLOCK_SIZE 4096u
#define IMG_HEADER_TAG PxTag("Vhdr")

// Header check stages (the Stage of TvCreateResult).
#define IMG_STAGE_VALID 0u
#define IMG_STAGE_NOT_NATIVE 1u
#define IMG_STAGE_OTHER_VERSION 4u

#pragma pack(push, 1)
struct TvImageHeader {
    ULONG magic;            // 0   IMG_MAGIC
    ULONG version;          // 4   IMG_VERSION
    UCHAR zero1[76];        // 8
    ULONG dataOffset;       // 84  where the volume's bytes begin: 4096
    ULONGLONG volumeSize;   // 88  bytes, a multiple of 4096
    ULONGLONG creationTime; // 96  system time
    UCHAR zero2[16];        // 104
    ULONGLONG resizeTime;   // 120 system time of the last resize, 0 until then
};
#pragma pack(pop)
static_assert(sizeof(TvImageHeader) == 128);
static_assert(offsetof(TvImageHeader, magic) == 0);
static_assert(offsetof(TvImageHeader, version) == 4);
static_assert(offsetof(TvImageHeader, zero1) == 8);
static_assert(offsetof(TvImageHeader, dataOffset) == 84);
static_assert(offsetof(TvImageHeader, volumeSize) == 88);
static_assert(offsetof(TvImageHeader, creationTime) == 96);
static_assert(offsetof(TvImageHeader, zero2) == 104);
static_assert(offsetof(TvImageHeader, resizeTime) == 120);

// Volume sizes of native images are whole header blocks; 0 stays 0. Sizes within 4095 of
// 2^64 have no such rounding and give 0 (callers refuse them first).
inline ULONGLONG ImgRoundSize(ULONGLONG size) {
    return size > ~0ull - (IMG_BLOCK_SIZE - 1) ? 0 : (size + IMG_BLOCK_SIZE - 1) & ~(ULONGLONG)(IMG_BLOCK_SIZE - 1);
}

// Fills the header: zeros, magic, version, data offset 4096, the size rounded up to 4096,
// creation time now.
NTSTATUS ImgInitHeader(ULONGLONG volumeSize, TvImageHeader *header);
// A new header block (tag "Vhdr") filled by ImgInitHeader; *out null on failure.
NTSTATUS ImgAllocHeader(ULONGLONG volumeSize, TvImageHeader **out);
NTSTATUS ImgNewHeader(ULONGLONG volumeSize, TvImageHeader **out);
// TRUE and stage 0 for the right magic and version; FALSE with stage 1 (magic differs)
// or 4 (magic right, version not 1).
BOOLEAN ImgCheckHeader(const TvImageHeader *header, ULONG *stage);
// Opens the file for reading, checks its size (at least 4096, a multiple of 512), reads
// and checks the header. STATUS_FILE_CORRUPT_ERROR for a bad size (stage untouched) or a
// bad header (stage 1 or 4). The file is only read, with the caller's rights, and never left open.
NTSTATUS ImgOpenAndProbe(PCUNICODE_STRING path, TvImageHeader *header, ULONG *stage);
// Writes the header block (the header, then zeros to 4096) at offset 0 of a file that is
// at least 4096 bytes long; a shorter file is left untouched (STATUS_FILE_INVALID).
NTSTATUS ImgUpdateHeaderSize(HANDLE file, const TvImageHeader *header);
