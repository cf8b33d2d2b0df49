/*
 * Runs a job on a worker thread while a modal card keeps the main thread's loop going. The worker
 * never touches the card: it stores any exception, then queues a call that marks the dialog as
 * done and ends the modal state on the main thread. Execute then raises the stored exception
 * again.
 */
#include "wait_dialog.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "dialog_border.h"
#include "shared_style.h"

#include "components/forms/screen.h"
#include "components/loop/queued_calls.h"

namespace mgr {
namespace {

int CardsShown = 0; // main thread only

constexpr const char *kCardCss =
    ".row{display:flex;align-items:center;gap:8px;padding:14px 18px}.row>img{display:block;width:auto;height:44px}"
    ".card{flex:1;margin-top:0;min-height:44px;box-sizing:border-box;display:flex;align-items:center;padding:6px "
    "14px}";

tvui::TForm *VisibleActiveForm() {
    tvui::TForm *active = tvui::Screen.GetActiveForm();
    return active && active->IsShowing() ? active : nullptr;
}

} // namespace

TfmWait::TfmWait(tvui::TForm *owner) : tvui::TForm(owner) {
    Name = "fmWait";
    MakeDialog(*this, owner);
    AutoSize = true;
    SetClientSize(340, 100);
    hvBody.Name = "hvBody";
    hvBody.SetBounds(0, 0, 340, 100);
    hvBody.SetParent(this);
}

TWaitThread::TWaitThread(std::function<void()> job, std::function<void()> onTerminate)
    : Job(std::move(job)), OnTerminate(std::move(onTerminate)) {}

TWaitThread::~TWaitThread() {
    // Join first, then remove: once the worker has ended it can queue nothing more, and a call
    // still pending would use this object after its destruction.
    if (Started)
        pthread_join(Thread, nullptr);
    tvui::RemoveAsyncCalls(this);
}

void TWaitThread::Start() {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kStackSize);
    const int error = pthread_create(&Thread, &attributes, &TWaitThread::Run, this);
    pthread_attr_destroy(&attributes);
    if (error != 0)
        throw std::runtime_error("The worker thread could not be started");
    // Set only after success, so the destructor does not join a thread that was never created.
    Started = true;
}

void *TWaitThread::Run(void *self) {
    auto &thread = *static_cast<TWaitThread *>(self);
    const auto start = std::chrono::steady_clock::now();
    try {
        thread.Job();
        // A job of 120 ms is followed by a wait of about 380 ms; one that raises skips the wait.
        std::this_thread::sleep_until(start + std::chrono::milliseconds(kShortestShowMs));
    } catch (...) {
        thread.FatalException = std::current_exception();
    }
    // Queued last, so FatalException is already set when the main thread reacts.
    tvui::QueueAsyncCall(&thread, [&thread] { thread.OnTerminate(); });
    return nullptr;
}

TWaitDialog::TWaitDialog(const std::string &text, std::function<void()> job)
    : Card(std::make_unique<TfmWait>(VisibleActiveForm())) {
    // Done must be set before the modal result, or this query would refuse the closing.
    Card->OnCloseQuery = [this](bool &canClose) { canClose = Done; };
    Card->SetCaption("Ardeno");
    LoadHtmlPage(Card->hvBody,
                 "<div class=\"row\"><img src=\"@WAIT_ANIMATION_SVG\" alt=\"\"><div class=\"card note plain\">" +
                     TextToHtml(text) + "</div></div>",
                 GetBaseCss() + kCardCss);
    Thread = std::make_unique<TWaitThread>(std::move(job), [this] {
        Done = true;
        Card->SetModalResult(tvui::mrOk);
    });
}

TWaitDialog::~TWaitDialog() {
    // The thread goes first because its callback uses Card.
    Thread.reset(); // the job has ended by now unless Execute never ran
    Card->OnCloseQuery = nullptr;
}

void TWaitDialog::Execute() {
    ++CardsShown;
    try {
        // Call Execute once per object. A job that ends before ShowModal is no problem, as its
        // completion waits in the queue.
        Thread->Start();
    } catch (...) {
        --CardsShown;
        throw;
    }
    Card->ShowModal();
    --CardsShown;
    if (Thread->FatalException)
        std::rethrow_exception(Thread->FatalException);
}

bool IsWaiting() {
    return CardsShown > 0;
}

} // namespace mgr
