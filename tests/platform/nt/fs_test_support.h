// A booted kernel with the host volume, and a temporary folder reached as "\??\C:\tmp\...".
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "nt/kernel.h"
#include "ntddk.h"

namespace fs_test {

// A fixture boots the kernel, starts the host volume and creates a temporary folder, then offers
// thin wrappers around the NT file calls. A name relative to that folder becomes an NT path for
// opening or a host path for checking from outside, and the handle from an open goes into the
// transfer, control and record helpers. They return the plain NTSTATUS, so tests can expect
// failures too. Handles belong to the test, which closes them. Text is widened one char at a time,
// which is right only for ASCII names.
inline std::u16string Wide(const std::string &s) {
    return std::u16string(s.begin(), s.end());
}

class HostVolume : public ::testing::Test {
protected:
    // The kernel must be up before the volume starts. A failed assertion here skips the test body,
    // but TearDown still runs.
    void SetUp() override {
        ASSERT_EQ(tvnt::Boot({}), STATUS_SUCCESS);
        ASSERT_EQ(tvnt::HostVolumeStart(), STATUS_SUCCESS);
        // mkdtemp replaces the X characters in place, so this must be a writable array.
        char pattern[] = "/tmp/tvfs-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    // Teardown reverses the setup: volume, kernel, then folder. The error code overload keeps a
    // failed removal from throwing.
    void TearDown() override {
        tvnt::HostVolumeStop();
        EXPECT_EQ(tvnt::Shutdown(), 0u);
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    // The host path of a name in the folder, and its NT form.
    std::string Host(const std::string &name) const { return dir_ + "/" + name; }
    std::u16string Nt(const std::string &name) const {
        std::string windows = Host(name);
        for (char &c : windows)
            if (c == '/')
                c = '\\';
        return u"\\??\\C:" + Wide(windows);
    }

    // Synchronous I/O is added to the caller's options, so the file object keeps a current
    // position; NT then requires SYNCHRONIZE in the access mask.
    NTSTATUS Open(const std::string &name, ACCESS_MASK access, ULONG share, ULONG disposition, ULONG options,
                  HANDLE *handle, ULONG_PTR *information = nullptr, ULONG ioOptions = 0) {
        std::u16string path = Nt(name);
        UNICODE_STRING text{(USHORT)(path.size() * 2), (USHORT)(path.size() * 2), path.data()};
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
        IO_STATUS_BLOCK iosb{};
        *handle = nullptr;
        NTSTATUS status = IoCreateFileSpecifyDeviceObjectHint(
            handle, access, &attributes, &iosb, nullptr, FILE_ATTRIBUTE_NORMAL, share, disposition,
            options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0, CreateFileTypeNone, nullptr, ioOptions, nullptr);
        if (information != nullptr)
            *information = iosb.Information;
        return status;
    }
    // Full access, shared for reading and writing.
    NTSTATUS OpenAll(const std::string &name, ULONG disposition, HANDLE *handle, ULONG options = 0) {
        return Open(name, FILE_ALL_ACCESS, FILE_SHARE_READ | FILE_SHARE_WRITE, disposition,
                    options | FILE_NON_DIRECTORY_FILE, handle);
    }

    void WriteHostFile(const std::string &name, const std::string &content) const {
        // The temporary stream closes at the end of the statement, so the content is in the host
        // file before the method returns. An existing file is truncated.
        std::ofstream(Host(name), std::ios::binary) << content;
    }
    bool HostExists(const std::string &name) const {
        struct stat st;
        // lstat does not follow links, so a dangling link still counts as existing.
        return lstat(Host(name).c_str(), &st) == 0;
    }

    // The offset is passed explicitly, so the transfer does not start from the handle's current
    // position.
    static NTSTATUS Write(HANDLE h, const void *data, ULONG length, LONGLONG offset, ULONG_PTR *written = nullptr) {
        IO_STATUS_BLOCK iosb{};
        LARGE_INTEGER at;
        at.QuadPart = offset;
        NTSTATUS status =
            ZwWriteFile(h, nullptr, nullptr, nullptr, &iosb, const_cast<void *>(data), length, &at, nullptr);
        if (written != nullptr)
            *written = iosb.Information;
        return status;
    }
    static NTSTATUS Read(HANDLE h, void *data, ULONG length, LONGLONG offset, ULONG_PTR *read = nullptr) {
        IO_STATUS_BLOCK iosb{};
        LARGE_INTEGER at;
        at.QuadPart = offset;
        NTSTATUS status = ZwReadFile(h, nullptr, nullptr, nullptr, &iosb, data, length, &at, nullptr);
        if (read != nullptr)
            *read = iosb.Information;
        return status;
    }
    static NTSTATUS Fsctl(HANDLE h, ULONG code, void *input, ULONG inputLength, void *output = nullptr,
                          ULONG outputLength = 0, ULONG_PTR *information = nullptr) {
        IO_STATUS_BLOCK iosb{};
        NTSTATUS status =
            ZwFsControlFile(h, nullptr, nullptr, nullptr, &iosb, code, input, inputLength, output, outputLength);
        if (information != nullptr)
            *information = iosb.Information;
        return status;
    }
    // The length passed is the size of the record type, so a name longer than the record needs an
    // enclosing struct or its own buffer. The compiler does not check that the type fits the
    // class.
    template <typename Record> static NTSTATUS Set(HANDLE h, const Record &record, FILE_INFORMATION_CLASS c) {
        IO_STATUS_BLOCK iosb{};
        return ZwSetInformationFile(h, &iosb, const_cast<Record *>(&record), sizeof(record), c);
    }
    template <typename Record> static NTSTATUS Query(HANDLE h, Record &record, FILE_INFORMATION_CLASS c) {
        IO_STATUS_BLOCK iosb{};
        return ZwQueryInformationFile(h, &iosb, &record, sizeof(record), c);
    }

    std::string dir_;
};

} // namespace fs_test
