// Many tools at once: 40 runs of create and destroy from 4 shells against one machine. Each
// run succeeds or fails with a message of its own; none fails to reach the engine because
// another run changed the volume list under it. And 64 runs started together, twice as many
// connections as the machine serves a user at once, on an idle and on a busy machine: the
// connections past the bound wait for their turn, and every run succeeds (a destroy that the lists
// kept busy longer than its lock tries succeeds when run again after them).
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"

namespace e2e {
namespace {

constexpr int kShells = 4;
constexpr int kRunsPerShell = 10; // create and destroy, by turns

class ParallelTools : public E2eTest {};

TEST_F(ParallelTools, CreateAndDestroyFromFourShells) {
    StartMachine();
    std::vector<std::vector<ProgramResult>> results(kShells);
    std::vector<std::thread> shells;
    for (int shell = 0; shell < kShells; ++shell) {
        shells.emplace_back([&, shell] {
            std::string letter(1, (char)('P' + shell));
            for (int run = 0; run < kRunsPerShell; ++run) {
                std::vector<std::string> args =
                    run % 2 == 0
                        ? std::vector<std::string>{"create", "--size", "64M", "--fs", "exfat", "--letter", letter}
                        : std::vector<std::string>{"destroy", letter, "--force"};
                results[shell].push_back(Tvcmd(Folder, args));
            }
        });
    }
    for (std::thread &shell : shells)
        shell.join();
    int succeeded = 0;
    for (int shell = 0; shell < kShells; ++shell) {
        for (int run = 0; run < kRunsPerShell; ++run) {
            const ProgramResult &r = results[shell][run];
            SCOPED_TRACE("shell " + std::to_string(shell) + ", run " + std::to_string(run) + ": " + r.Err);
            EXPECT_EQ(r.Err.find("cannot initialise tvapi"), std::string::npos);
            if (r.Code == 0) {
                ++succeeded;
                continue;
            }
            EXPECT_EQ(r.Code, 1);
            EXPECT_EQ(r.Err.rfind("tvcmd: ", 0), 0u) << "a failure says what failed";
        }
    }
    // Each shell has letters of its own: nothing stands in any run's way.
    EXPECT_EQ(succeeded, kShells * kRunsPerShell);
    EXPECT_EQ(Tvcmd(Folder, {"list"}).Out, "No disks.\n");
}

// 64 runs at once: 16 of the command on letters of their own, 48 lists beside them.
void RunSixtyFourAtOnce(const std::string &folder, const std::string &command) {
    constexpr int kRuns = 64, kLettered = 16;
    std::vector<ProgramResult> results(kRuns);
    std::vector<std::thread> runs;
    for (int run = 0; run < kRuns; ++run) {
        runs.emplace_back([&, run] {
            std::string letter(1, (char)('D' + run));
            std::vector<std::string> args = {"list"};
            if (run < kLettered && command == "create")
                args = {"create", "--size", "64M", "--fs", "exfat", "--letter", letter};
            else if (run < kLettered)
                args = {command, letter};
            results[run] = Tvcmd(folder, args);
        });
    }
    for (std::thread &run : runs)
        run.join();
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE(command + ", run " + std::to_string(run));
        // A destroy locks its volume, which fails while a list has it open; it tries for about 5 s.
        // On a busy machine the 48 lists can outlast that: such a destroy says so, and succeeds once
        // they have ended.
        if (command == "destroy" && run < kLettered && results[run].Err.find("device is busy") != std::string::npos)
            results[run] = Tvcmd(folder, {command, std::string(1, (char)('D' + run))});
        EXPECT_EQ(results[run].Code, 0) << results[run].Err;
    }
}

TEST_F(ParallelTools, SixtyFourRunsAtOnceOnAnIdleAndABusyMachine) {
    // The kernel's clock at its own rate: a destroy waits for the lists' moments on its volume
    // as long as it would for a user's.
    Host = new Machine(Folder, ProgramPath("tellvane-host"), 1);
    StartMachine();
    auto rounds = [&] {
        for (const char *command : {"create", "status", "destroy"})
            RunSixtyFourAtOnce(Folder, command);
    };
    rounds();
    // Busy: a disk saved over and over while the runs go on.
    ASSERT_EQ(Tvcmd(Folder, {"create", "--size", "64M", "--fs", "fat32", "--letter", "Z"}).Code, 0);
    std::atomic<bool> done = false;
    std::thread saver([&] {
        while (!done) {
            ProgramResult saved = Tvcmd(Folder, {"save", "Z", "--to", Root + "/z.img"});
            EXPECT_EQ(saved.Code, 0) << saved.Err;
        }
    });
    rounds();
    done = true;
    saver.join();
    EXPECT_EQ(Tvcmd(Folder, {"destroy", "Z"}).Code, 0);
    EXPECT_EQ(Tvcmd(Folder, {"list"}).Out, "No disks.\n");
}

} // namespace
} // namespace e2e
