/*
 * Builds the security descriptors of a new volume and the contents of $Secure that refer to them.
 * Small tables of SIDs and access entries go through one descriptor writer, which lays out the
 * self-relative form. Descriptors for $SDS are rebuilt whenever their hash is needed, so the
 * stream and the $SDH and $SII indexes agree without shared state. The two order tables hold the
 * position of each descriptor in the stream and the order each index requires.
 */
#include "ntfs_security.h"

#include "ntfs_bytes.h"
#include "ntfs_index.h"
#include "ntfs_system_files.h"

namespace {

// S-1-5-x or S-1-5-32-x, stored: revision, sub-authority count, authority (big-endian), subs.
struct Sid {
    // Decides how many of the Sub values are stored; with a count of 1 the second is ignored and
    // the SID takes 12 bytes instead of 16.
    UCHAR Count;
    ULONG Sub[2];
};

constexpr Sid kLocalSystem{1, {18, 0}};      // S-1-5-18
constexpr Sid kAuthenticated{1, {11, 0}};    // S-1-5-11
constexpr Sid kAdministrators{2, {32, 544}}; // S-1-5-32-544
constexpr Sid kUsers{2, {32, 545}};          // S-1-5-32-545

ULONG SidLength(const Sid &sid) {
    return 8u + 4u * sid.Count;
}

ULONG PutSid(UCHAR *out, const Sid &sid) {
    for (ULONG i = 0; i < 8; ++i)
        out[i] = 0;
    out[0] = 1;
    out[1] = sid.Count;
    out[7] = 5; // NT authority
    for (ULONG i = 0; i < sid.Count; ++i)
        FmtNtfsPut32(out + 8 + 4 * i, sid.Sub[i]);
    return SidLength(sid);
}

// The entry type is not kept here: PutDescriptor leaves that byte zero, which means access
// allowed.
struct Ace {
    UCHAR Flags;
    ULONG Mask;
    Sid Trustee;
};

// Header, DACL and ACEs at 0x14, owner and group after the DACL's full size.
ULONG PutDescriptor(UCHAR *out, ULONG aclSize, const Ace *aces, ULONG aceCount, const Sid &owner, const Sid &group) {
    constexpr ULONG kDaclOffset = 0x14;
    // The owner follows the declared ACL size, not the last entry, so aclSize must be at least 8
    // plus the sizes of all entries, or the owner would overwrite them.
    ULONG ownerOffset = kDaclOffset + aclSize;
    ULONG groupOffset = ownerOffset + SidLength(owner);
    ULONG total = groupOffset + SidLength(group);
    // Leaves the SACL offset, the ACE type bytes and any unused ACL space at zero.
    for (ULONG i = 0; i < total; ++i)
        out[i] = 0;
    out[0] = 1;
    FmtNtfsPut16(out + 2, 0x8004); // self-relative, DACL present
    FmtNtfsPut32(out + 4, ownerOffset);
    FmtNtfsPut32(out + 8, groupOffset);
    FmtNtfsPut32(out + 16, kDaclOffset);
    UCHAR *acl = out + kDaclOffset;
    acl[0] = 2;
    FmtNtfsPut16(acl + 2, aclSize);
    FmtNtfsPut16(acl + 4, aceCount);
    ULONG at = 8;
    for (ULONG i = 0; i < aceCount; ++i) {
        // Type, flags, size and mask take 8 bytes, followed by the SID: 20 bytes for local system,
        // 24 for administrators.
        ULONG size = 8 + SidLength(aces[i].Trustee);
        acl[at + 1] = aces[i].Flags;
        FmtNtfsPut16(acl + at + 2, size);
        FmtNtfsPut32(acl + at + 4, aces[i].Mask);
        PutSid(acl + at + 8, aces[i].Trustee);
        at += size;
    }
    PutSid(out + ownerOffset, owner);
    PutSid(out + groupOffset, group);
    return total;
}

// 8 bytes of ACL header, 20 for the local system entry and 24 for administrators give 52. Changing
// the trustees means changing this too.
constexpr ULONG kSdsAclSize = 0x34;

// Places a descriptor in the $SDS stream. A 20-byte header and 104 bytes of descriptor make 124,
// and entries start on multiples of 16, so the second one is at 128.
struct SdsEntry {
    ULONG SecurityId;
    ULONG StreamOffset;
};

// In hash order, as the $SDH index wants them.
constexpr SdsEntry kSdhOrder[] = {{FMT_NTFS_SECURITY_ID_DIRECTORIES, 128}, {FMT_NTFS_SECURITY_ID_FILES, 0}};
// In id order, as the $SII index wants them.
constexpr SdsEntry kSiiOrder[] = {{FMT_NTFS_SECURITY_ID_FILES, 0}, {FMT_NTFS_SECURITY_ID_DIRECTORIES, 128}};

ULONG DescriptorHash(ULONG securityId) {
    UCHAR descriptor[FMT_NTFS_SDS_DESCRIPTOR_BYTES];
    ULONG length = FmtNtfsBuildSdsDescriptor(descriptor, securityId);
    return FmtNtfsSecurityHash(descriptor, length);
}

// hash, id, stream offset (u64), entry length (u32): the $SDS entry header.
void PutSdsHeader(UCHAR *out, const SdsEntry &entry) {
    // The same 20 bytes are stored in front of the descriptor and as data in both indexes, so all
    // three copies come from this function.
    FmtNtfsPut32(out + 0, DescriptorHash(entry.SecurityId));
    FmtNtfsPut32(out + 4, entry.SecurityId);
    FmtNtfsPut64(out + 8, entry.StreamOffset);
    FmtNtfsPut32(out + 16, FMT_NTFS_SDS_ENTRY_BYTES);
}

} // namespace

ULONG FmtNtfsSecurityHash(const UCHAR *descriptor, ULONG length) {
    ULONG hash = 0;
    // Rotates left by 3 and adds the next 32-bit word, wrapping on overflow: words 1 and 2 give 1,
    // then 8 + 2 = 10. A tail shorter than 4 bytes is ignored.
    for (ULONG i = 0; i + 4 <= length; i += 4)
        hash = ((hash << 3) | (hash >> 29)) + FmtNtfsGet32(descriptor + i);
    return hash;
}

ULONG FmtNtfsBuildVolumeDescriptor(UCHAR *out) {
    const Ace aces[] = {{0, 0x12019F, kLocalSystem}, {0, 0x12019F, kAdministrators}};
    return PutDescriptor(out, kSdsAclSize, aces, 2, kLocalSystem, kAdministrators);
}

ULONG FmtNtfsBuildSdsDescriptor(UCHAR *out, ULONG securityId) {
    // Any id other than the one for files gets the wider mask.
    ULONG mask = securityId == FMT_NTFS_SECURITY_ID_FILES ? 0x120089 : 0x12019F;
    const Ace aces[] = {{0, mask, kLocalSystem}, {0, mask, kAdministrators}};
    return PutDescriptor(out, kSdsAclSize, aces, 2, kAdministrators, kAdministrators);
}

ULONG FmtNtfsBuildRootDescriptor(UCHAR *out) {
    // Flags 0x0B: inherited by files and folders, not applied to the root itself.
    const Ace aces[] = {
        {0, 0x1F01FF, kAdministrators}, {0x0B, 0x10000000, kAdministrators},
        {0, 0x1F01FF, kLocalSystem},    {0x0B, 0x10000000, kLocalSystem},
        {0, 0x1301BF, kAuthenticated},  {0x0B, 0xE0010000, kAuthenticated},
        {0, 0x1200A9, kUsers},          {0x0B, 0xA0000000, kUsers},
    };
    // The eight entries need 184 bytes, but the ACL is declared as 0x1000, so owner and group
    // begin at 0x1014 and the result is 4140 bytes long. The out buffer must hold all of it.
    return PutDescriptor(out, 0x1000, aces, 8, kLocalSystem, kLocalSystem);
}

void FmtNtfsBuildSdsBlock(UCHAR *out) {
    for (ULONG i = 0; i < FMT_NTFS_SDS_BLOCK_BYTES; ++i)
        out[i] = 0;
    for (const SdsEntry &entry : kSiiOrder) {
        // The position in the block has to equal the stream offset recorded in the header, since
        // the indexes find the descriptor by that offset.
        UCHAR *at = out + entry.StreamOffset;
        PutSdsHeader(at, entry);
        FmtNtfsBuildSdsDescriptor(at + 20, entry.SecurityId);
    }
}

ULONG FmtNtfsBuildSdhEntries(UCHAR *out) {
    ULONG at = 0;
    // The order comes from the table and is not computed. Any change to a mask or SID in these
    // descriptors changes their hashes, so kSdhOrder must be checked again.
    for (const SdsEntry &entry : kSdhOrder) {
        UCHAR *e = out + at;
        // Key of hash and id at 16 to 24, data at 24 to 44, then 4 bytes up to 48. Two entries and
        // the end entry return 112.
        FmtNtfsPutViewEntryHeader(e, 24, 20, 48, 8);
        FmtNtfsPut32(e + 16, DescriptorHash(entry.SecurityId));
        FmtNtfsPut32(e + 20, entry.SecurityId);
        PutSdsHeader(e + 24, entry);
        e[44] = 'I', e[46] = 'I'; // the customary "II" padding of $SDH entries
        at += 48;
    }
    return at + FmtNtfsBuildEndEntry(out + at);
}

ULONG FmtNtfsBuildSiiEntries(UCHAR *out) {
    ULONG at = 0;
    for (const SdsEntry &entry : kSiiOrder) {
        UCHAR *e = out + at;
        // The key is the id alone, so the 20 data bytes end exactly at 40 and no padding is left.
        // The total returned is 96.
        FmtNtfsPutViewEntryHeader(e, 20, 20, 40, 4);
        FmtNtfsPut32(e + 16, entry.SecurityId);
        PutSdsHeader(e + 20, entry);
        at += 40;
    }
    return at + FmtNtfsBuildEndEntry(out + at);
}

// Writes 16 bytes, the key length the $O index of $Quota declares for its owner SID.
ULONG FmtNtfsPutAdministratorsSid(UCHAR *out) {
    return PutSid(out, kAdministrators);
}
