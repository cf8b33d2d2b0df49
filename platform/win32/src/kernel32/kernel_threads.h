// Threads of this process that the kernel knows. On Windows a thread's handle is the
// kernel's own, so a driver given one finds the thread. Here the kernel is across a
// transport: a thread made while a road is up is handed to it (Transport::OpenThread),
// and its Win32 handle is the kernel's handle of its stand-in there. The user APCs drivers
// queue to the stand-in come back as events and run on the thread.
#pragma once

#include "kernel32/objects.h"

namespace tvwin32 {

// A handle of a thread CreateThread made: the kernel's handle of its stand-in when a road
// is up and takes it, else a handle of this process only.
HANDLE InsertThreadHandle(const std::shared_ptr<ThreadObject> &thread);
// Queues routine(argument1, argument2, argument3) to the thread of the cookie, if it is one
// this process handed to the kernel and it still runs; other cookies are dropped.
void DeliverThreadEvent(ULONGLONG thread, ULONGLONG routine, ULONGLONG argument1, ULONGLONG argument2,
                        ULONGLONG argument3);

} // namespace tvwin32
