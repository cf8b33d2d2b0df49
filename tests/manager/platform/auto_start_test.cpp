// Autostart: the Run value and the desktop's autostart entry the platform keeps for it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "auto_start.h"
#include "registry_values.h"

namespace mgr {
namespace {

// Switches autostart on and off and compares its two traces: the Run value in the registry and the
// desktop entry under the configuration folder. SetUp points XDG_CONFIG_HOME at a temporary folder
// before a test touches either, so the entries land there, and TearDown puts the old setting back.
// The tests write through TAutoStart or straight through the registry key, then read both sides
// again through RunData and Read.
class AutoStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        char path[] = "/tmp/tv-autostart-XXXXXX";
        ASSERT_NE(::mkdtemp(path), nullptr);
        Folder = path;
        const char *old = std::getenv("XDG_CONFIG_HOME");
        // Remembered apart from the value, because a variable that was unset must be unset again
        // and not left as an empty string.
        HadConfig = old != nullptr;
        OldConfig = old ? old : "";
        ::setenv("XDG_CONFIG_HOME", Folder.c_str(), 1);
        Entry = Folder + "/autostart/TellvaneArdeno.desktop";
    }
    void TearDown() override {
        if (HadConfig)
            ::setenv("XDG_CONFIG_HOME", OldConfig.c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        std::filesystem::remove_all(Folder);
    }
    static std::string Read(const std::string &path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string RunData() {
        TRegistryKey key(HKEY_CURRENT_USER, TAutoStart::kRunKey, false, KEY_READ);
        std::string data;
        // A key that does not open and a value that is missing give the same answer.
        return key.Opened() && key.ReadString(TAutoStart::kValueName, data) ? data : "(none)";
    }

    std::string Folder, Entry, OldConfig;
    bool HadConfig = false;
};

TEST_F(AutoStartTest, EnablingWritesTheValueAndTheDesktopEntry) {
    TAutoStart autoStart("/opt/tv/bin/tvmanager");
    EXPECT_FALSE(autoStart.IsEnabled());
    autoStart.SetEnabled(false); // nothing to delete: nothing happens
    EXPECT_FALSE(std::filesystem::exists(Entry));

    autoStart.SetEnabled(true);
    EXPECT_TRUE(autoStart.IsEnabled());
    EXPECT_EQ(RunData(), "\"/opt/tv/bin/tvmanager\" /hide"); // quoted also without a blank
    std::string entry = Read(Entry);
    EXPECT_NE(entry.find("[Desktop Entry]\nType=Application\nName=TellvaneArdeno\n"), std::string::npos) << entry;
    // The command line is split into its arguments, and each is quoted by itself in the entry.
    EXPECT_NE(entry.find("\nExec=\"/opt/tv/bin/tvmanager\" \"/hide\"\n"), std::string::npos) << entry;

    autoStart.SetEnabled(false);
    EXPECT_FALSE(autoStart.IsEnabled());
    EXPECT_FALSE(std::filesystem::exists(Entry));
}

TEST_F(AutoStartTest, AMovedProgramKeepsItsValueUntilSetAgain) {
    TAutoStart("/old place/tvmanager").SetEnabled(true);
    TAutoStart moved("/new/tvmanager");
    EXPECT_TRUE(moved.IsEnabled());
    // Autostart is already on, so asking for it again changes nothing, even though the stored path
    // is the old one. SetEnabled below writes regardless and so moves the path.
    moved.SetEnabledIfChanged(true);
    EXPECT_EQ(RunData(), "\"/old place/tvmanager\" /hide");
    EXPECT_NE(Read(Entry).find("Exec=\"/old place/tvmanager\" \"/hide\"\n"), std::string::npos);
    moved.SetEnabled(true);
    EXPECT_EQ(RunData(), "\"/new/tvmanager\" /hide");
    EXPECT_NE(Read(Entry).find("Exec=\"/new/tvmanager\" \"/hide\"\n"), std::string::npos);
}

TEST_F(AutoStartTest, OtherRunValuesBecomeSafeEntriesAndAUsersOwnEntryStays) {
    {
        TRegistryKey run(HKEY_CURRENT_USER, TAutoStart::kRunKey, true);
        ASSERT_TRUE(run.Opened());
        // Both dots and the slash of the name become underscores, giving ___evil. Taken as it
        // stands, the name would lead out of the autostart folder.
        ASSERT_TRUE(run.WriteString("../evil", "\"/bin/my $tool\" 100% a\\b"));
    }
    std::string entry = Read(Folder + "/autostart/___evil.desktop");
    // Two layers of escaping meet here. Quoting puts a backslash before the dollar sign and
    // doubles a backslash, then the entry's string rules double each backslash again: one becomes
    // four, and the dollar sign gets two. A percent sign is doubled because a single one starts a
    // field code.
    EXPECT_NE(entry.find("Exec=\"/bin/my \\\\$tool\" \"100%%\" \"a\\\\\\\\b\"\n"), std::string::npos) << entry;
    EXPECT_FALSE(std::filesystem::exists(Folder + "/evil.desktop"));

    // An entry the user made by hand under the same name is neither replaced nor removed.
    std::filesystem::create_directories(Folder + "/autostart");
    // The temporary stream closes at the end of the statement, so the file is complete before
    // autostart looks at it.
    std::ofstream(Entry) << "[Desktop Entry]\nExec=mine\n";
    TAutoStart autoStart("/opt/tvmanager");
    autoStart.SetEnabled(true);
    autoStart.SetEnabled(false);
    EXPECT_EQ(Read(Entry), "[Desktop Entry]\nExec=mine\n");
}

} // namespace
} // namespace mgr
