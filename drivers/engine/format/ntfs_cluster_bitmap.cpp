/*
 * Generates the cluster bitmap piece by piece from the layout, so memory use stays at one 16 KiB
 * buffer whatever the volume size. Each piece is cleared, then marked with the used stretch at the
 * front and the tail past the last usable cluster. The fill result tells the write loop whether
 * the piece needs writing at all.
 */
#include "ntfs_cluster_bitmap.h"

#include "format_env.h"
#include "ntfs_writer.h"

#define FMT_NTFS_BITMAP_PIECE 16384u

namespace {

// Sets the bits [first, end) that fall into the piece starting at bit pieceBit.
BOOLEAN SetBits(UCHAR *piece, ULONGLONG pieceBit, ULONGLONG pieceBits, ULONGLONG first, ULONGLONG end) {
    // Clips the range to this piece and makes it piece-relative. For the piece at bit 131072, [0,
    // 140000) becomes [0, 8928); a range wholly outside gives from >= to.
    ULONGLONG from = first > pieceBit ? first - pieceBit : 0;
    ULONGLONG to = end < pieceBit + pieceBits ? (end > pieceBit ? end - pieceBit : 0) : pieceBits;
    if (from >= to)
        return FALSE;
    for (ULONGLONG bit = from; bit < to;) {
        // Whole bytes are set at once, odd bits singly from the lowest up. For bits 1003 to 1023,
        // five single bits finish byte 125, then bytes 126 and 127 become 0xFF.
        if (bit % 8 == 0 && to - bit >= 8) {
            piece[bit / 8] = 0xFF;
            bit += 8;
        } else {
            piece[bit / 8] |= static_cast<UCHAR>(1u << (bit % 8));
            ++bit;
        }
    }
    return TRUE;
}

} // namespace

BOOLEAN FmtNtfsFillClusterBitmap(const FmtNtfsLayout *layout, ULONGLONG offset, UCHAR *piece, ULONG length) {
    for (ULONG i = 0; i < length; ++i)
        piece[i] = 0;
    ULONGLONG pieceBit = offset * 8;
    ULONGLONG pieceBits = static_cast<ULONGLONG>(length) * 8;
    BOOLEAN used = SetBits(piece, pieceBit, pieceBits, 0, FmtNtfsUsedClusters(layout));
    // Kept as a separate call: inside the || below, it would be skipped whenever the front range
    // had set bits.
    BOOLEAN tail = SetBits(piece, pieceBit, pieceBits, layout->ClusterCount,
                           static_cast<ULONGLONG>(layout->ClusterBitmapBytes) * 8);
    return used || tail;
}

NTSTATUS FmtNtfsWriteClusterBitmap(FmtNtfsWriter *writer, const FmtNtfsLayout *layout) {
    FmtBuffer buffer(FMT_NTFS_BITMAP_PIECE);
    if (!buffer)
        return STATUS_INSUFFICIENT_RESOURCES;
    UCHAR *piece = buffer.Bytes();
    ULONGLONG base = layout->Bitmap.Lcn * layout->ClusterSize;
    NTSTATUS status = STATUS_SUCCESS;
    for (ULONGLONG offset = 0; offset < layout->ClusterBitmapBytes && NT_SUCCESS(status);
         offset += FMT_NTFS_BITMAP_PIECE) {
        ULONGLONG left = layout->ClusterBitmapBytes - offset;
        ULONG length = left < FMT_NTFS_BITMAP_PIECE ? static_cast<ULONG>(left) : FMT_NTFS_BITMAP_PIECE;
        if (FmtNtfsFillClusterBitmap(layout, offset, piece, length))
            status = FmtNtfsWrite(writer, piece, length, base + offset);
    }
    return status;
}
