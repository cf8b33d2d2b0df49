/*
 * Drives the main loop and the modal loops from one GLib main context and turns input into idle
 * work. Initialize comes before Run: it records the main thread, opens the display, puts
 * DispatchEvent in front of GTK and opens the call queue. DispatchEvent leads input to
 * ScheduleIdle, which shares RunIdleHandlers with a repeating timer. Run and RunModalLoop both
 * watch Ending, so one Terminate ends all nesting levels.
 */
#include "application.h"

#include "component_error.h"
#include "main_thread.h"
#include "queued_calls.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>

namespace tvui {

TApplication Application;

constexpr uint32_t kIdleInterval = 250;

void OnInputEvent(TApplication &app) {
    app.ScheduleIdle();
}

namespace {

bool IsInput(GdkEventType type) {
    switch (type) {
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE:
    case GDK_BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
    case GDK_SCROLL:
    case GDK_FOCUS_CHANGE:
        return true;
    default:
        return false;
    }
}

// Every event passes here on its way to GTK, so that input can wake the idle handlers.
void DispatchEvent(GdkEvent *event, gpointer) {
    // GTK handles the event first, so the idle pass scheduled below sees the state the event left
    // behind.
    gtk_main_do_event(event);
    if (IsInput(event->type))
        OnInputEvent(Application);
}

gboolean OnSessionEnd(gpointer) {
    if (Application.OnEndSession)
        Application.Guard(Application.OnEndSession);
    // Reached even when OnEndSession raises, because Guard keeps the exception from leaving.
    Application.Terminate();
    return G_SOURCE_CONTINUE;
}

} // namespace

void TApplication::Initialize(int *argc, char ***argv) {
    if (Opened)
        return;
    // When opening the display fails, Opened stays false, so a later Initialize tries again.
    SetMainThread();
    if (!gtk_init_check(argc, argv)) {
        const char *display = g_getenv("DISPLAY");
        throw EDisplayError(std::string("cannot open the display") + (display && *display
                                                                          ? std::string(" \"") + display + "\""
                                                                          : std::string(" (DISPLAY is not set)")));
    }
    gdk_event_handler_set(DispatchEvent, nullptr, nullptr);
    g_unix_signal_add(SIGTERM, OnSessionEnd, nullptr);
    OpenQueuedCalls();
    Opened = true;
    Ending = false;
}

void TApplication::Run() {
    CheckMainThread("TApplication::Run");
    while (!Ending)
        g_main_context_iteration(nullptr, TRUE);
}

void TApplication::Terminate() {
    Ending = true;
    // Without the wakeup a loop blocked in its iteration would not look at Ending before the next
    // event.
    Wake();
}

void TApplication::Wake() {
    g_main_context_wakeup(nullptr);
}

void TApplication::ProcessMessages() {
    CheckMainThread("TApplication::ProcessMessages");
    while (g_main_context_pending(nullptr))
        g_main_context_iteration(nullptr, FALSE);
    // When a queued call itself calls ProcessMessages, the rest of its round runs here: GLib does
    // not re-enter the source that is being dispatched.
    RunQueuedCalls();
}

void TApplication::RunModalLoop(const std::function<bool()> &done) {
    CheckMainThread("TApplication::RunModalLoop");
    ++ModalDepth;
    try {
        // done() is asked before each iteration, so a condition that already holds handles no
        // event.
        while (!Ending && !done())
            g_main_context_iteration(nullptr, TRUE);
    } catch (...) {
        // An exception from done() must lower the depth too, or ModalLevel would stay one too
        // high.
        --ModalDepth;
        throw;
    }
    --ModalDepth;
}

void TApplication::Guard(const std::function<void()> &fn) noexcept {
    try {
        fn();
    } catch (...) {
        HandleException(std::current_exception());
    }
}

void TApplication::HandleException(std::exception_ptr error) noexcept {
    try {
        if (OnException) {
            OnException(error);
            return;
        }
    } catch (...) {
        // A handler that fails itself falls back to the plain report of its own failure.
        error = std::current_exception();
    }
    ShowException(error);
}

void TApplication::ShowException(std::exception_ptr error) noexcept {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "unknown exception\n");
    }
}

void TApplication::AddIdleHandler(const void *owner, std::function<void()> handler) {
    CheckMainThread("TApplication::AddIdleHandler");
    IdleHandlers.push_back({owner, std::move(handler)});
    if (IdleTimer == 0) {
        // The first handler starts the timer. Its source is kept because a handle means something
        // only to the source that issued it, and another may be installed before the timer stops.
        IdleTimerSource = &GetTimerSource();
        IdleTimer = IdleTimerSource->Start(kIdleInterval, [this] { RunIdleHandlers(); });
    }
}

void TApplication::RemoveIdleHandler(const void *owner) {
    std::erase_if(IdleHandlers, [&](const TIdleHandler &h) { return h.Owner == owner; });
    if (IdleHandlers.empty() && IdleTimer != 0) {
        IdleTimerSource->Stop(IdleTimer);
        IdleTimer = 0;
    }
}

void TApplication::RunIdleHandlers() {
    // A handler may add or remove handlers: walk a copy.
    std::vector<TIdleHandler> handlers = IdleHandlers;
    for (const TIdleHandler &h : handlers)
        Guard(h.Handler);
}

void TApplication::ScheduleIdle() {
    // Several input events before the idle pass share that one pass. The flag is cleared before
    // the handlers run, so input arriving during them can schedule another.
    if (IdleScheduled || IdleHandlers.empty())
        return;
    IdleScheduled = true;
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
            auto *app = static_cast<TApplication *>(data);
            app->IdleScheduled = false;
            app->RunIdleHandlers();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

} // namespace tvui
