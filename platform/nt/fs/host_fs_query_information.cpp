// IRP_MJ_QUERY_INFORMATION: the classes callers of this kernel ask for.
#include <cerrno>
#include <cstring>

#include "fs/host_fs.h"
#include "fs/host_path.h"
#include "fs/host_status.h"

namespace tvnt::fs {
namespace {

// Answers queries about an open file from its file object, its open and the host's stat data.
// HostFsQueryInformation checks the class, the length and the open in that order, then answers the
// position and name classes directly. The other classes share one set of facts gathered by
// FactsOf, which is laid out in the system buffer as the class demands. MinimumLength decides
// which classes exist here, so a new class needs an entry there as well as a case in the handler.
constexpr ULONG SymbolicLinkTag = 0xA000000C;

// What one query needs to know, gathered once so that the cases only format it.
struct Facts {
    struct stat Stat;
    bool DeletePending;
    ULONG Attributes;
    LONGLONG Creation;
};

// The stat comes from the descriptor, so it describes the file held open whatever its name is now.
// The lock covers the state kept in the shared Fcb. On failure the remaining fields are unset and
// must not be used.
NTSTATUS FactsOf(OpenFile *open, Facts &facts) {
    if (fstat(open->Fd.Get(), &facts.Stat) != 0)
        return StatusFromErrno(errno);
    std::lock_guard guard(FileControlLock());
    facts.DeletePending = open->Fcb->DeletePending;
    facts.Attributes = FileAttributesOf(facts.Stat, open->Fcb);
    facts.Creation = CreationTimeOf(open->Directory.Get(), open->Leaf.c_str(), facts.Stat);
    return STATUS_SUCCESS;
}

void Basic(const Facts &f, FILE_BASIC_INFORMATION &out) {
    out.CreationTime.QuadPart = f.Creation;
    out.LastAccessTime.QuadPart = NtTimeOf(f.Stat.st_atim);
    out.LastWriteTime.QuadPart = NtTimeOf(f.Stat.st_mtim);
    out.ChangeTime.QuadPart = NtTimeOf(f.Stat.st_ctim);
    out.FileAttributes = f.Attributes;
}

// A host folder has a size of its own, often 4096; callers see 0 instead.
LONGLONG EndOf(const struct stat &st) {
    return S_ISDIR(st.st_mode) ? 0 : (LONGLONG)st.st_size;
}

// Variable-length name records: the fixed part must fit; a name that does not fit is cut
// with STATUS_BUFFER_OVERFLOW.
NTSTATUS NameRecord(const std::u16string &name, PVOID buffer, ULONG length, ULONG_PTR &information) {
    constexpr ULONG Fixed = FIELD_OFFSET(FILE_NAME_INFORMATION, FileName);
    auto *out = static_cast<PFILE_NAME_INFORMATION>(buffer);
    ULONG bytes = (ULONG)(name.size() * sizeof(WCHAR));
    // The full length is stored even when the name is cut, so the caller can work out the buffer
    // it needs.
    out->FileNameLength = bytes;
    // Unsigned: length must be at least Fixed, which the MinimumLength check in the handler
    // ensures.
    ULONG room = length - Fixed;
    // A cut keeps whole characters. With Fixed 4 and length 11 there is room for 7 bytes, so a
    // 10-byte name is cut to 6 and information becomes 10.
    ULONG copied = bytes <= room ? bytes : room & ~1U;
    std::memcpy(out->FileName, name.data(), copied);
    information = Fixed + copied;
    return copied == bytes ? STATUS_SUCCESS : STATUS_BUFFER_OVERFLOW;
}

// For fixed-size classes this is also the byte count reported on success. Name classes need only
// the part before the name, as NameRecord can cut the rest. 0 means the class is not supported.
ULONG MinimumLength(FILE_INFORMATION_CLASS c) {
    switch (c) {
    case FileBasicInformation:
        return sizeof(FILE_BASIC_INFORMATION);
    case FileStandardInformation:
        return sizeof(FILE_STANDARD_INFORMATION);
    case FileInternalInformation:
        return sizeof(FILE_INTERNAL_INFORMATION);
    case FileEaInformation:
        return sizeof(FILE_EA_INFORMATION);
    case FilePositionInformation:
        return sizeof(FILE_POSITION_INFORMATION);
    case FileNetworkOpenInformation:
        return sizeof(FILE_NETWORK_OPEN_INFORMATION);
    case FileAttributeTagInformation:
        return sizeof(FILE_ATTRIBUTE_TAG_INFORMATION);
    case FileNameInformation:
    case FileAlternateNameInformation:
    case FileShortNameInformation:
        return FIELD_OFFSET(FILE_NAME_INFORMATION, FileName);
    default:
        return 0;
    }
}

} // namespace

NTSTATUS HostFsQueryInformation(PDEVICE_OBJECT, PIRP irp) {
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    PFILE_OBJECT file = sp->FileObject;
    OpenFile *open = OpenOf(file);
    FILE_INFORMATION_CLASS c = sp->Parameters.QueryFile.FileInformationClass;
    ULONG length = sp->Parameters.QueryFile.Length;
    PVOID buffer = irp->AssociatedIrp.SystemBuffer;
    ULONG minimum = MinimumLength(c);
    if (minimum == 0)
        return HostFsComplete(irp, STATUS_INVALID_INFO_CLASS);
    if (length < minimum || buffer == nullptr)
        return HostFsComplete(irp, STATUS_INFO_LENGTH_MISMATCH);
    if (open == nullptr || open->Fcb == nullptr)
        return HostFsComplete(irp, STATUS_INVALID_PARAMETER); // the volume itself has no file facts
    if (c == FilePositionInformation) {
        static_cast<PFILE_POSITION_INFORMATION>(buffer)->CurrentByteOffset = file->CurrentByteOffset;
        return HostFsComplete(irp, STATUS_SUCCESS, minimum);
    }
    if (c == FileNameInformation) {
        // Built from the open's components, which a rename replaces, so the answer follows the
        // file's new name. A cut name is completed with its byte count along with the overflow
        // status.
        ULONG_PTR information;
        NTSTATUS status = NameRecord(HostNameToNt(open->Components), buffer, length, information);
        return HostFsComplete(irp, status, information);
    }
    if (c == FileAlternateNameInformation || c == FileShortNameInformation) {
        std::u16string shortName = ShortNameOf(open->Directory.Get(), open->Leaf);
        // An empty result means there is no short name to report.
        if (shortName.empty())
            return HostFsComplete(irp, STATUS_OBJECT_NAME_NOT_FOUND);
        ULONG_PTR information;
        NTSTATUS status = NameRecord(shortName, buffer, length, information);
        return HostFsComplete(irp, status, information);
    }
    Facts f;
    NTSTATUS status = FactsOf(open, f);
    if (!NT_SUCCESS(status))
        return HostFsComplete(irp, status);
    // Clears what the cases below do not assign, the size in FileEaInformation among them. Only
    // minimum bytes are touched, however long the buffer is.
    std::memset(buffer, 0, minimum);
    switch (c) {
    case FileBasicInformation:
        Basic(f, *static_cast<PFILE_BASIC_INFORMATION>(buffer));
        break;
    case FileStandardInformation: {
        auto *out = static_cast<PFILE_STANDARD_INFORMATION>(buffer);
        out->AllocationSize.QuadPart = AllocationOf(f.Stat);
        out->EndOfFile.QuadPart = EndOf(f.Stat);
        out->NumberOfLinks = (ULONG)f.Stat.st_nlink;
        out->DeletePending = f.DeletePending;
        out->Directory = S_ISDIR(f.Stat.st_mode);
        break;
    }
    case FileInternalInformation:
        static_cast<PFILE_INTERNAL_INFORMATION>(buffer)->IndexNumber.QuadPart = (LONGLONG)f.Stat.st_ino;
        break;
    case FileEaInformation:
        break; // no extended attributes: size 0
    case FileNetworkOpenInformation: {
        auto *out = static_cast<PFILE_NETWORK_OPEN_INFORMATION>(buffer);
        // Filled through a temporary because the network-open record puts the sizes between the
        // times and the attributes.
        FILE_BASIC_INFORMATION basic;
        Basic(f, basic);
        out->CreationTime = basic.CreationTime;
        out->LastAccessTime = basic.LastAccessTime;
        out->LastWriteTime = basic.LastWriteTime;
        out->ChangeTime = basic.ChangeTime;
        out->AllocationSize.QuadPart = AllocationOf(f.Stat);
        out->EndOfFile.QuadPart = EndOf(f.Stat);
        out->FileAttributes = f.Attributes;
        break;
    }
    case FileAttributeTagInformation: {
        auto *out = static_cast<PFILE_ATTRIBUTE_TAG_INFORMATION>(buffer);
        out->FileAttributes = f.Attributes;
        // The tag follows the attribute computed in FactsOf, so the two fields cannot disagree.
        out->ReparseTag = (f.Attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? SymbolicLinkTag : 0;
        break;
    }
    default:
        break;
    }
    return HostFsComplete(irp, STATUS_SUCCESS, minimum);
}

} // namespace tvnt::fs
