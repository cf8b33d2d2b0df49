// Security descriptors of a new volume and the $Secure indexes over them.
//
// Self-relative descriptor: 0 revision 1 | 2 control 0x8004 | 4 owner | 8 group | 12 SACL 0
//   | 16 DACL 0x14; DACL: revision 2, size, ACE count; ACE: type 0, flags, size, mask, SID.
// $SDS entry: hash, security id, offset in the stream (u64), length (u32), descriptor.
#pragma once

#include "ntfs_layout.h"

#define FMT_NTFS_VOLUME_DESCRIPTOR_BYTES 100u
#define FMT_NTFS_SDS_DESCRIPTOR_BYTES 104u
#define FMT_NTFS_ROOT_DESCRIPTOR_BYTES 4140u
#define FMT_NTFS_SDS_BLOCK_BYTES 512u
#define FMT_NTFS_SDS_MIRROR_OFFSET 0x40000u
#define FMT_NTFS_SDS_DATA_SIZE 0x400FCu
#define FMT_NTFS_SDS_ENTRY_BYTES 124u // 20-byte header and the descriptor

// Each 32-bit word of the descriptor: rotate the hash left by 3, then add the word.
ULONG FmtNtfsSecurityHash(const UCHAR *descriptor, ULONG length);

ULONG FmtNtfsBuildVolumeDescriptor(UCHAR *out);
// The descriptor stored under security id 0x100 (files) or 0x101 (directories).
ULONG FmtNtfsBuildSdsDescriptor(UCHAR *out, ULONG securityId);
ULONG FmtNtfsBuildRootDescriptor(UCHAR *out);
// The first 512 bytes of the $SDS stream (also written at its mirror offset).
void FmtNtfsBuildSdsBlock(UCHAR *out);

// Index entries of $Secure's $SDH and $SII roots (end entry included); returns the length.
ULONG FmtNtfsBuildSdhEntries(UCHAR *out);
ULONG FmtNtfsBuildSiiEntries(UCHAR *out);

// Stored form of S-1-5-32-544 (16 bytes), used by the quota index too.
ULONG FmtNtfsPutAdministratorsSid(UCHAR *out);
