// The engine's one global setting: whether users who are not administrators may change
// volumes.
#include "tvapi_internal.h"

using namespace tvapi;

extern "C" BOOL8 TvapiGetSettings(ULONG *settings) {
    if (!settings)
        return Fail(ERROR_INVALID_PARAMETER);
    TvSettings reply{};
    if (!SendRequest(IOCTL_TV_GET_SETTINGS, nullptr, 0, &reply, sizeof(reply)))
        return FALSE;
    *settings = reply.UserAccess;
    return TRUE;
}

extern "C" BOOL8 TvapiSetSettings(const ULONG *settings) {
    if (!settings)
        return Fail(ERROR_INVALID_PARAMETER);
    TvSettings request{*settings};
    return SendRequest(IOCTL_TV_SET_SETTINGS, &request, sizeof(request), nullptr, 0);
}
