// Event threads this process registered with the engine. A registration record names a
// thread by a handle of this process, which means nothing to the kernel on the far side of
// a transport; the record travels with a cookie (the thread's id) instead, and the APCs
// the kernel queues for that cookie come back here and are queued to the thread.
#pragma once

#include "objects.h"

namespace tvwin32 {

// Rewrites a client registration record in place (thread handle -> cookie) and remembers
// the thread; false with the last error set when the handle names no thread.
bool TranslateRegistration(void *record, ULONG length);
// Completes a registration the kernel accepted (or forgets an unregistered thread).
void CommitRegistration(const void *record, ULONG length);
// Queues the registered routine to the registered thread; unknown cookies are dropped.
void DeliverRegisteredEvent(ULONGLONG thread, ULONGLONG argument1, ULONGLONG argument2, ULONGLONG argument3);

} // namespace tvwin32
