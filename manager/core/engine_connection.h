// The manager's connection to the engine through its access library, and the engine's events
// as they travel inside the manager.
#pragma once

#include <cstdint>
#include <functional>

#include "tvapi.h"

namespace mgr {

// One engine event: Kind is the engine's code minus one (codes 1 to 7), Handle the volume's.
struct TEngineEvent {
    uint8_t Kind = 0;
    uint64_t Handle = 0;
};

enum TEngineEventKind : uint8_t {
    ekEjectRequested = 0,
    ekLastReference = 1,
    ekVolumesChanged = 2,
    ekCreated = 3,
    ekRemoved = 4,
    ekSaveStarted = 5,
    ekSaveEnded = 6,
};

// The receiver of every engine event, called on the library's notification thread with a
// record that lives only for the call.
using TEngineEventHandler = std::function<void(const TEngineEvent *event)>;

// Connects to the engine (TvapiInitialize with EngineEventThunk); the handler is kept only when
// that succeeds. The library's result.
bool ConnectEngine(TEngineEventHandler handler);
// Drops the handler: later events reach nobody, and a call of it under way on the notification
// thread has returned when this does (unless the handler itself disconnects). The library
// stays connected.
void DisconnectEngine();
// The library's notification callback. Codes outside 1 to 7 are not passed on.
ULONG EngineEventThunk(TvVolumeHandle handle, ULONG code);

} // namespace mgr
