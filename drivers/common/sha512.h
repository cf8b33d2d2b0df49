// SHA-512 of the support library. The digest holds the eight chaining words H0..H7 in
// the machine's little-endian order: each 8-byte group is the reverse of the usual
// printed (big-endian) form. Callers that mix digests into handles and ids rely on it.
#pragma once

#include "nt/types.h"
#include "nt/status.h"

#define PX_SHA512_BLOCK_BYTES 128
#define PX_SHA512_DIGEST_BYTES 64

typedef struct _PX_SHA512_CONTEXT {
    ULONG64 State[8];    // chaining words
    ULONG64 BitCount;    // message bits compressed or buffered so far
    ULONG64 BufferBytes; // bytes waiting in Buffer
    UCHAR Buffer[PX_SHA512_BLOCK_BYTES];
} PX_SHA512_CONTEXT, *PPX_SHA512_CONTEXT;

void PxSha512Init(PPX_SHA512_CONTEXT context);
void PxSha512Update(PPX_SHA512_CONTEXT context, const void *data, SIZE_T length);
// The compression function over one whole block, added into the chaining words.
void PxSha512Block(const UCHAR *block, PPX_SHA512_CONTEXT context);
void PxSha512Final(PPX_SHA512_CONTEXT context, UCHAR digest[PX_SHA512_DIGEST_BYTES]);

// Digest of one message; data may be null only when length is 0.
NTSTATUS PxSha512(const void *data, SIZE_T length, UCHAR digest[PX_SHA512_DIGEST_BYTES]);
