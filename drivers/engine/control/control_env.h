// What the per-code checks ask of the engine: its settings, the caller, and the volume a
// request's handle names.
#pragma once

#include <ntddk.h>

#include "protocol/request_checks.h"

struct TvVolume;

class ControlRequestEnv final : public TvRequestEnv {
public:
    // mode: the request's requestor mode.
    explicit ControlRequestEnv(KPROCESSOR_MODE mode) : mode_(mode) {}

    BOOLEAN UserAccessAllowed() override;
    // Asked at most once per request.
    BOOLEAN CallerIsAdmin() override;
    BOOLEAN ReferenceVolume(TvVolumeHandle handle) override;
    BOOLEAN VolumeHasBackend() override;
    BOOLEAN VolumeHasDeviceName() override;
    BOOLEAN VolumeHasImageOrStore() override;
    // VolRegisterClient references the thread itself, after the same checks in the same
    // order, so that the table can take over that one reference.
    NTSTATUS ReferenceClientThread(ULONGLONG) override { return STATUS_SUCCESS; }
    BOOLEAN CallerOwnsVolume() override;

    // The referenced volume, which the request's handler takes over; null without one.
    TvVolume *volume = nullptr;

private:
    KPROCESSOR_MODE mode_;
    bool adminKnown_ = false;
    BOOLEAN admin_ = FALSE;
};
