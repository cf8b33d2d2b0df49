// Events the engine posts to registered client threads as user-mode APCs; the routine
// receives (TvVolumeHandle, event code, 0).
#pragma once

#include "nt/types.h"

enum TvClientEvent : ULONG {
    TV_EVENT_EJECT_REQUESTED = 1,
    TV_EVENT_LAST_REFERENCE = 2,
    TV_EVENT_LINKS_CHANGED = 3,
    TV_EVENT_CREATED = 4,
    TV_EVENT_DESTROYED = 5,
    TV_EVENT_AUTO_SAVE_STARTS = 6,
    TV_EVENT_AUTO_SAVE_ENDED = 7,
};
