#include "engine_connection.h"

#include <atomic>
#include <memory>

#include "tvapi.h"

namespace mgr {
namespace {

// One atomic pointer, so the notification thread never sees half of a handler being replaced,
// and a handler in use stays alive until its call returns.
std::atomic<std::shared_ptr<const TEngineEventHandler>> gHandler;
// Calls of the thunk under way: a disconnect waits for those that took the handler before it
// went, since what the handler reaches (a window, its queued calls) is freed right after.
std::atomic<int> gCallsUnderWay{0};
// Set on the notification thread while it runs the handler, which may disconnect itself.
thread_local bool tInHandler = false;

// Counts one call of the thunk from before it reads the handler until it has returned.
struct CallUnderWay {
    CallUnderWay() {
        gCallsUnderWay.fetch_add(1);
        tInHandler = true;
    }
    ~CallUnderWay() {
        tInHandler = false;
        gCallsUnderWay.fetch_sub(1);
        gCallsUnderWay.notify_all();
    }
    CallUnderWay(const CallUnderWay &) = delete;
    CallUnderWay &operator=(const CallUnderWay &) = delete;
};

} // namespace

bool ConnectEngine(TEngineEventHandler handler) {
    if (!TvapiInitialize(EngineEventThunk))
        return false;
    gHandler.store(std::make_shared<const TEngineEventHandler>(std::move(handler)));
    return true;
}

void DisconnectEngine() {
    gHandler.store(nullptr);
    // The count is raised before the handler is read, so a call that read it is counted here.
    const int own = tInHandler ? 1 : 0;
    for (int calls = gCallsUnderWay.load(); calls > own; calls = gCallsUnderWay.load())
        gCallsUnderWay.wait(calls);
}

ULONG EngineEventThunk(TvVolumeHandle handle, ULONG code) {
    if (code < 1 || code > 7)
        return 0;
    TEngineEvent event;
    event.Handle = handle;
    event.Kind = (uint8_t)(code - 1);
    CallUnderWay call;
    if (std::shared_ptr<const TEngineEventHandler> handler = gHandler.load(); handler && *handler)
        (*handler)(&event);
    return 0;
}

} // namespace mgr
