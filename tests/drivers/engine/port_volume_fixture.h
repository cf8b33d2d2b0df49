// The engine over the real port driver and the system's disk stack: tvport is the bus of a
// root device, the disk class driver and partition manager make the partition volumes,
// the mount manager gives them letters. Volumes come from the engine's own control
// requests, as tvapi sends them.
#pragma once

#include "bus_driver_entry.h"
#include "engine_driver_fixture.h"
#include "pool_string.h"
#include "symlinks.h"

#include <optional>

class PortVolumeTest : public EngineDriverTest {
public:
    PortVolumeTest() : EngineDriverTest(50.0, false) {}

    void SetUp() override {
        EngineDriverTest::SetUp();
        for (const char16_t *path : {u"\\Registry\\Machine\\System\\CurrentControlSet\\Enum",
                                     u"\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\ROOT",
                                     u"\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\ROOT\\TVBUS",
                                     u"\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\ROOT\\TVBUS\\0000"}) {
            HANDLE key = OpenKey(path);
            ZwClose(key);
        }
        SetOption(u"Service", REG_SZ, u"TvPort", sizeof(u"TvPort"),
                  u"\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\ROOT\\TVBUS\\0000");
        ASSERT_EQ(tvnt::IoLoadDriver(u"TvPort", BusDriverEntry,
                                     u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\TvPort", &port_),
                  STATUS_SUCCESS);
        StartEngine();
    }

    // A memory volume on a port disk (hard-disk emulation), formatted with spec; 0 when the
    // creation failed (its status in *status).
    static TvVolumeHandle CreatePortVolume(ULONGLONG size, ULONG spec, ULONG flags = 0x8 | 0x80,
                                           NTSTATUS *status = nullptr) {
        ControlReply reply = Control(IOCTL_TV_CREATE_MEMORY_VOLUME, MemoryVolumeRequest(size, flags, spec), 16);
        auto result = Read<TvCreateResult>(reply.Output);
        if (status != nullptr) {
            *status = NT_SUCCESS(reply.Status) ? result.Status : reply.Status;
        }
        return NT_SUCCESS(reply.Status) && NT_SUCCESS(result.Status) ? result.Handle : 0;
    }

    static NTSTATUS SetLetters(TvVolumeHandle handle, WCHAR letter, const std::u16string &more = u"",
                               ULONG selector = 0xFFFFFFFF, ULONG operation = 1) {
        TvLinkRequest request = {};
        request.DriveLetter = letter;
        request.Operation = operation;
        request.Handle = handle;
        request.PartitionSelector = selector;
        request.AdditionalLetterCount = (UCHAR)more.size();
        for (size_t i = 0; i < more.size(); i++) {
            request.AdditionalLetters[i] = more[i];
        }
        return Control(IOCTL_TV_SET_LINK, Bytes(request)).Status;
    }

    // Where the global drive letter points, if anywhere.
    static std::optional<std::u16string> LetterTarget(WCHAR letter) {
        std::u16string link = std::u16string(u"\\GLOBAL??\\") + letter + u':';
        UNICODE_STRING name = {(USHORT)(link.size() * 2), (USHORT)(link.size() * 2), link.data()};
        PUNICODE_STRING target = nullptr;
        if (!NT_SUCCESS(PxQuerySymbolicLink(&name, &target))) {
            return std::nullopt;
        }
        std::u16string text(target->Buffer, target->Length / 2);
        PxFreeString(&target);
        return text;
    }
};
