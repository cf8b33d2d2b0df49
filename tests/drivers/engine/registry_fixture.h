// Boots the kernel on a state folder of its own, so that a test can reboot it and find the
// non-volatile registry again, and opens the engine's service key. Fails the test on pool
// left behind at each shutdown.
#pragma once

#include <gtest/gtest.h>

#include <ntddk.h>
#include <nt/kernel.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "lookaside.h"

// The result borrows the caller's text and copies nothing, so the text has to outlive it. Length
// counts bytes without the terminator: u"E:" gives Length 4 and MaximumLength 6.
inline UNICODE_STRING View(const char16_t *text) {
    UNICODE_STRING string;
    RtlInitUnicodeString(&string, text);
    return string;
}

class ServiceKeyTest : public ::testing::Test {
protected:
    explicit ServiceKeyTest(double clockRate = 1.0) : clockRate_(clockRate) {}

    void SetUp() override {
        // mkdtemp overwrites the X's in place, so this must be a writable array, and it holds the
        // folder's path afterwards.
        char pattern[] = "/tmp/tv-engine-registry-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        BootKernel();
    }
    void TearDown() override {
        StopKernel();
        std::filesystem::remove_all(folder_);
    }

    // Subclasses close their own handles first (OnStop), then the kernel stops.
    virtual void OnStop() {}

    void BootKernel() {
        tvnt::BootOptions options;
        options.StateFolder = folder_;
        options.ClockRate = clockRate_;
        ASSERT_EQ(tvnt::Boot(options), STATUS_SUCCESS);
        // Set before the remaining assertions: if one of them ends BootKernel early, TearDown
        // still shuts the kernel down.
        booted_ = true;
        ASSERT_EQ(PxLookasideCreateAll(), STATUS_SUCCESS);
        serviceKey_ = Create(nullptr, u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\TvEngine");
        ASSERT_NE(serviceKey_, nullptr);
    }
    // Handles go first, then the lookaside lists, then the kernel, because Shutdown counts the
    // pool blocks still allocated and whatever is held until then would show up as a leak. A
    // second call does nothing.
    void StopKernel() {
        if (!booted_) {
            return;
        }
        OnStop();
        if (serviceKey_ != nullptr) {
            ZwClose(serviceKey_);
            serviceKey_ = nullptr;
        }
        PxLookasideDestroyAll();
        EXPECT_EQ(tvnt::Shutdown(), 0u) << "pool blocks leaked";
        booted_ = false;
    }
    // Keeps folder_, so non-volatile keys come back. Only serviceKey_ is opened again; a subclass
    // has to reopen the handles its OnStop closed.
    void Reboot() {
        StopKernel();
        BootKernel();
    }

    // Opens the key if it exists already. A failure is reported but does not stop the test, so
    // callers check for null; they also close the handle.
    static HANDLE Create(HANDLE parent, const char16_t *name, ULONG options = REG_OPTION_NON_VOLATILE) {
        UNICODE_STRING path = View(name);
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, parent, nullptr);
        HANDLE key = nullptr;
        EXPECT_EQ(ZwCreateKey(&key, KEY_ALL_ACCESS, &attributes, 0, nullptr, options, nullptr), STATUS_SUCCESS);
        return key;
    }
    // A subkey of parent, or null when it is not there.
    static HANDLE Open(HANDLE parent, const char16_t *name) {
        UNICODE_STRING path = View(name);
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, parent, nullptr);
        HANDLE key = nullptr;
        return NT_SUCCESS(ZwOpenKey(&key, KEY_ALL_ACCESS, &attributes)) ? key : nullptr;
    }
    static bool HasValue(HANDLE key, const char16_t *name) {
        UNICODE_STRING valueName = View(name);
        ULONG needed = 0;
        UCHAR buffer[16];
        NTSTATUS status = ZwQueryValueKey(key, &valueName, KeyValuePartialInformation, buffer, sizeof(buffer), &needed);
        // The header of this information class takes 12 of the 16 bytes, so data over 4 bytes
        // overflows the buffer. That still proves the value exists.
        return NT_SUCCESS(status) || status == STATUS_BUFFER_OVERFLOW;
    }
    static void Set(HANDLE key, const char16_t *name, ULONG type, const void *data, ULONG size) {
        UNICODE_STRING valueName = View(name);
        ASSERT_EQ(ZwSetValueKey(key, &valueName, 0, type, const_cast<void *>(data), size), STATUS_SUCCESS);
    }

    std::string folder_;
    double clockRate_;
    bool booted_ = false;
    HANDLE serviceKey_ = nullptr;
};
