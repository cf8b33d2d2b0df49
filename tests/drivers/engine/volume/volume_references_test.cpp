// A volume's references: those of transfers, counted a slot per processor, and the others,
// add up to one exact total whose 0 comes once, after the last of either kind.
#include "volume_fixture.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

class VolumeReferencesTest : public VolumeTest {};

TEST_F(VolumeReferencesTest, TransferReferencesCountInTheTotal) {
    TvVolume *volume = MakeVolume();
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(VolReferences(volume), 1);
    ASSERT_TRUE(VolTryTransferReference(volume));
    ASSERT_TRUE(VolTryTransferReference(volume));
    ASSERT_TRUE(VolTryReference(volume));
    EXPECT_EQ(VolReferences(volume), 4);
    // Dropped on another thread, most likely on another processor's slot.
    std::thread([volume] {
        VolReleaseTransfer(volume);
        VolRelease(volume);
    }).join();
    EXPECT_EQ(VolReferences(volume), 2);
    VolReleaseTransfer(volume);
    EXPECT_EQ(VolReferences(volume), 1);

    // A volume whose count reached 0 lends no more, on either kind.
    VolSetState(volume, VOL_STATE_RELEASED);
    EXPECT_FALSE(VolTryTransferReference(volume));
    EXPECT_FALSE(VolTryReference(volume));
    VolClearState(volume, VOL_STATE_RELEASED);
    EXPECT_EQ(VolReferences(volume), 1);
}

// Eight threads take transfer references through the device and hand each one to whichever
// thread drops one next, so most are dropped on another slot than they were taken on, while
// the volume is removed under them (plainly and by force). Every reference a thread holds
// keeps the volume whole (the sanitizers see any early free), and the volume is freed once,
// when the last is dropped: it is reaped, not leaked.
TEST_F(VolumeReferencesTest, RemovalUnderTransferReferencesFreesOnceAfterTheLast) {
    constexpr int kThreads = 8;
    for (BOOLEAN force : {FALSE, TRUE}) {
        SCOPED_TRACE(force ? "forced" : "plain");
        TvVolume *volume = MakeVolume();
        ASSERT_NE(volume, nullptr);
        PDEVICE_OBJECT device = volume->device;
        ObfReferenceObject(device); // the object outlives its deletion, as for a mounted file system
        std::mutex lock;
        std::vector<TvVolume *> handed; // references taken on one thread, dropped on another
        std::atomic<int> started{0}, wrongVolume{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; t++) {
            threads.emplace_back([&] {
                for (ULONG round = 0;; round++) {
                    TvVolume *held = VolFromDeviceForTransfer(device);
                    if (held == nullptr) {
                        return;
                    }
                    wrongVolume += held != volume || held->backend == nullptr;
                    TvVolume *drop = nullptr;
                    {
                        std::lock_guard guard(lock);
                        handed.push_back(held);
                        if (handed.size() > 1) {
                            drop = handed.front();
                            handed.erase(handed.begin());
                        }
                    }
                    if (round % 4 == 0) {
                        std::this_thread::yield(); // another thread may run on this processor
                    }
                    if (drop != nullptr) {
                        VolReleaseTransfer(drop);
                    }
                    if (round == 64) {
                        started++;
                    }
                }
            });
        }
        ASSERT_TRUE(WaitFor([&] { return started.load() == kThreads; }));
        RemoveUnder(volume, force, threads);
        EXPECT_EQ(wrongVolume.load(), 0);
        // The volume is gone only once the last reference held is dropped.
        EXPECT_FALSE(handed.empty());
        EXPECT_EQ(VolCount(), 1u);
        for (TvVolume *held : handed) {
            VolReleaseTransfer(held);
        }
        ASSERT_TRUE(WaitFor([] { return VolCount() == 0; }));
        Forget(volume);
        ObfDereferenceObject(device);
    }
}

} // namespace
