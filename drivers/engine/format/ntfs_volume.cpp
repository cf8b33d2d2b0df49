/*
 * Formats a volume in one pass: the layout is computed, the boot sector is written, then the MFT,
 * its mirror and the data of each system file go to the runs the layout gives them. The MFT
 * records and the data passes read the same layout, so a record and its data agree only while the
 * layout stays unchanged after the time stamp and object id are set. A failing step ends the
 * format with its status, and what was written before stays on the disk.
 */
#include "ntfs_volume.h"

#include "format_env.h"
#include "ntfs_attrdef.h"
#include "ntfs_boot.h"
#include "ntfs_bytes.h"
#include "ntfs_cluster_bitmap.h"
#include "ntfs_index.h"
#include "ntfs_record.h"
#include "ntfs_security.h"
#include "ntfs_system_files.h"
#include "ntfs_upcase.h"
#include "ntfs_writer.h"

namespace {

// Byte offset on the volume: cluster 4 of 4096 bytes starts at 16384.
ULONGLONG RunOffset(const FmtNtfsLayout *layout, const FmtNtfsRun &run) {
    return run.Lcn * layout->ClusterSize;
}

// Writes length bytes that fill() builds in a zeroed work buffer.
template <typename Fill> NTSTATUS WriteBuilt(FmtNtfsWriter *writer, ULONG length, ULONGLONG offset, Fill fill) {
    FmtBuffer buffer(length);
    if (!buffer)
        return STATUS_INSUFFICIENT_RESOURCES;
    // A failing fill returns before the write, so a half-built buffer does not reach the disk.
    FMT_NTFS_CHECK(fill(buffer.Bytes()));
    return FmtNtfsWrite(writer, buffer.Bytes(), length, offset);
}

// Four random 32-bit values fill the 16 bytes of the id.
void TakeObjectId(FmtNtfsLayout *layout) {
    for (ULONG i = 0; i < 4; ++i)
        FmtNtfsPut32(layout->VolumeObjectId + 4 * i, FmtRandomSerial());
}

// The MFT image holds every record. The mirror copies records 0 to 3, and with clusters above
// 4 KiB every record of its one cluster: readers compare the mirror's whole cluster with the MFT
// and refuse a volume whose mirror holds zeros there.
NTSTATUS WriteMft(FmtNtfsWriter *writer, const FmtNtfsLayout *layout) {
    ULONG bytes = static_cast<ULONG>(layout->MftBytes);
    FmtBuffer mft(bytes);
    if (!mft)
        return STATUS_INSUFFICIENT_RESOURCES;
    // Empty records go in first, and the system records then replace slots 0 to 26.
    FmtNtfsInitMftRecords(layout, mft.Bytes(), bytes / FMT_NTFS_RECORD_SIZE);
    FMT_NTFS_CHECK(FmtNtfsBuildSystemRecords(layout, mft.Bytes()));
    FMT_NTFS_CHECK(FmtNtfsWrite(writer, mft.Bytes(), bytes, layout->MftOffset));
    ULONGLONG mirrorBytes = layout->Mirror.Clusters * layout->ClusterSize;
    // The mirror comes from the finished image, so its records match the MFT byte for byte, update
    // sequences included. The smaller size keeps the read inside the image when the mirror's run
    // is larger than the MFT.
    return FmtNtfsWrite(writer, mft.Bytes(), static_cast<ULONG>(mirrorBytes < bytes ? mirrorBytes : bytes),
                        layout->MirrorOffset);
}

} // namespace

NTSTATUS FmtNtfsBuildVolume(FmtNtfsWriter *writer, FmtNtfsLayout *layout) {
    if (writer == nullptr || layout == nullptr)
        return STATUS_INVALID_PARAMETER;
    // The time stamp and the object id go into the MFT records, so both must be set before
    // WriteMft.
    layout->TimeStamp = FmtSystemTime();
    TakeObjectId(layout);

    FMT_NTFS_CHECK(WriteMft(writer, layout));
    UCHAR mftBitmap[8] = {};
    // Bit n stands for record n. The value is stored low byte first as FF FF 00 07, and the 07 in
    // byte 3 sets bits 24 to 26.
    FmtNtfsPut32(mftBitmap, FMT_NTFS_MFT_BITMAP_IN_USE);
    FMT_NTFS_CHECK(FmtNtfsWrite(writer, mftBitmap, sizeof mftBitmap, RunOffset(layout, layout->MftBitmap)));
    FMT_NTFS_CHECK(WriteBuilt(writer, FMT_NTFS_ATTRDEF_BYTES, RunOffset(layout, layout->AttrDef), [](UCHAR *b) {
        FmtNtfsBuildAttrDef(b);
        return STATUS_SUCCESS;
    }));
    FMT_NTFS_CHECK(FmtNtfsWriteClusterBitmap(writer, layout));
    FMT_NTFS_CHECK(WriteBuilt(writer, FMT_NTFS_UPCASE_BYTES, RunOffset(layout, layout->Upcase), [](UCHAR *b) {
        FmtNtfsBuildUpcase(b, FMT_NTFS_UPCASE_BYTES);
        return STATUS_SUCCESS;
    }));
    FMT_NTFS_CHECK(WriteBuilt(writer, FMT_NTFS_INDEX_BLOCK, RunOffset(layout, layout->RootIndex),
                              [layout](UCHAR *b) { return FmtNtfsBuildRootIndexBlock(layout, b); }));
    // NTFS takes a log filled with 0xFF as empty, so nothing is replayed at the first mount.
    FMT_NTFS_CHECK(FmtNtfsWriteFill(writer, 0xFF, layout->LogFile.Clusters * layout->ClusterSize,
                                    RunOffset(layout, layout->LogFile)));
    FMT_NTFS_CHECK(
        WriteBuilt(writer, FMT_NTFS_ROOT_DESCRIPTOR_BYTES, RunOffset(layout, layout->RootSecurity), [](UCHAR *b) {
            FmtNtfsBuildRootDescriptor(b);
            return STATUS_SUCCESS;
        }));
    // One builder serves both copies, since the mirror has to equal the first block.
    auto sds = [](UCHAR *b) {
        FmtNtfsBuildSdsBlock(b);
        return STATUS_SUCCESS;
    };
    FMT_NTFS_CHECK(WriteBuilt(writer, FMT_NTFS_SDS_BLOCK_BYTES, RunOffset(layout, layout->Sds), sds));
    // The second copy starts 256 KiB into the stream, inside the size that the $Secure record
    // gives for $SDS.
    return WriteBuilt(writer, FMT_NTFS_SDS_BLOCK_BYTES, RunOffset(layout, layout->Sds) + FMT_NTFS_SDS_MIRROR_OFFSET,
                      sds);
}

NTSTATUS FmtNtfsWith(USHORT sectorSize, ULONG clusterSize, FmtWriteRoutine write, PVOID context, ULONGLONG length,
                     PCSTR label) {
    // Checked before anything else, as every later step ends in a call of this routine.
    if (write == nullptr)
        return STATUS_INVALID_PARAMETER;
    FmtNtfsLayout layout;
    FMT_NTFS_CHECK(FmtNtfsComputeLayout(sectorSize, clusterSize, length, label, &layout));
    // Borrows the label from the layout, which lives as long as the writer does. The cursor starts
    // at 0.
    FmtNtfsWriter writer{sectorSize, write, context, layout.VolumeSize, layout.Label, 0};
    FMT_NTFS_CHECK(FmtNtfsWriteBootSector(&writer, &layout));
    return FmtNtfsBuildVolume(&writer, &layout);
}
