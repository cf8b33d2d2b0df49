// The install-time migration's readers without an engine: the old XML disk list, the old
// program list, the trust check of the machine's data folder, and the user's own hive they
// write to.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "install_actions.h"
#include "registry_values.h"
#include "test_files.h"
#include "zendra_xml.h"

namespace mgr {
namespace {

// Checks the pieces that carry an older installation's settings over: XML disk elements become
// TUserVolume objects, a comma-separated program list becomes separate Run values, and a
// machine-wide file is read only if its owner and permissions pass. The registry calls keep their
// data below XDG_CONFIG_HOME, which the UserHive fixture points at a temporary folder, so the
// user's real settings stay untouched. DiskOf puts a disk element around a test's fragment, since
// an XML document needs a single root, and a null result means the definition was refused.
std::unique_ptr<TUserVolume> DiskOf(const std::string &xml) {
    std::unique_ptr<zendra::TXMLDocument> document = zendra::ParseXmlDocument("<disk>" + xml + "</disk>");
    return LegacyDiskFromElement(*document->DocumentElement);
}

TEST(LegacyDisks, ElementsBecomeDefinitions) {
    auto disk = DiskOf("<size>1024</size><filesystem>3</filesystem><letter>R</letter><manual>TRUE</manual>"
                       "<label>Work</label><image><filename>C:\\w.img</filename></image><folders><f>Docs</f>"
                       "<f>Music\\Old</f></folders><clustersize>4096</clustersize><specnuma>-1</specnuma>");
    ASSERT_TRUE(disk);
    EXPECT_EQ(disk->Letter, u'R');
    // The size element counts units of 1 MiB: 1024 of them make 2^30 bytes.
    EXPECT_EQ(disk->Size, 1ull << 30);
    EXPECT_EQ(disk->FileSystem, fsNTFS);
    // The old flag is the opposite of Mountable, and its text matches in either case: TRUE here,
    // true for autoflush below.
    EXPECT_FALSE(disk->Mountable);
    EXPECT_EQ(disk->VolumeLabel, "Work");
    EXPECT_EQ(disk->ImageFile, "C:\\w.img");
    EXPECT_EQ(disk->Folders, (std::vector<std::string>{"Docs", "Music\\Old"}));
    EXPECT_EQ(disk->ClusterSize, 4096u);
    EXPECT_TRUE(disk->NumaSpecified);
    EXPECT_EQ(disk->AutoFlushMinutes, 60u);

    // Bad values are softened, not refused: a size with a trailing letter becomes 0, and yes or 1
    // do not count as true. A missing or empty drive letter, however, makes the whole disk come
    // back as null.
    auto plain = DiskOf("<letter>s</letter><filesystem>7</filesystem><size>12x</size><autoflush>true</autoflush>"
                        "<dynamicallocation>yes</dynamicallocation><autotrim>1</autotrim><flushtime>5</flushtime>");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->Letter, u'S');
    EXPECT_EQ(plain->FileSystem, fsRAW);
    EXPECT_EQ(plain->Size, 0u);
    EXPECT_TRUE(plain->Mountable);
    EXPECT_TRUE(plain->AutoFlush);
    EXPECT_FALSE(plain->Dynamic);
    EXPECT_FALSE(plain->Trim);
    EXPECT_EQ(plain->AutoFlushMinutes, 5u);
    EXPECT_FALSE(DiskOf("<size>64</size>"));
    EXPECT_FALSE(DiskOf("<letter></letter>"));
}

TEST(LegacyAutoRun, CommaTextItems) {
    // Quotes protect spaces and commas inside an item; outside them both separate items. A doubled
    // quote inside quotes stands for one quote, and blank text gives no item at all.
    EXPECT_EQ(SplitCommaText("\"C:\\Program Files\\A\\a.exe\",\"D:\\b, c\\b.exe\""),
              (std::vector<std::string>{"C:\\Program Files\\A\\a.exe", "D:\\b, c\\b.exe"}));
    EXPECT_EQ(SplitCommaText("one two,three"), (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(SplitCommaText("\"say \"\"hi\"\"\""), (std::vector<std::string>{"say \"hi\""}));
    EXPECT_TRUE(SplitCommaText("   ").empty());
}

class UserHive : public ::testing::Test {
protected:
    void SetUp() override {
        Folder = MakeTempFolder("mgrhive");
        const char *old = std::getenv("XDG_CONFIG_HOME");
        Saved = old ? old : "";
        ::setenv("XDG_CONFIG_HOME", (Folder + "/config").c_str(), 1);
    }
    void TearDown() override {
        // Empty stands for unset, so a variable that was set to an empty string is left unset
        // afterwards.
        if (Saved.empty())
            ::unsetenv("XDG_CONFIG_HOME");
        else
            ::setenv("XDG_CONFIG_HOME", Saved.c_str(), 1);
        std::filesystem::remove_all(Folder);
    }
    std::string Folder, Saved;
};

TEST_F(UserHive, ValuesLiveInTheUsersOwnFolder) {
    {
        // With false as its last argument the key is only opened, not created, so a missing one
        // leaves Opened() false.
        TRegistryKey missing(HKEY_CURRENT_USER, "SOFTWARE\\Tellvane\\Ardeno", false);
        EXPECT_FALSE(missing.Opened());
    }
    {
        TRegistryKey general(HKEY_CURRENT_USER, "SOFTWARE\\Tellvane\\Ardeno\\General", true);
        ASSERT_TRUE(general.Opened());
        EXPECT_TRUE(general.WriteString("Language", "Deutsch \u00fc"));
    }
    struct stat st;
    ASSERT_EQ(::stat((Folder + "/config/tellvane").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    TRegistryKey again(HKEY_CURRENT_USER, "software\\TELLVANE\\ardeno\\general", false);
    ASSERT_TRUE(again.Opened());
    std::string value;
    EXPECT_TRUE(again.ReadString("language", value));
    EXPECT_EQ(value, "Deutsch \u00fc");
    HKEY ardeno = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Tellvane\\Ardeno", 0, KEY_READ, &ardeno), ERROR_SUCCESS);
    WCHAR name[64];
    DWORD length = 64;
    EXPECT_EQ(RegEnumKeyExW(ardeno, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name), u"General");
    // The call takes the buffer size and returns the name's length in the same variable, so it is
    // reset before the next call.
    length = 64;
    EXPECT_EQ(RegEnumKeyExW(ardeno, 1, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    EXPECT_NE(RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\Tellvane\\Ardeno"), ERROR_SUCCESS); // has a subkey
    RegCloseKey(ardeno);
    EXPECT_TRUE(again.DeleteValue("LANGUAGE"));
    EXPECT_FALSE(again.ValueExists("Language"));
    EXPECT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Tellvane"), ERROR_SUCCESS);
    EXPECT_FALSE(TRegistryKey(HKEY_CURRENT_USER, "Software\\Tellvane", false).Opened());
}

TEST_F(UserHive, TheOldProgramListBecomesRunValues) {
    {
        TRegistryKey general(HKEY_CURRENT_USER, "SOFTWARE\\Tellvane\\Ardeno\\General", true);
        general.WriteString("AutoRun", "\"C:\\Tools\\first.exe\",\"D:\\Other Place\\second.exe\"");
    }
    MigrateLegacyAutoRun();
    TRegistryKey run(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Run", false);
    std::string first, second;
    // Each value is named after the program's file name and holds its full path. The old list is
    // gone afterwards, so a second run would find nothing to migrate.
    EXPECT_TRUE(run.ReadString("first.exe", first));
    EXPECT_TRUE(run.ReadString("second.exe", second));
    EXPECT_EQ(first, "C:\\Tools\\first.exe");
    EXPECT_EQ(second, "D:\\Other Place\\second.exe");
    EXPECT_FALSE(TRegistryKey(HKEY_CURRENT_USER, "SOFTWARE\\Tellvane\\Ardeno\\General", false).ValueExists("AutoRun"));
}

TEST(LegacyFile, OnlyRootsOwnFileInRootsOwnFolderIsRead) {
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to make root's files";
    // The steps break one condition at a time, and the modes are restored in between, so a refusal
    // has a single cause: a file writable by others, a folder writable by others, another owner,
    // and a symbolic link.
    std::string folder = MakeTempFolder("mgrlegacy");
    ::chmod(folder.c_str(), 0755);
    std::string path = folder + "/ardeno.xml";
    std::ofstream(path) << "<ardeno/>";
    ::chmod(path.c_str(), 0644);
    std::string text;
    EXPECT_TRUE(ReadTrustedFile(path, text));
    EXPECT_EQ(text, "<ardeno/>");
    ::chmod(path.c_str(), 0666);
    EXPECT_FALSE(ReadTrustedFile(path, text));
    ::chmod(path.c_str(), 0644);
    ::chmod(folder.c_str(), 0777);
    EXPECT_FALSE(ReadTrustedFile(path, text));
    ::chmod(folder.c_str(), 0755);
    ASSERT_EQ(::chown(path.c_str(), 1000, 1000), 0);
    EXPECT_FALSE(ReadTrustedFile(path, text));
    std::string link = folder + "/link.xml";
    ASSERT_EQ(::symlink("/etc/hostname", link.c_str()), 0);
    EXPECT_FALSE(ReadTrustedFile(link, text));
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace mgr
