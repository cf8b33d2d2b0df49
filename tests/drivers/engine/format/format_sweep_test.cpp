// A sweep of a few hundred sizes from the smallest volume to 2 TiB: every FAT12/16, FAT32
// and exFAT volume the writers make there is clean under the outside checkers. Volumes
// are sparse files holding only what the layouts write; two checkers run at a time.
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fat_format.h"
#include "format_test_support.h"

using namespace fmttest;

namespace {

struct Job {
    ULONG Code; // 1, 2, or 4 for exFAT
    ULONGLONG Length;
};

// Sizes grow by about 6.5% a step, each moved by a pseudo-random number of sectors so
// that odd sector counts are met. The FAT32 checks above 64 GiB read FATs of hundreds of
// megabytes, so only every third size there is checked as FAT32.
std::vector<Job> SweepJobs() {
    std::vector<Job> jobs;
    ULONGLONG seed = 12345;
    int step = 0;
    for (double size = 35 * 512; size <= double(2 * kTiB); size *= 1.065, ++step) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        ULONGLONG sectors = ULONGLONG(size) / 512;
        ULONGLONG length = (sectors + (seed >> 33) % 7) * 512;
        if (length > 2 * kTiB) {
            length = 2 * kTiB;
        }
        if (length <= 2 * kGiB) {
            jobs.push_back({FMT_FS_FAT16, length});
        }
        if (length >= 32 * kMiB && (length <= 64 * kGiB || step % 3 == 0)) {
            jobs.push_back({FMT_FS_FAT32, length});
        }
        if (length >= 1 * kMiB) {
            jobs.push_back({4, length});
        }
    }
    jobs.push_back({FMT_FS_FAT32, 2 * kTiB});
    jobs.push_back({4, 2 * kTiB});
    return jobs;
}

using FormatSweep = EngineTest;

TEST_F(FormatSweep, EveryVolumeFromTheSmallestTo2TiBIsClean) {
    std::vector<Job> jobs = SweepJobs();
    ASSERT_GT(jobs.size(), 300u);
    std::atomic<size_t> next{0};
    std::mutex lock;
    std::vector<std::string> failures;
    auto worker = [&] {
        for (size_t i; (i = next++) < jobs.size();) {
            const Job &job = jobs[i];
            SparseImage image(job.Length, "sweep-" + std::to_string(i) + ".img");
            NTSTATUS status = job.Code == 4 ? FmtExfat(512, 0, SparseImage::Io, &image, job.Length, "SWEEP")
                                            : FmtFat(job.Code, 512, 0, SparseImage::Io, &image, job.Length, "SWEEP");
            std::string report;
            bool clean = status == STATUS_SUCCESS &&
                         (job.Code == 4 ? FsckExfatClean(image.Path(), &report) : FsckFatClean(image.Path(), &report));
            if (!clean) {
                std::lock_guard<std::mutex> guard(lock);
                char status_text[16];
                std::snprintf(status_text, sizeof(status_text), "%08X", unsigned(status));
                failures.push_back("code " + std::to_string(job.Code) + " length " + std::to_string(job.Length) +
                                   " status " + status_text + "\n" + report.substr(0, 2000));
            }
        }
    };
    std::thread first(worker), second(worker);
    first.join();
    second.join();
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << jobs.size() << " volumes not clean; first:\n"
                                  << (failures.empty() ? "" : failures.front());
}

} // namespace
