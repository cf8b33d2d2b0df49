// A booted kernel with a small disk driver whose devices ("\Device\TestDiskN", each with a
// VPB) hold a volume image in memory, images made by the system's own formatters, and
// opens and requests in test-sized helpers.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "../../kernel_fixture.h"
#include "nt/fs.h"

using Bytes = std::vector<UCHAR>;

// The result points into text's own buffer and copies nothing, so text must outlive it. Lengths
// are in bytes without a terminator: the 17 characters of "\Device\TestDisk0" give 34. The count
// must fit a USHORT, so text has to stay under 32768 characters.
inline UNICODE_STRING Counted(const std::u16string &text) {
    USHORT bytes = (USHORT)(text.size() * sizeof(WCHAR));
    return UNICODE_STRING{bytes, bytes, const_cast<PWSTR>(text.data())};
}

struct TestDisk {
    Bytes Image;
    ULONG Creates = 0; // opens that reached the disk itself
};

// Indexing with a device not seen before creates an entry with an empty image, so a read of
// nonzero length from such a disk ends in STATUS_END_OF_FILE.
inline std::map<PDEVICE_OBJECT, TestDisk> &Disks() {
    static std::map<PDEVICE_OBJECT, TestDisk> disks;
    return disks;
}

inline NTSTATUS DiskComplete(PIRP irp, NTSTATUS status, ULONG_PTR information = 0) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    // The IRP may be freed once it is completed, so the status returned below comes from the
    // parameter and not from the IRP.
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

inline NTSTATUS DiskCreate(PDEVICE_OBJECT device, PIRP irp) {
    Disks()[device].Creates++;
    return DiskComplete(irp, STATUS_SUCCESS);
}
inline NTSTATUS DiskClose(PDEVICE_OBJECT, PIRP irp) {
    return DiskComplete(irp, STATUS_SUCCESS);
}
inline NTSTATUS DiskUnsupported(PDEVICE_OBJECT, PIRP irp) {
    return DiskComplete(irp, STATUS_INVALID_DEVICE_REQUEST);
}

inline NTSTATUS DiskRead(PDEVICE_OBJECT device, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const Bytes &image = Disks()[device].Image;
    ULONGLONG offset = (ULONGLONG)stack->Parameters.Read.ByteOffset.QuadPart;
    ULONG length = stack->Parameters.Read.Length;
    if (offset % 512 != 0 || length % 512 != 0)
        return DiskComplete(irp, STATUS_INVALID_PARAMETER);
    // Subtracting after the offset check keeps the sum from wrapping. With a 1024-byte image, a
    // read of 1024 at offset 512 fails because only 512 bytes remain, while 512 at 512 succeeds. A
    // negative offset becomes a huge unsigned one and is refused too.
    if (offset > image.size() || length > image.size() - offset)
        return DiskComplete(irp, STATUS_END_OF_FILE);
    std::memcpy(irp->AssociatedIrp.SystemBuffer, image.data() + offset, length);
    return DiskComplete(irp, STATUS_SUCCESS, length);
}

inline NTSTATUS DiskDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    // Every slot gets the refusal first; the assignments after the loop then replace the supported
    // ones, so the order matters.
    for (auto &entry : driver->MajorFunction)
        entry = DiskUnsupported;
    driver->MajorFunction[IRP_MJ_CREATE] = DiskCreate;
    driver->MajorFunction[IRP_MJ_CLEANUP] = DiskClose;
    driver->MajorFunction[IRP_MJ_CLOSE] = DiskClose;
    driver->MajorFunction[IRP_MJ_READ] = DiskRead;
    return STATUS_SUCCESS;
}

// An image made by a formatter command run on a file of the given size; empty when the
// command failed. "%s" in the command is the file.
inline Bytes FormattedImage(const std::string &command, size_t size) {
    char path[] = "/tmp/tv-fs-image-XXXXXX";
    // mkstemp writes the chosen name over the X's, which is why path is a writable array.
    int fd = mkstemp(path);
    if (fd < 0)
        return {};
    bool sized = ftruncate(fd, (off_t)size) == 0;
    close(fd);
    std::string line = command;
    line.replace(line.find("%s"), 2, path);
    line += " >/dev/null 2>&1";
    Bytes image;
    // The formatter runs only on a file that got its full size; on any failure the image stays
    // empty, which is what callers test for.
    if (sized && std::system(line.c_str()) == 0) {
        std::ifstream file(path, std::ios::binary);
        image.resize(size);
        if (!file.read(reinterpret_cast<char *>(image.data()), (std::streamsize)size))
            image.clear();
    }
    unlink(path);
    return image;
}

inline bool HaveTool(const char *tool) {
    std::string probe = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return std::system(probe.c_str()) == 0;
}

class DiskImageTest : public KernelTest {
protected:
    PDRIVER_OBJECT Driver = nullptr;
    PDEVICE_OBJECT Disk = nullptr;
    std::u16string DiskName = u"\\Device\\TestDisk0";

    void SetUp() override {
        KernelTest::SetUp();
        // Entries are keyed by device address, which a later test's device may reuse, so stale
        // images are dropped here.
        Disks().clear();
        ASSERT_EQ(tvnt::IoLoadDriver(u"TestDisk", DiskDriverEntry, nullptr, &Driver), STATUS_SUCCESS);
        UNICODE_STRING name = Counted(DiskName);
        ASSERT_EQ(IoCreateDevice(Driver, 0, &name, FILE_DEVICE_DISK, 0, FALSE, &Disk), STATUS_SUCCESS);
        // Buffered I/O makes the I/O manager supply the SystemBuffer that DiskRead copies into.
        Disk->Flags |= DO_BUFFERED_IO;
        // A device created outside its driver's entry routine must have this flag cleared by its
        // creator before it can be opened.
        Disk->Flags &= ~DO_DEVICE_INITIALIZING;
    }
    void TearDown() override {
        IoDeleteDevice(Disk);
        tvnt::IoUnloadDriver(Driver);
        Disks().clear();
        KernelTest::TearDown();
    }

    bool Mounted() const { return Disk->Vpb != nullptr && (Disk->Vpb->Flags & VPB_MOUNTED) != 0; }

    // An open of the disk followed by path ("" is the volume itself, "\" its root).
    NTSTATUS Open(const std::u16string &path, ACCESS_MASK access, HANDLE *handle) {
        // Both text and attributes point into this string, so it has to live until the open
        // returns.
        std::u16string full = DiskName + path;
        UNICODE_STRING text = Counted(full);
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &text, OBJ_KERNEL_HANDLE | OBJ_CASE_INSENSITIVE, nullptr, nullptr);
        IO_STATUS_BLOCK io = {};
        // Synchronous handles need SYNCHRONIZE access, so it is added to whatever the caller asks
        // for.
        return ZwOpenFile(handle, access | SYNCHRONIZE, &attributes, &io, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          FILE_SYNCHRONOUS_IO_NONALERT);
    }

    static NTSTATUS Query(HANDLE handle, FS_INFORMATION_CLASS kind, Bytes *record) {
        record->assign(512, 0);
        IO_STATUS_BLOCK io = {};
        NTSTATUS status = ZwQueryVolumeInformationFile(handle, &io, record->data(), (ULONG)record->size(), kind);
        // The record is cut to the bytes returned. A warning such as STATUS_BUFFER_OVERFLOW is no
        // success, so a truncated answer comes back empty.
        record->resize(NT_SUCCESS(status) ? io.Information : 0);
        return status;
    }

    static NTSTATUS Control(HANDLE handle, ULONG code) {
        IO_STATUS_BLOCK io = {};
        return ZwFsControlFile(handle, nullptr, nullptr, nullptr, &io, code, nullptr, 0, nullptr, 0);
    }

    // The UTF-16 text at textAt of a record, its byte length at lengthAt.
    static std::u16string Text(const Bytes &record, size_t lengthAt, size_t textAt) {
        ULONG bytes = 0;
        std::memcpy(&bytes, record.data() + lengthAt, sizeof(bytes));
        // The stored length counts bytes: 10 yields five characters. It must be even, and the
        // record must reach textAt plus that length.
        std::u16string text(bytes / 2, u'\0');
        std::memcpy(text.data(), record.data() + textAt, bytes);
        return text;
    }
};
