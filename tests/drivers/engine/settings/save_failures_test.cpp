// The last failed save per letter: kept across a restart, replaced by a later failure and
// removed by a later success into the same target only.
#include "registry_fixture.h"

#include <vector>

#include "pool_string.h"
#include "registry.h"
#include "settings/save_failures.h"

namespace {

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

    // The recorded status and path of a letter; false when there is no record.
    bool Recorded(const char16_t *letterKey, ULONG *status, std::u16string *path) {
        HANDLE failures = Open(options_, SAVEFAIL_KEY);
        if (failures == nullptr) {
            return false;
        }
        HANDLE key = Open(failures, letterKey);
        ZwClose(failures);
        if (key == nullptr) {
            return false;
        }
        UNICODE_STRING statusName = View(SAVEFAIL_STATUS), pathName = View(SAVEFAIL_PATH);
        PUNICODE_STRING text = nullptr;
        EXPECT_EQ(PxQueryValueFixed(key, &statusName, REG_DWORD, status, sizeof(*status)), STATUS_SUCCESS);
        EXPECT_EQ(PxQueryValueString(key, &pathName, &text), STATUS_SUCCESS);
        if (text != nullptr) {
            *path = std::u16string(text->Buffer, text->Length / 2);
            PxFreeString(&text);
        }
        ZwClose(key);
        return true;
    }

    HANDLE options_ = nullptr;
};

TEST_F(SaveFailuresTest, TheLastFailureStaysUntilThatSaveSucceeds) {
    UNICODE_STRING a = View(u"\\??\\C:\\a.img"), b = View(u"\\??\\C:\\b.img"), upperA = View(u"\\??\\C:\\A.IMG");
    struct Step {
        const char *name;
        bool failed;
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
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        if (s.failed) {
            ASSERT_EQ(SaveFailRecord(options_, u'e', s.target, s.failure), STATUS_SUCCESS);
        } else {
            ASSERT_EQ(SaveFailClear(options_, u'E', s.target), STATUS_SUCCESS);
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
    ASSERT_EQ(SaveFailRecord(options_, u'F', &a, STATUS_DISK_FULL), STATUS_SUCCESS);
    Reboot();
    OpenOptions();
    ULONG status = 0;
    std::u16string path;
    ASSERT_TRUE(Recorded(u"F:", &status, &path));
    EXPECT_EQ(status, (ULONG)STATUS_DISK_FULL);
    EXPECT_EQ(path, u"\\??\\C:\\a.img");
    EXPECT_FALSE(Recorded(u"E:", &status, &path));
}

TEST_F(SaveFailuresTest, OnlyDriveLettersAreRecorded) {
    UNICODE_STRING a = View(u"\\??\\C:\\a.img");
    for (WCHAR letter : {u'-', u'0', u'\0'}) {
        EXPECT_EQ(SaveFailRecord(options_, letter, &a, STATUS_DISK_FULL), STATUS_INVALID_PARAMETER);
        EXPECT_EQ(SaveFailClear(options_, letter, &a), STATUS_INVALID_PARAMETER);
    }
    EXPECT_EQ(SaveFailRecord(nullptr, u'E', &a, STATUS_DISK_FULL), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Open(options_, SAVEFAIL_KEY), nullptr);
}

} // namespace
