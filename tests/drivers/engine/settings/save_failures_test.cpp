// The last failed save per letter: kept across a restart, replaced by a later failure and
// removed by a later success into the same target only.
#include "registry_fixture.h"

#include <cstring>
#include <vector>

#include "pool.h"
#include "registry.h"
#include "settings/save_failures.h"

namespace {

// Keeps the engine's "Options" key open for each test. The handle does not survive a reboot:
// OnStop closes it while the kernel still runs, and the test calls OpenOptions again.
class SaveFailuresTest : public ServiceKeyTest {
protected:
    void SetUp() override {
        ServiceKeyTest::SetUp();
        OpenOptions();
    }
    void OnStop() override {
        if (options_ != nullptr) {
            ZwClose(options_);
            options_ = nullptr;
        }
    }
    void OpenOptions() { options_ = Create(serviceKey_, u"Options"); }

    // The recorded status and path of a letter ("E:"); false when there is no record.
    bool Recorded(const std::u16string &letterKey, ULONG *status, std::u16string *path) {
        std::u16string valueName = std::u16string(SETTINGS_FAILED_SAVE_PREFIX) + letterKey;
        UNICODE_STRING name = View(valueName.c_str());
        ULONG type = 0, length = 0;
        PVOID data = nullptr;
        if (!NT_SUCCESS(PxQueryValueData(options_, &name, &type, &data, &length))) {
            return false;
        }
        EXPECT_EQ(type, (ULONG)REG_BINARY);
        // An EXPECT, because the fatal ASSERT macros cannot be used in a function that returns a
        // value.
        EXPECT_GE(length, 4u);
        std::memcpy(status, data, 4);
        *path = std::u16string((const char16_t *)((const UCHAR *)data + 4), (length - 4) / 2);
        // The query allocated the data for the caller; kept, it would fail the leak check at
        // shutdown.
        PxFree(data);
        return true;
    }

    HANDLE options_ = nullptr;
};

TEST_F(SaveFailuresTest, TheLastFailureStaysUntilThatSaveSucceeds) {
    UNICODE_STRING a = View(u"\\??\\C:\\a.img"), b = View(u"\\??\\C:\\b.img"), upperA = View(u"\\??\\C:\\A.IMG");
    struct Step {
        const char *name;
        bool failed;
        // The file that the save went into, whether it failed or succeeded.
        PCUNICODE_STRING target;
        NTSTATUS failure;
        bool recorded; // afterwards
        const char16_t *path;
        ULONG status;
    } steps[] = {
        {"success with nothing recorded", false, &a, 0, false, nullptr, 0},
        {"failure into a", true, &a, STATUS_DISK_FULL, true, u"\\??\\C:\\a.img", (ULONG)STATUS_DISK_FULL},
        {"later failure into b replaces it", true, &b, STATUS_ACCESS_DENIED, true, u"\\??\\C:\\b.img",
         (ULONG)STATUS_ACCESS_DENIED},
        {"success into a leaves b's", false, &a, 0, true, u"\\??\\C:\\b.img", (ULONG)STATUS_ACCESS_DENIED},
        {"success into b removes it", false, &b, 0, false, nullptr, 0},
        {"failure into a again", true, &a, STATUS_DISK_FULL, true, u"\\??\\C:\\a.img", (ULONG)STATUS_DISK_FULL},
        {"success into A.IMG is the same file", false, &upperA, 0, false, nullptr, 0},
    };
    // The order matters: each step starts from the record its predecessor left, so a step cannot
    // be moved or run alone.
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        if (s.failed) {
            // Recorded under the small letter, cleared under the capital and read as "E:", so all
            // three must meet in the same value.
            ASSERT_EQ(SettingsRecordFailedSave(options_, u'e', s.target, s.failure), STATUS_SUCCESS);
        } else {
            // Success is returned even when there is no record or it names another file, so the
            // status does not tell whether anything was removed. Only reading the value back does.
            ASSERT_EQ(SettingsClearFailedSave(options_, u'E', s.target), STATUS_SUCCESS);
        }
        ULONG status = 0;
        std::u16string path;
        ASSERT_EQ(Recorded(u"E:", &status, &path), s.recorded);
        if (s.recorded) {
            EXPECT_EQ(path, s.path);
            EXPECT_EQ(status, s.status);
        }
    }
}

TEST_F(SaveFailuresTest, ARecordOutlivesTheMachine) {
    UNICODE_STRING a = View(u"\\??\\C:\\a.img");
    ASSERT_EQ(SettingsRecordFailedSave(options_, u'F', &a, STATUS_DISK_FULL), STATUS_SUCCESS);
    // Closes options_ too, hence the OpenOptions that follows.
    Reboot();
    OpenOptions();
    ULONG status = 0;
    std::u16string path;
    ASSERT_TRUE(Recorded(u"F:", &status, &path));
    EXPECT_EQ(status, (ULONG)STATUS_DISK_FULL);
    EXPECT_EQ(path, u"\\??\\C:\\a.img");
    // The record belongs to F alone; another letter must not see it.
    EXPECT_FALSE(Recorded(u"E:", &status, &path));
}

TEST_F(SaveFailuresTest, OnlyDriveLettersAreRecorded) {
    UNICODE_STRING a = View(u"\\??\\C:\\a.img");
    // A punctuation mark, a digit and the null character: both calls must refuse them before
    // touching the registry.
    for (WCHAR letter : {u'-', u'0', u'\0'}) {
        EXPECT_EQ(SettingsRecordFailedSave(options_, letter, &a, STATUS_DISK_FULL), STATUS_INVALID_PARAMETER);
        EXPECT_EQ(SettingsClearFailedSave(options_, letter, &a), STATUS_INVALID_PARAMETER);
    }
    EXPECT_EQ(SettingsRecordFailedSave(nullptr, u'E', &a, STATUS_DISK_FULL), STATUS_INVALID_PARAMETER);
    ULONG status = 0;
    std::u16string path;
    // The refused calls must not have left a record under a valid letter either.
    EXPECT_FALSE(Recorded(u"E:", &status, &path));
}

} // namespace
