// The single instance: the message, the private folder's checks, two processes, refused clients,
// a stale socket, the restart's takeover, and many starts at once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "app_instance.h"
#include "components/loop/queued_calls.h"
#include "md5.h"
#include "runtime_folder.h"
#include "test_env.h"

namespace mgr {
namespace {

// Tests the single-instance protocol over real Unix sockets in a temporary folder. One
// TAppInstance becomes the server, others in the same process, in threads or in forked children
// send it their arguments, and the server queues each accepted message for the main thread.
// Nothing reaches Received until a test runs that queue, mostly through PumpUntil. Forked children
// report through their exit code and leave with _exit, so they do not run the parent's test
// clean-up. The tests go from the message format and the folder checks to takeover, load and the
// start-up decision.
class AppInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name into this array, so it has to be a writable copy and not a
        // pointer to a literal.
        char path[] = "/tmp/tv-instance-XXXXXX";
        ASSERT_NE(::mkdtemp(path), nullptr);
        Folder = path;
    }
    void TearDown() override { std::filesystem::remove_all(Folder); }

    std::unique_ptr<TAppInstance> Make() {
        // The same folder and name in each instance lead to the same socket, which is what makes
        // two of them compete for it.
        auto instance = std::make_unique<TAppInstance>(Folder, "AppInstance-test-0123");
        instance->OnSecondInstance = [this](TAppInstance &, const TParams &params) { Received.push_back(params); };
        return instance;
    }

    // Runs the main thread's queue until done holds (or 10 s pass: a failure, not a wait).
    static bool PumpUntil(const std::function<bool()> &done) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The condition is tested before the deadline, so a result that is already there counts
        // however late it is. The one-millisecond poll below keeps the loop from spinning.
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            // Deliveries arrive as queued calls; without this line the handlers would not run and
            // Received would stay empty.
            tvui::RunQueuedCalls();
            ::poll(nullptr, 0, 1);
        }
        return true;
    }

    // A client that is not TAppInstance: sends raw bytes and closes.
    static void SendRaw(const std::string &socketPath, const std::string &bytes) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socketPath.c_str());
        // A failed connection is passed over silently. MSG_NOSIGNAL turns a server that hangs up
        // midway into an error result, where SIGPIPE would end the test program.
        if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
            (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        ::close(fd);
    }

    std::string Folder;
    // Shared by the handlers of every instance made with Make, so it does not tell which of two
    // instances got a message.
    std::vector<TParams> Received;
};

TEST(AppInstanceMessage, ArgumentsTravelAsLines) {
    TParams params{"/usr/bin/tvmanager", "", "Grüße /hide", "last"};
    // Each entry is closed by its own line end, the last one too. That is how the empty second
    // argument survives, as two line ends in a row.
    EXPECT_EQ(ParamsToMessage(params), "/usr/bin/tvmanager\r\n\r\nGrüße /hide\r\nlast\r\n");
    EXPECT_EQ(MessageToParams(ParamsToMessage(params)), params);
    // Any line end ends an entry, so an argument holding one arrives as two.
    EXPECT_EQ(MessageToParams("a\rb\nc\r\n\r\nd"), (TParams{"a", "b", "c", "", "d"}));
    EXPECT_TRUE(MessageToParams("").empty());
}

TEST(AppInstanceMessage, SwitchesKeepTheirCase) {
    struct Case {
        const char *Argument;
        bool Restart;
    } cases[] = {{"/restart", true}, {"-restart", true},   {"/RESTART", false},
                 {"restart", false}, {"/restarts", false}, {"--restart", false}};
    // One slash or one dash before the exact word counts; a second dash, a longer word or other
    // capitals do not.
    for (const Case &c : cases)
        EXPECT_EQ(HasSwitch({"prog", c.Argument}, "restart"), c.Restart) << c.Argument;
    EXPECT_FALSE(HasSwitch({"/restart"}, "restart")); // argument 0 is the program
}

TEST_F(AppInstanceTest, OnlyAPrivateFolderOfTheUserIsUsed) {
    std::string good = Folder + "/good", wide = Folder + "/wide", link = Folder + "/link", file = Folder + "/file";
    ASSERT_EQ(::mkdir(good.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(wide.c_str(), 0700), 0);
    // The mode given to mkdir is reduced by the umask, so chmod sets the wide mode exactly.
    ASSERT_EQ(::chmod(wide.c_str(), 0755), 0);
    ASSERT_EQ(::symlink(good.c_str(), link.c_str()), 0);
    ::close(::open(file.c_str(), O_CREAT | O_WRONLY, 0600));
    EXPECT_EQ(CheckPrivateFolder(good, ::getuid()), "");
    // Asking for a different user id makes the folder look foreign without needing root or a
    // second user.
    EXPECT_NE(CheckPrivateFolder(good, ::getuid() + 1).find("another user"), std::string::npos);
    EXPECT_NE(CheckPrivateFolder(wide, ::getuid()).find("mode"), std::string::npos);
    // The link points to the good folder, so the refusal shows that the link itself is examined
    // and not its target.
    EXPECT_NE(CheckPrivateFolder(link, ::getuid()).find("not a folder"), std::string::npos);
    EXPECT_NE(CheckPrivateFolder(file, ::getuid()).find("not a folder"), std::string::npos);
    EXPECT_NE(CheckPrivateFolder("relative", ::getuid()), "");

    // The runtime folder is refused when it is not private; the fallback is used then.
    const char *saved = std::getenv("XDG_RUNTIME_DIR");
    // Copied because the pointer from getenv may go stale once setenv changes the same variable.
    std::string savedValue = saved ? saved : "";
    ::setenv("XDG_RUNTIME_DIR", wide.c_str(), 1);
    std::string reason;
    std::string chosen = PrivateRuntimeFolder(reason);
    // The user id in the fallback's name keeps the folders of two users apart.
    EXPECT_EQ(chosen, "/tmp/tellvane-" + std::to_string(::getuid()));
    ::setenv("XDG_RUNTIME_DIR", good.c_str(), 1);
    EXPECT_EQ(PrivateRuntimeFolder(reason), good);
    if (saved)
        ::setenv("XDG_RUNTIME_DIR", savedValue.c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
}

TEST_F(AppInstanceTest, TheSecondProcessHandsItsArgumentsToTheFirstAndEnds) {
    auto owner = Make();
    ASSERT_TRUE(owner->TryBecomeServer());
    EXPECT_TRUE(owner->IsOwner());
    TParams arguments{"/opt/tellvane/tvmanager", "", "ünïcödé", "/hide"};
    pid_t child = ::fork();
    if (child == 0) {
        // The child exits with 2 if it wrongly became the server, 1 if sending failed and 0 if the
        // hand-over worked.
        TAppInstance second(Folder, "AppInstance-test-0123");
        ::_exit(second.TryBecomeServer() ? 2 : second.SendToServer(arguments) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The child has already ended with success while the main thread stood in waitpid, so sending
    // does not wait for the handler to run. The message sits in the queue until this pump.
    ASSERT_TRUE(PumpUntil([&] { return Received.size() == 1; }));
    EXPECT_EQ(Received[0], arguments);
}

TEST_F(AppInstanceTest, RefusedMessagesAreNotDelivered) {
    auto owner = Make();
    ASSERT_TRUE(owner->TryBecomeServer());
    SendRaw(owner->SocketPath(), std::string(TAppInstance::kMaxMessage + 1, 'x')); // too long
    SendRaw(owner->SocketPath(), "");                                              // nothing
    // The argument fills the limit by itself, and the line end added to it takes the message two
    // bytes over, so sending reports failure.
    EXPECT_FALSE(owner->SendToServer({std::string(TAppInstance::kMaxMessage, 'y')}));
    if (::getuid() == 0) {
        // Another user's process reaching the socket is not heard.
        ASSERT_EQ(::chmod(Folder.c_str(), 0711), 0);
        // Folder and socket are opened up so that file permissions do not stop the other user.
        // What refuses the message must then be the server's own look at who is calling.
        ASSERT_EQ(::chmod(owner->SocketPath().c_str(), 0666), 0);
        pid_t child = ::fork();
        if (child == 0) {
            // Exit code 3 marks a child that could not change its user, so a test that proved
            // nothing does not pass as a refusal.
            if (::setuid(65534) != 0)
                ::_exit(3);
            SendRaw(owner->SocketPath(), "intruder\r\n");
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // The accepted message goes last and serves as a marker: had one of the refused ones been
    // delivered, Received would hold more than this entry.
    ASSERT_TRUE(owner->SendToServer({"friend"}));
    ASSERT_TRUE(PumpUntil([&] { return !Received.empty(); }));
    // One more run catches a call that was queued just after the pump stopped.
    tvui::RunQueuedCalls();
    EXPECT_EQ(Received, (std::vector<TParams>{{"friend"}}));
}

TEST_F(AppInstanceTest, AClientOfAnotherUserIsNotSpokenTo) {
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to be another user";
    auto owner = Make();
    ASSERT_TRUE(owner->TryBecomeServer());
    ASSERT_EQ(::chmod(Folder.c_str(), 0711), 0);
    ASSERT_EQ(::chmod(owner->SocketPath().c_str(), 0666), 0);
    pid_t child = ::fork();
    if (child == 0) {
        if (::setuid(65534) != 0)
            ::_exit(3);
        // Created after the change of user, so to this client the server belongs to someone else.
        // The exit code is turned round: 0 means that sending was refused.
        TAppInstance second(Folder, "AppInstance-test-0123");
        ::_exit(second.SendToServer({"secret"}) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(AppInstanceTest, AStaleSocketOfAKilledOwnerIsReplaced) {
    // The pipe lets the parent wait until the child really holds the socket; without it the parent
    // could win the race and become the owner itself.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    if (child == 0) {
        TAppInstance first(Folder, "AppInstance-test-0123");
        char byte = first.TryBecomeServer() ? 'y' : 'n';
        (void)!::write(ready[1], &byte, 1);
        ::pause();
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');
    auto next = Make();
    // Has to come before the kill: it shows that a socket with a living owner is not taken, so the
    // later success is due to the owner's death.
    EXPECT_FALSE(next->TryBecomeServer()); // the owner lives
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    struct stat st;
    // SIGKILL leaves the child no chance to clean up. The file must still exist here, or the next
    // step would test an ordinary start and not a replacement.
    ASSERT_EQ(::lstat(next->SocketPath().c_str(), &st), 0); // left behind
    ASSERT_TRUE(next->TryBecomeServer());
    ASSERT_TRUE(next->SendToServer({"after"}));
    ASSERT_TRUE(PumpUntil([&] { return Received.size() == 1; }));
    EXPECT_EQ(Received[0], TParams{"after"});
}

TEST_F(AppInstanceTest, TheRestartTakesOverOnceTheOldOwnerEnds) {
    auto old = Make();
    ASSERT_TRUE(old->TryBecomeServer());
    auto restarted = Make();
    // Returns while the old owner still listens. The instance counts as owner from now on, and the
    // tries for the socket go on while the queue is pumped.
    restarted->WaitForOwnership();
    EXPECT_TRUE(restarted->IsOwner()); // at once: its window opens
    EXPECT_FALSE(restarted->IsListening());
    // Waiting for a second try proves that a failed one is followed by another before the old
    // owner goes.
    ASSERT_TRUE(PumpUntil([&] { return restarted->OwnershipTries() >= 2; }));
    // Destroying the old instance frees the socket, and one of the next tries can take it.
    old.reset();
    ASSERT_TRUE(PumpUntil([&] { return restarted->IsListening(); }));
    EXPECT_LE(restarted->OwnershipTries(), TAppInstance::kOwnershipTries);
    EXPECT_FALSE(restarted->GaveUpWaiting());
    ASSERT_TRUE(restarted->SendToServer({"again"}));
    ASSERT_TRUE(PumpUntil([&] { return Received.size() == 1; }));
}

TEST_F(AppInstanceTest, TheRestartGivesUpAfterItsTries) {
    auto old = Make();
    ASSERT_TRUE(old->TryBecomeServer());
    auto restarted = Make();
    // The old owner lives through the whole test, so the three tries must fail.
    restarted->WaitForOwnership(3);
    ASSERT_TRUE(PumpUntil([&] { return restarted->GaveUpWaiting(); }));
    EXPECT_EQ(restarted->OwnershipTries(), 3);
    // Giving up ends the tries but not the ownership: the program carries on without hearing later
    // starts.
    EXPECT_TRUE(restarted->IsOwner());
    EXPECT_FALSE(restarted->IsListening());
}

TEST_F(AppInstanceTest, StoppingWhileADeliveryWaitsDoesNotHang) {
    auto owner = Make();
    ASSERT_TRUE(owner->TryBecomeServer());
    ASSERT_TRUE(owner->SendToServer({"late"}));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waits by hand, because PumpUntil would run the queue and deliver the very call that has to
    // stay pending.
    while (tvui::PendingCalls(owner.get()) == 0 && std::chrono::steady_clock::now() < deadline)
        ::poll(nullptr, 0, 1);
    ASSERT_EQ(tvui::PendingCalls(owner.get()), 1u);
    // Stopping must also drop the call already queued for this instance; the queue run that
    // follows would otherwise deliver it after the stop.
    owner->StopServer();
    tvui::RunQueuedCalls();
    EXPECT_TRUE(Received.empty());
    struct stat st;
    EXPECT_NE(::lstat(owner->SocketPath().c_str(), &st), 0); // the socket went with the listener
}

TEST_F(AppInstanceTest, ManyStartsAtOnceAreEachDeliveredOnce) {
    auto owner = Make();
    ASSERT_TRUE(owner->TryBecomeServer());
    constexpr int kThreads = 8, kEach = 30;
    std::atomic<int> failed{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < kThreads; ++t)
        clients.emplace_back([&, t] {
            TAppInstance second(Folder, "AppInstance-test-0123");
            for (int i = 0; i < kEach; ++i)
                if (!second.SendToServer({"prog", std::to_string(t), std::to_string(i)}))
                    ++failed;
        });
    // Failures count towards the 240 expected messages, so a failed send ends the wait at once and
    // does not run into the deadline.
    bool all = PumpUntil([&] { return Received.size() + (size_t)failed.load() >= kThreads * kEach; });
    // Joined before the assertion, which returns from the test on failure; destroying a thread
    // that is still joinable would terminate the program.
    for (std::thread &client : clients)
        client.join();
    ASSERT_TRUE(all);
    EXPECT_EQ(failed.load(), 0);
    // The set folds duplicates together. As each message carries its thread and its number, a
    // message delivered twice in place of another would leave fewer than 240.
    std::set<TParams> distinct(Received.begin(), Received.end());
    EXPECT_EQ(distinct.size(), (size_t)kThreads * kEach);
}

TEST_F(AppInstanceTest, TheStartUpDecision) {
    testing::TEnv runtime("XDG_RUNTIME_DIR", Folder), session("XDG_SESSION_ID", "s/1");
    InitAppInstance({"prog"});
    ASSERT_TRUE(GAppInstance->IsOwner());
    ASSERT_TRUE(GAppInstance->IsListening());
    char program[PATH_MAX];
    ASSERT_NE(::realpath("/proc/self/exe", program), nullptr);
    // The socket name is built from the session and a hash of the program's path. The slash in the
    // session id s/1 becomes an underscore, so the name stays a single path component.
    EXPECT_EQ(GAppInstance->SocketPath(), Folder + "/AppInstance-s_1-" + Md5Hex(program) + ".sock");
    GAppInstance->OnSecondInstance = [this](TAppInstance &, const TParams &params) { Received.push_back(params); };
    // A later start and a restart, each in a process of its own (the inherited object has no
    // threads there and is left alone).
    for (const char *second : {"/hide", "/restart"}) {
        pid_t child = ::fork();
        if (child == 0) {
            (void)GAppInstance.release();
            InitAppInstance({"prog", second});
            // The parent still listens, so neither child can. The /hide child hands over and is no
            // owner; the /restart child is owner at once but has no socket yet.
            bool restart = std::string(second) == "/restart";
            ::_exit(GAppInstance->IsOwner() == restart && !GAppInstance->IsListening() ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << second;
    }
    ASSERT_TRUE(PumpUntil([&] { return !Received.empty(); }));
    // The restart hands nothing over, so the /hide start is the one message received.
    EXPECT_EQ(Received, (std::vector<TParams>{{"prog", "/hide"}}));
    // The handler holds a pointer to this fixture, so the global instance has to go before the
    // fixture does.
    GAppInstance.reset();
}

} // namespace
} // namespace mgr
