// The wait card: a long engine operation runs on a worker thread (4 MiB of stack) while the main
// thread shows a small modal card with the animated picture and a line of text. The card stays at
// least 500 ms, cannot be closed before the job ends, and a failure of the job is raised again on
// the caller's thread as the very exception the job raised (its class, message and fields).
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include <pthread.h>

#include "form_html_view.h"

#include "components/forms/form.h"

namespace mgr {

class TfmWait : public tvui::TForm {
public:
    explicit TfmWait(tvui::TForm *owner);
    TZendraHtmlView hvBody;
};

class TWaitThread {
public:
    static constexpr size_t kStackSize = 0x400000;
    static constexpr int kShortestShowMs = 500;

    // onTerminate runs on the main thread once the job has ended, whether or not it raised.
    TWaitThread(std::function<void()> job, std::function<void()> onTerminate);
    ~TWaitThread();
    TWaitThread(const TWaitThread &) = delete;
    TWaitThread &operator=(const TWaitThread &) = delete;
    void Start();
    // What the job raised; null when it returned.
    std::exception_ptr FatalException;

private:
    static void *Run(void *self);
    std::function<void()> Job, OnTerminate;
    pthread_t Thread{};
    bool Started = false;
};

class TWaitDialog {
public:
    TWaitDialog(const std::string &text, std::function<void()> job);
    ~TWaitDialog();
    // Runs the job with the card shown; raises what the job raised.
    void Execute();
    TfmWait &Form() { return *Card; }
    bool Done = false;

private:
    std::unique_ptr<TfmWait> Card;
    std::unique_ptr<TWaitThread> Thread;
};

// A card is shown (the main window skips its refresh meanwhile).
bool IsWaiting();

} // namespace mgr
