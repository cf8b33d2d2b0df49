/*
 * Answers the request checks from the settings, the caller's token and the volume named by the
 * handle. ReferenceVolume has to succeed before the other volume questions are asked, because they
 * read the pointer it sets.
 */
#include "control/control_env.h"

#include "control/control_caller.h"
#include "control/volume_owner.h"
#include "image/backend.h"
#include "protocol/bit_words.h"
#include "settings/settings_state.h"
#include "volume/volume.h"
#include "volume/volume_handles.h"

BOOLEAN ControlRequestEnv::UserAccessAllowed() {
    return SettingsState.userAccess != 0;
}

BOOLEAN ControlRequestEnv::CallerIsAdmin() {
    if (!adminKnown_) {
        admin_ = CtlCallerIsAdmin();
        adminKnown_ = true;
    }
    return admin_;
}

BOOLEAN ControlRequestEnv::ReferenceVolume(TvVolumeHandle handle) {
    ULONGLONG address = VolDecodeHandle(handle);
    // Success leaves the volume referenced; the dispatcher gives that reference back through
    // VolReleaseHandle after the request is served.
    if (!VolValidateHandle(address)) {
        return FALSE;
    }
    volume = reinterpret_cast<TvVolume *>(address);
    return TRUE;
}

BOOLEAN ControlRequestEnv::VolumeHasBackend() {
    return volume->backend != nullptr;
}

BOOLEAN ControlRequestEnv::VolumeHasDeviceName() {
    // A port disk passes without a device name of its own.
    return (VolState(volume) & TV_STATE_PORT_DISK) != 0 || volume->deviceName != nullptr;
}

BOOLEAN ControlRequestEnv::VolumeHasImageOrStore() {
    // The backend is dereferenced untested, so VolumeHasBackend must have answered TRUE first.
    const TvBackend *backend = volume->backend;
    return backend->imageFile != nullptr || backend->imagePath != nullptr ||
           (ImgBackendFlags(backend) & IMG_BACKEND_MEMORY) != 0;
}

BOOLEAN ControlRequestEnv::CallerOwnsVolume() {
    return CtlCallerOwnsVolume(volume, mode_);
}
