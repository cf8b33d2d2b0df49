// The main thread: the one that initialised the application. Windows, timers and controls belong
// to it; other threads reach it only through queued and posted calls.
#pragma once

namespace tvui {

// Makes the calling thread the main thread (the application does this when it initialises).
void SetMainThread();
// True on the main thread, and on any thread before one was set.
bool IsMainThread();
// Raises EThreadError naming what was called when this is not the main thread.
void CheckMainThread(const char *what);

} // namespace tvui
