#include "engine_connection.h"

#include <atomic>
#include <memory>

#include "tvapi.h"

namespace mgr {
namespace {

// One atomic pointer, so the notification thread never sees half of a handler being replaced,
// and a handler in use stays alive until its call returns.
std::atomic<std::shared_ptr<const TEngineEventHandler>> gHandler;

} // namespace

bool ConnectEngine(TEngineEventHandler handler) {
    if (!TvapiInitialize(EngineEventThunk))
        return false;
    gHandler.store(std::make_shared<const TEngineEventHandler>(std::move(handler)));
    return true;
}

void DisconnectEngine() {
    gHandler.store(nullptr);
}

ULONG EngineEventThunk(TvVolumeHandle handle, ULONG code) {
    if (code < 1 || code > 7)
        return 0;
    TEngineEvent event;
    event.Handle = handle;
    event.Kind = (uint8_t)(code - 1);
    if (std::shared_ptr<const TEngineEventHandler> handler = gHandler.load(); handler && *handler)
        (*handler)(&event);
    return 0;
}

} // namespace mgr
