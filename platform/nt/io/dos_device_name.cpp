// DOS names of volumes and files. Windows asks the mount manager; here the drive letters
// are the global "\GLOBAL??\X:" links, so the first letter whose link names the volume's
// device (exactly, ignoring case) is its DOS name.
#include <string>

#include "io/io_internal.h"

namespace {

// Builds a drive-letter name by asking the object manager for a device's name and comparing it
// with the link targets of A: to Z: in turn. Both exported calls go through DriveOf and copy the
// result into paged pool, the file query after appending the file's own name. The helpers report
// failure as an empty string, which the exported calls turn into STATUS_OBJECT_NAME_NOT_FOUND.
// Nothing is cached, so each call reads the links again.
std::u16string ObjectName(PVOID object) {
    ULONG needed = 0;
    // Called with no buffer just to learn the size in needed; any status but the length mismatch
    // means there is no name to fetch.
    if (ObQueryNameString(object, nullptr, 0, &needed) != STATUS_INFO_LENGTH_MISMATCH)
        return {};
    std::string block(needed, '\0');
    auto info = reinterpret_cast<POBJECT_NAME_INFORMATION>(block.data());
    if (!NT_SUCCESS(ObQueryNameString(object, info, needed, &needed)))
        return {};
    return std::u16string(reinterpret_cast<const char16_t *>(info->Name.Buffer), info->Name.Length / 2);
}

std::u16string LinkTarget(char16_t letter) {
    std::u16string linkText = u"\\GLOBAL??\\A:";
    linkText[10] = letter;
    UNICODE_STRING link{USHORT(linkText.size() * 2), USHORT(linkText.size() * 2),
                        reinterpret_cast<PWCHAR>(linkText.data())};
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &link, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE handle = nullptr;
    if (!NT_SUCCESS(ZwOpenSymbolicLinkObject(&handle, SYMBOLIC_LINK_QUERY, &attributes)))
        return {};
    // 0x7FFF characters are 65534 bytes, the largest even size a USHORT MaximumLength can hold.
    std::u16string target(0x7FFF, u'\0');
    UNICODE_STRING text{0, USHORT(target.size() * 2), reinterpret_cast<PWCHAR>(target.data())};
    NTSTATUS status = ZwQuerySymbolicLinkObject(handle, &text, nullptr);
    // Closed before the status is tested, so a failed query does not leak the handle.
    ZwClose(handle);
    if (!NT_SUCCESS(status))
        return {};
    target.resize(text.Length / 2);
    return target;
}

bool SameNoCase(const std::u16string &a, const std::u16string &b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (RtlUpcaseUnicodeChar(a[i]) != RtlUpcaseUnicodeChar(b[i]))
            return false;
    return true;
}

// "X:" of the volume device, or empty.
std::u16string DriveOf(PDEVICE_OBJECT device) {
    std::u16string name = ObjectName(device);
    if (name.empty())
        return {};
    for (char16_t c = u'A'; c <= u'Z'; ++c) {
        // A letter without a readable link gives an empty target, which cannot match because name
        // is not empty here.
        if (SameNoCase(LinkTarget(c), name))
            return std::u16string{c, u':'};
    }
    return {};
}

} // namespace

extern "C" {

NTSTATUS IoVolumeDeviceToDosName(PVOID VolumeDeviceObject, PUNICODE_STRING DosName) {
    if (VolumeDeviceObject == nullptr || DosName == nullptr)
        return STATUS_INVALID_PARAMETER;
    *DosName = {};
    std::u16string drive = DriveOf(static_cast<PDEVICE_OBJECT>(VolumeDeviceObject));
    if (drive.empty())
        return STATUS_OBJECT_NAME_NOT_FOUND;
    auto buffer =
        static_cast<PWCHAR>(ExAllocatePoolWithTag(PagedPool, (drive.size() + 1) * 2, tvnt::internal::IoMiscTag));
    if (buffer == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    RtlCopyMemory(buffer, drive.c_str(), (drive.size() + 1) * 2);
    // On success the pool block passes to the caller. For "C:" Length is 4 and MaximumLength 6,
    // the terminator included.
    DosName->Buffer = buffer;
    DosName->Length = USHORT(drive.size() * 2);
    DosName->MaximumLength = USHORT((drive.size() + 1) * 2);
    return STATUS_SUCCESS;
}

NTSTATUS IoQueryFileDosDeviceName(PFILE_OBJECT FileObject, POBJECT_NAME_INFORMATION *ObjectNameInformation) {
    if (FileObject == nullptr || ObjectNameInformation == nullptr)
        return STATUS_INVALID_PARAMETER;
    *ObjectNameInformation = nullptr;
    std::u16string path = DriveOf(FileObject->DeviceObject);
    if (path.empty())
        return STATUS_OBJECT_NAME_NOT_FOUND;
    path.append(reinterpret_cast<const char16_t *>(FileObject->FileName.Buffer), FileObject->FileName.Length / 2);
    // Lengths are USHORT byte counts: at the limit of 0xFFFC the terminator brings MaximumLength
    // to 0xFFFE, which still fits.
    if (path.size() * 2 > 0xFFFC)
        return STATUS_NAME_TOO_LONG;
    SIZE_T size = sizeof(OBJECT_NAME_INFORMATION) + (path.size() + 1) * 2;
    auto info =
        static_cast<POBJECT_NAME_INFORMATION>(ExAllocatePoolWithTag(PagedPool, size, tvnt::internal::IoMiscTag));
    if (info == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    // The characters follow the structure in the same block, so one free releases both.
    auto characters = reinterpret_cast<PWCHAR>(info + 1);
    RtlCopyMemory(characters, path.c_str(), (path.size() + 1) * 2);
    info->Name.Buffer = characters;
    info->Name.Length = USHORT(path.size() * 2);
    info->Name.MaximumLength = USHORT((path.size() + 1) * 2);
    *ObjectNameInformation = info;
    return STATUS_SUCCESS;
}

} // extern "C"
