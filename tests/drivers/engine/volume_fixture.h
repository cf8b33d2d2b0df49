// Boots the kernel with the engine's volume globals and a driver object whose dispatch
// routines are the engine's, makes volumes on memory backends and opens their devices.
#pragma once

#include <chrono>
#include <thread>
#include <vector>

#include "image/backend.h"
#include "device.h"
#include "volume/dispatch.h"
#include "registry.h"
#include "registry_fixture.h"
#include "settings/settings_state.h"
#include "volume/volume.h"
#include "volume/volume_device.h"
#include "volume/volume_handles.h"
#include "volume/volume_thread.h"
#include "wait_for.h"
#include "volume/worker_pool.h"

// Asks for the volume's removal (plain or forced) while threads work on it, then waits for them.
inline void RemoveUnder(TvVolume *volume, BOOLEAN force, std::vector<std::thread> &threads) {
    BOOLEAN referenced = VolTryReference(volume);
    EXPECT_TRUE(referenced);
    if (referenced) {
        EXPECT_EQ(VolRequestRemoval(volume, force), STATUS_SUCCESS);
        VolRelease(volume);
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
}

// Device controls of volume devices (the control device's dispatcher is not built yet).
inline NTSTATUS TestDeviceControl(PDEVICE_OBJECT device, PIRP irp) {
    NTSTATUS status = VolDispatchIrp(device, irp);
    if (status != STATUS_PENDING) {
        irp->IoStatus.Status = status;
        irp->IoStatus.Information = 0;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
    }
    return status;
}

inline NTSTATUS TestEngineEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    VolDispSetRoutines(driver, TestDeviceControl);
    return STATUS_SUCCESS;
}

class VolumeTest : public ServiceKeyTest {
protected:
    explicit VolumeTest(double clockRate = 1.0) : ServiceKeyTest(clockRate) {}

    void SetUp() override {
        ServiceKeyTest::SetUp();
        options_ = Create(serviceKey_, u"Options");
        ASSERT_EQ(tvnt::IoLoadDriver(u"TvEngine", TestEngineEntry, nullptr, &driver_), STATUS_SUCCESS);
        PxKeepDriverObject(driver_);
        SettingsState.optionsKey = options_;
        ASSERT_EQ(VolHandlesStart(), STATUS_SUCCESS);
    }
    void OnStop() override {
        for (TvVolume *volume : volumes_) {
            Remove(volume);
        }
        WaitFor([] { return VolCount() == 0; });
        EXPECT_EQ(VolCount(), 0u) << "volumes not reaped";
        VolWorkerStopAll();
        VolHandlesStop();
        VolSaveImageHook = nullptr;
        PxKeepDriverObject(nullptr);
        tvnt::IoUnloadDriver(driver_);
        SettingsState.optionsKey = nullptr;
        ZwClose(options_);
    }

    void SetWorkers(ULONG count) { Set(options_, u"MaxWorkerThreads", REG_DWORD, &count, sizeof(count)); }

    TvVolume *MakeVolume(ULONG mountFlags = TV_MOUNT_MEMORY, ULONGLONG size = 8ull << 20) {
        TvBackend *backend = nullptr;
        ULONG problem = 0;
        EXPECT_EQ(ImgCreateBackend(TV_MOUNT_MEMORY | mountFlags, 0, size, nullptr, &backend, &problem), STATUS_SUCCESS);
        TvVolume *volume = nullptr;
        EXPECT_EQ(VolDispCreateVolume(backend, mountFlags, &volume), STATUS_SUCCESS);
        if (volume == nullptr) {
            ImgReleaseBackend(&backend);
            return nullptr;
        }
        volumes_.push_back(volume);
        return volume;
    }

    // Removal as the unmount request does it: the device goes, the monitor reaps.
    // As every caller in the engine does, the removal holds a reference of its own: the
    // monitor may reap the volume the moment its removal has run.
    void Remove(TvVolume *volume) {
        if ((VolState(volume) & VOL_STATE_DEVICE_DELETED) == 0 && VolTryReference(volume)) {
            EXPECT_EQ(VolRequestRemoval(volume, FALSE), STATUS_SUCCESS);
            VolRelease(volume);
        }
    }
    void Forget(TvVolume *volume) { std::erase(volumes_, volume); }

    // Opens the volume's device (kernel mode unless user is set).
    static NTSTATUS Open(TvVolume *volume, HANDLE *handle, ACCESS_MASK access = GENERIC_READ | GENERIC_WRITE,
                         bool user = false) {
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, volume->deviceName,
                                   OBJ_CASE_INSENSITIVE | (user ? 0 : OBJ_KERNEL_HANDLE), nullptr, nullptr);
        IO_STATUS_BLOCK io = {};
        auto create = user ? NtCreateFile : ZwCreateFile;
        return create(handle, access | SYNCHRONIZE, &attributes, &io, nullptr, 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      FILE_OPEN, FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    }

    static NTSTATUS Transfer(HANDLE file, bool write, ULONGLONG offset, void *data, ULONG length, ULONG_PTR *moved) {
        IO_STATUS_BLOCK io = {};
        LARGE_INTEGER at;
        at.QuadPart = (LONGLONG)offset;
        NTSTATUS status = write ? ZwWriteFile(file, nullptr, nullptr, nullptr, &io, data, length, &at, nullptr)
                                : ZwReadFile(file, nullptr, nullptr, nullptr, &io, data, length, &at, nullptr);
        if (moved != nullptr) {
            *moved = io.Information;
        }
        return NT_SUCCESS(status) ? io.Status : status;
    }

    static NTSTATUS Control(HANDLE file, ULONG code, const void *input, ULONG inputLength, void *output,
                            ULONG outputLength, ULONG_PTR *information) {
        IO_STATUS_BLOCK io = {};
        NTSTATUS status = ZwDeviceIoControlFile(file, nullptr, nullptr, nullptr, &io, code, const_cast<void *>(input),
                                                inputLength, output, outputLength);
        if (information != nullptr) {
            *information = io.Information;
        }
        return status;
    }

    HANDLE options_ = nullptr;
    PDRIVER_OBJECT driver_ = nullptr;
    std::vector<TvVolume *> volumes_;
};
