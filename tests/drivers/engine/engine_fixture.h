// Boots the user-mode kernel and the library's lookaside lists around each test, gives
// backends made in the test back, and fails the test when pool is left behind.
#pragma once

#include <gtest/gtest.h>

#include <ntddk.h>
#include <nt/kernel.h>

#include <vector>

#include "byte_sizes.h"
#include "image/backend.h"
#include "statistics/statistics_slots.h"
#include "lookaside.h"
#include "protocol/bit_words.h"

constexpr ULONG kDynamic = TV_MOUNT_MEMORY | TV_MOUNT_DYNAMIC;
constexpr ULONG kFull = TV_MOUNT_MEMORY;
constexpr ULONG kDiscard = TV_MOUNT_MEMORY | TV_MOUNT_DYNAMIC | TV_MOUNT_DISCARD;
// The store's chunk: the unit it allocates, discards and releases.
constexpr ULONGLONG kChunk = 2 * kMiB;

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(tvnt::Boot({}), STATUS_SUCCESS);
        ASSERT_EQ(PxLookasideCreateAll(), STATUS_SUCCESS);
    }
    void TearDown() override {
        for (TvBackend *&backend : backends_) {
            ImgReleaseBackend(&backend);
        }
        EXPECT_EQ(StatsAllocatedMemory, 0) << "store memory still counted";
        PxLookasideDestroyAll();
        EXPECT_EQ(tvnt::Shutdown(), 0u) << "pool blocks leaked";
    }

    // A memory backend released at the end of the test.
    TvBackend *Make(ULONG mountFlags, ULONGLONG size) {
        TvBackend *backend = nullptr;
        ULONG problem = 99;
        NTSTATUS status = ImgCreateBackend(mountFlags, 0, size, nullptr, &backend, &problem);
        EXPECT_EQ(status, STATUS_SUCCESS);
        EXPECT_EQ(problem, 0u);
        if (backend != nullptr) {
            backends_.push_back(backend);
        }
        return backend;
    }

    static NTSTATUS Write(TvBackend *backend, ULONGLONG offset, const std::vector<UCHAR> &data,
                          ULONGLONG *bytes = nullptr) {
        return Write(backend->store, offset, data, bytes);
    }
    static NTSTATUS Write(TvStore *store, ULONGLONG offset, const std::vector<UCHAR> &data,
                          ULONGLONG *bytes = nullptr) {
        StoreStatusBlock block = {};
        NTSTATUS status = StoreWrite(store, 0, data.data(), offset, (ULONG)data.size(), &block, StoreCopyPlain);
        if (bytes != nullptr) {
            *bytes = block.Information;
        }
        return status;
    }

    // Reads length bytes; the status block's status, *data resized to the bytes read.
    static NTSTATUS Read(TvBackend *backend, ULONGLONG offset, ULONG length, std::vector<UCHAR> *data) {
        return Read(backend->store, offset, length, data);
    }
    static NTSTATUS Read(TvStore *store, ULONGLONG offset, ULONG length, std::vector<UCHAR> *data) {
        data->assign(length, 0xEE);
        StoreStatusBlock block = {};
        EXPECT_EQ(StoreRead(store, data->data(), offset, length, &block, StoreCopyPlain), STATUS_SUCCESS);
        data->resize(block.Information);
        return block.Status;
    }

    // Chunk count and capacity of a chunk-table store (0 for an extent tree).
    static ULONGLONG Chunks(TvBackend *backend) {
        ULONGLONG chunks = 0;
        ImgGetStatistics(backend, nullptr, &chunks, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        return chunks;
    }
    static ULONGLONG Capacity(TvBackend *backend) {
        ULONGLONG capacity = 0;
        ImgGetStatistics(backend, &capacity, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        return capacity;
    }

    static std::vector<UCHAR> Pattern(size_t length, UCHAR seed) {
        std::vector<UCHAR> data(length);
        for (size_t i = 0; i < length; i++) {
            data[i] = (UCHAR)(seed + i * 7 + (i >> 9)) | 1;
        }
        return data;
    }

    std::vector<TvBackend *> backends_;
};
