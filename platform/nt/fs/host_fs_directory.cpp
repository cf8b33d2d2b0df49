// IRP_MJ_DIRECTORY_CONTROL: FileBothDirectoryInformation listings. The first query (or a
// restart) takes the listing and the pattern; later queries go on from where the last
// one stopped. The pattern matches the long name or the short name, ignoring case.
#include <cstring>

#include "fs/host_fs.h"
#include "fs/name_match.h"

namespace tvnt::fs {
namespace {

// Answers directory queries from a listing kept in the open itself. Start takes the pattern and
// the listing on the first query or a restart; the dispatch routine then packs matching entries
// into the caller's buffer, each a fixed header followed by its name. The position in the listing
// outlives the IRP, so the next query resumes there, and changes to the directory show only after
// a restart.
constexpr ULONG Fixed = FIELD_OFFSET(FILE_BOTH_DIR_INFORMATION, FileName);

bool Wanted(const OpenFile *open, const DirectoryEntry &entry) {
    if (open->Pattern == u"*")
        return true;
    // The pattern is already upper case, so the long name is raised to match; the short name is
    // compared as it stands.
    return NameMatches(open->Pattern, Upcase(entry.Name)) ||
           (!entry.ShortName.empty() && NameMatches(open->Pattern, entry.ShortName));
}

void Describe(const DirectoryEntry &entry, FILE_BOTH_DIR_INFORMATION &out) {
    // Clears the header only, as the caller copies the name itself. The zero left in
    // NextEntryOffset marks a last record until another is linked after it.
    std::memset(&out, 0, Fixed);
    const struct stat &st = entry.Stat;
    out.CreationTime.QuadPart = entry.Creation;
    out.LastAccessTime.QuadPart = NtTimeOf(st.st_atim);
    out.LastWriteTime.QuadPart = NtTimeOf(st.st_mtim);
    out.ChangeTime.QuadPart = NtTimeOf(st.st_ctim);
    out.EndOfFile.QuadPart = S_ISDIR(st.st_mode) ? 0 : st.st_size;
    out.AllocationSize.QuadPart = AllocationOf(st);
    out.FileAttributes = FileAttributesOf(st, nullptr);
    out.FileNameLength = (ULONG)(entry.Name.size() * sizeof(WCHAR));
    out.ShortNameLength = (CCHAR)(entry.ShortName.size() * sizeof(WCHAR));
    std::memcpy(out.ShortName, entry.ShortName.data(), entry.ShortName.size() * sizeof(WCHAR));
}

NTSTATUS Start(OpenFile *open, PUNICODE_STRING fileName, bool restart) {
    if (fileName != nullptr && (fileName->Length % sizeof(WCHAR) != 0 || fileName->Buffer == nullptr) &&
        fileName->Length != 0)
        return STATUS_INVALID_PARAMETER;
    bool named = fileName != nullptr && fileName->Length != 0;
    if (open->Listed && !restart)
        return STATUS_SUCCESS;
    // Set before the listing, whose filter reads it. A restart without a name keeps the earlier
    // pattern; a first query without one takes everything.
    if (named)
        open->Pattern = Upcase(std::u16string_view(fileName->Buffer, fileName->Length / sizeof(WCHAR)));
    else if (!open->Listed)
        open->Pattern.assign(1, u'*'); // not a literal: GCC 12 warns falsely (-Wrestrict) on one
    int fd = open->Leaf.empty() ? open->Directory.Get() : open->Fd.Get();
    bool root = open->Components.empty();
    NTSTATUS status =
        ListDirectory(fd, root, open->Entries, [open](const DirectoryEntry &e) { return Wanted(open, e); });
    if (!NT_SUCCESS(status))
        return status;
    // Reached only on success, so a first listing that failed is taken anew by the next query.
    open->Listed = true;
    open->Next = 0;
    return STATUS_SUCCESS;
}

} // namespace

NTSTATUS HostFsDirectoryControl(PDEVICE_OBJECT, PIRP irp) {
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    if (sp->MinorFunction != IRP_MN_QUERY_DIRECTORY)
        return HostFsComplete(irp, STATUS_NOT_SUPPORTED); // change notification is not offered
    OpenFile *open = OpenOf(sp->FileObject);
    if (open == nullptr || open->Fcb == nullptr || !open->IsDirectory)
        return HostFsComplete(irp, STATUS_INVALID_PARAMETER);
    if (!(open->Granted & FILE_LIST_DIRECTORY))
        return HostFsComplete(irp, STATUS_ACCESS_DENIED);
    if (sp->Parameters.QueryDirectory.FileInformationClass != FileBothDirectoryInformation)
        return HostFsComplete(irp, STATUS_INVALID_INFO_CLASS);
    ULONG length = sp->Parameters.QueryDirectory.Length;
    auto *buffer = static_cast<char *>(IrpBuffer(irp));
    if (buffer == nullptr || length < Fixed)
        return HostFsComplete(irp, STATUS_INFO_LENGTH_MISMATCH);
    // Read before Start, which sets Listed; it decides below between "no such file" and "no more
    // files".
    bool first = !open->Listed || (sp->Flags & SL_RESTART_SCAN);
    NTSTATUS status = Start(open, sp->Parameters.QueryDirectory.FileName, (sp->Flags & SL_RESTART_SCAN) != 0);
    if (!NT_SUCCESS(status))
        return HostFsComplete(irp, status);

    ULONG used = 0, count = 0;
    ULONG previous = 0;
    while (open->Next < open->Entries.size()) {
        const DirectoryEntry &entry = open->Entries[open->Next];
        if (!Wanted(open, entry)) {
            open->Next++;
            continue;
        }
        // Records start on 8-byte boundaries. A header of 94 bytes and a name of 6 characters end
        // at 106, so the next record starts at 112; used keeps the unpadded end.
        ULONG at = (used + 7) & ~7U;
        ULONG nameBytes = (ULONG)(entry.Name.size() * sizeof(WCHAR));
        // The first test guards the second: with at beyond length, the unsigned subtraction would
        // wrap to a huge value.
        if (at > length || length - at < Fixed + nameBytes) {
            if (count != 0)
                break;
            // Not even the first entry fits: as much of it as fits, and it is given again.
            FILE_BOTH_DIR_INFORMATION head;
            Describe(entry, head);
            std::memcpy(buffer, &head, Fixed);
            // Rounded down to whole UTF-16 units: 7 bytes left take 6, three characters. The
            // header still gives the full name length, and Next stays put.
            ULONG part = (length - Fixed) & ~1U;
            std::memcpy(buffer + Fixed, entry.Name.data(), part);
            return HostFsComplete(irp, STATUS_BUFFER_OVERFLOW, Fixed + part);
        }
        FILE_BOTH_DIR_INFORMATION head;
        Describe(entry, head);
        std::memcpy(buffer + at, &head, Fixed);
        std::memcpy(buffer + at + Fixed, entry.Name.data(), nameBytes);
        // The previous record is linked only now that its successor is in place, so the last one
        // keeps its zero offset.
        if (count != 0) {
            ULONG offset = at - previous;
            std::memcpy(buffer + previous + offsetof(FILE_BOTH_DIR_INFORMATION, NextEntryOffset), &offset,
                        sizeof(offset));
        }
        previous = at;
        used = at + Fixed + nameBytes;
        count++;
        open->Next++;
        if (sp->Flags & SL_RETURN_SINGLE_ENTRY)
            break;
    }
    if (count == 0)
        return HostFsComplete(irp, first ? STATUS_NO_SUCH_FILE : STATUS_NO_MORE_FILES);
    return HostFsComplete(irp, STATUS_SUCCESS, used);
}

} // namespace tvnt::fs
