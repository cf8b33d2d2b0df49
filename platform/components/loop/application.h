// The application: the window system's connection, the main loop and the nested modal loops, the
// application-wide exception handler, the end of the session, and the handlers run when input
// goes idle. One object, Application, as the component library has.
#pragma once

#include "timer_source.h"

#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace tvui {

class TApplication {
public:
    // Opens the display (from DISPLAY or --display) and makes this the main thread. Raises
    // EDisplayError naming the display when there is none; a second call does nothing.
    void Initialize(int *argc = nullptr, char ***argv = nullptr);
    bool Initialized() const { return Opened; }

    // Runs the main loop until Terminate.
    void Run();
    // Ends the main loop and every modal loop; thread-safe.
    void Terminate();
    bool Terminated() const { return Ending; }
    // Handles every event and queued call pending now, without waiting (main thread).
    void ProcessMessages();
    // A nested loop: handles events until done() answers true or the application terminates.
    // Wake() after changing what done() reads from outside an event.
    void RunModalLoop(const std::function<bool()> &done);
    void Wake();
    int ModalLevel() const { return ModalDepth; }

    // Runs fn; an exception it raises goes to HandleException instead of unwinding further. Every
    // call from the window system into a program goes through here.
    void Guard(const std::function<void()> &fn) noexcept;
    // Calls OnException, or ShowException without one.
    void HandleException(std::exception_ptr error) noexcept;
    // Writes the exception's class-free message to the standard error.
    static void ShowException(std::exception_ptr error) noexcept;
    std::function<void(std::exception_ptr)> OnException;

    // The session ends (SIGTERM from the session manager or the system): OnEndSession runs on
    // the main thread, then the application terminates.
    std::function<void()> OnEndSession;

    // Runs every handler on the main thread when input goes idle and every 250 ms, as the action
    // lists' update handlers need.
    void AddIdleHandler(const void *owner, std::function<void()> handler);
    void RemoveIdleHandler(const void *owner);
    // Runs the idle handlers now.
    void RunIdleHandlers();

    std::string Title;

private:
    void ScheduleIdle();
    struct TIdleHandler {
        const void *Owner;
        std::function<void()> Handler;
    };
    bool Opened = false;
    volatile bool Ending = false;
    int ModalDepth = 0;
    bool IdleScheduled = false;
    TTimerHandle IdleTimer = 0;
    TTimerSource *IdleTimerSource = nullptr;
    std::vector<TIdleHandler> IdleHandlers;
    friend void OnInputEvent(TApplication &);
};

extern TApplication Application;

} // namespace tvui
