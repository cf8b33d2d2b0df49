// IOCTL_TV_GET_SETTINGS and IOCTL_TV_SET_SETTINGS: the engine's copy of "AllowUserAccess".
#include "control/control_handlers.h"
#include "protocol/bit_words.h"
#include "settings/settings_state.h"

NTSTATUS CtlGetSettings(CtlRequest &request, ULONG_PTR *information) {
    TvSettings settings = {SettingsState.userAccess != 0 ? TV_SETTING_USER_ACCESS : 0u};
    RtlCopyMemory(request.buffer, &settings, sizeof(settings));
    *information = sizeof(settings);
    return STATUS_SUCCESS;
}

// The registry keeps the value as it came; the engine only asks whether it is non-zero.
NTSTATUS CtlSetSettings(CtlRequest &request, ULONG_PTR *) {
    auto settings = CtlRead<TvSettings>(request);
    SettingsState.userAccess = settings.UserAccess != 0 ? 1 : 0;
    if (SettingsState.optionsKey != nullptr) {
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, u"AllowUserAccess");
        ZwSetValueKey(SettingsState.optionsKey, &name, 0, REG_DWORD, &settings.UserAccess, sizeof(settings.UserAccess));
    }
    return STATUS_SUCCESS;
}
