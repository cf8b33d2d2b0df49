// Calls queued to the main thread from any thread: the application's queued calls (aimed at an
// object, all of which can be removed when the object goes) and messages posted to a window
// (aimed at the window and a message number, removable by both). Calls run in the order they were
// queued, one at a time, from the main loop; a removed call never runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace tvui {

using TCallTarget = const void *;

// Thread-safe. A call on a target already removed is not refused: the owner removes its calls
// when it goes, on the main thread, after which nothing of it runs.
void QueueAsyncCall(TCallTarget target, std::function<void()> call);
// A posted message: like a queued call, tagged with a message number.
void QueuePostedMessage(TCallTarget target, uint32_t message, std::function<void()> deliver);
// Removes every pending call and posted message aimed at target; thread-safe.
void RemoveAsyncCalls(TCallTarget target);
// Removes the pending posted messages of one number aimed at target; answers how many.
size_t RemovePostedMessages(TCallTarget target, uint32_t message);
// Pending calls and posted messages aimed at target (any number when message is 0).
size_t PendingCalls(TCallTarget target, uint32_t message = 0);
// Runs the calls pending now (main thread); calls they queue wait for the next round.
void RunQueuedCalls();
// Drops every pending call and refuses new ones (the application's end); waiting Synchronize
// callers are released with an error.
void CloseQueuedCalls();
// Accepts calls again (a new application in the same process, tests).
void OpenQueuedCalls();

} // namespace tvui
