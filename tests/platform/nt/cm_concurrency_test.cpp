// Many threads creating keys and setting values at once, with the writer saving behind
// them; run under the sanitizers.
#include <atomic>
#include <filesystem>
#include <thread>

#include <unistd.h>

#include "cm_test_support.h"

namespace {

using namespace cmtest;
namespace fs = std::filesystem;

TEST(CmConcurrency, ThreadsCreateAndSetValues) {
    // The process id keeps runs at the same time apart, and clearing the folder first keeps old
    // state from changing the key counts.
    fs::path folder = fs::temp_directory_path() / ("cm-concurrency-" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    tvnt::BootOptions options;
    options.StateFolder = folder.string();
    ASSERT_EQ(tvnt::Boot(options), STATUS_SUCCESS);
    HANDLE base;
    ASSERT_EQ(Create(base, u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\Stress"), STATUS_SUCCESS);

    constexpr int kThreads = 8, kKeys = 20, kValues = 10;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    // Each thread makes 20 keys of its own, while all of them contend for the key "Shared" and its
    // value "Last". Failures are only counted here and checked once after the joins.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < kKeys; ++k) {
                HANDLE key, shared;
                // Thread and key number are spelled into the name, so no two threads share one: t
                // = 2 and k = 3 give "TCKd". Odd threads make volatile keys.
                const std::u16string name = {u'T', char16_t(u'A' + t), u'K', char16_t(u'a' + k)};
                failures += Create(key, name, t % 2 ? REG_OPTION_VOLATILE : REG_OPTION_NON_VOLATILE, base) != 0;
                failures += Create(shared, u"Shared", REG_OPTION_NON_VOLATILE, base) != 0;
                for (int v = 0; v < kValues; ++v) {
                    failures += SetDword(key, std::u16string(1, char16_t(u'a' + v)), t * 1000 + v) != 0;
                    failures += SetDword(shared, u"Last", t) != 0;
                }
                ZwClose(shared);
                ZwClose(key);
            }
        });
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
    // 8 * 20 keys of the threads plus "Shared" make 161.
    EXPECT_EQ(Subkeys(base).size(), static_cast<size_t>(kThreads * kKeys + 1));
    ZwClose(base);
    EXPECT_EQ(tvnt::Shutdown(), 0u);

    // After the reboot the non-volatile half is there, every value intact.
    ASSERT_EQ(tvnt::Boot(options), STATUS_SUCCESS);
    ASSERT_EQ(Open(base, u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\Stress"), STATUS_SUCCESS);
    // Only threads 0, 2, 4 and 6 made lasting keys: 4 * 20 plus "Shared" make 81.
    EXPECT_EQ(Subkeys(base).size(), static_cast<size_t>(kThreads / 2 * kKeys + 1));
    HANDLE key;
    ASSERT_EQ(Open(key, u"TCKd", base), STATUS_SUCCESS);
    // "TCKd" is from thread 2 and "j" is its value number 9, so 2 * 1000 + 9.
    EXPECT_EQ(GetDword(key, u"j"), 2009u);
    ZwClose(key);
    ZwClose(base);
    tvnt::Shutdown();
    fs::remove_all(folder);
}

} // namespace
