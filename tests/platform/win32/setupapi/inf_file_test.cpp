// Setup information files as the installer reads them: fields, quotes, comments, joined
// lines, [Strings], and the package a file describes.
#include <gtest/gtest.h>

#include "errhandlingapi.h"
#include "tvwin32/inf_file.h"
#include "winerror.h"

namespace {

using tvwin32::InfFile;

// One section shows the reading rules together. The strings section stands after its use and
// differs in case, so %Who% can only be resolved once the whole text is known, and names are
// compared without regard to case.
TEST(InfFile, FieldsAsWritten) {
    InfFile inf;
    ASSERT_TRUE(inf.Parse("[Version] ; a comment\n"
                          "Signature = \"$Windows NT$\"   \n"
                          "Quoted = \" keeps; blanks \" , plain , \"a \"\"b\"\"\"\n"
                          "Joined = one, \\\n  two\n"
                          "Named = %Who% is %% %Unknown%\n"
                          "[strings]\n"
                          "WHO = \"Tellvane\"\n"));
    const std::vector<tvwin32::InfLine> *version = inf.Section(u"VERSION");
    ASSERT_NE(version, nullptr);
    ASSERT_EQ(version->size(), 4u);
    EXPECT_EQ((*version)[0].Fields, std::vector<std::u16string>{u"$Windows NT$"});
    // Inside quotes a semicolon starts no comment, outer blanks are kept and a doubled quote
    // stands for one; the blanks around plain are trimmed.
    EXPECT_EQ((*version)[1].Fields, (std::vector<std::u16string>{u" keeps; blanks ", u"plain", u"a \"b\""}));
    EXPECT_EQ((*version)[2].Fields, (std::vector<std::u16string>{u"one", u"two"}));
    // %Who% is replaced, %% becomes a single percent sign, and a name missing from the strings
    // stays as written.
    EXPECT_EQ((*version)[3].Fields, std::vector<std::u16string>{u"Tellvane is % %Unknown%"});
}

// Text that Parse itself refuses: a key before any section, a section name without its closing
// bracket, and an empty one.
TEST(InfFile, RefusedText) {
    struct Case {
        const char *Text;
        DWORD Error;
    } cases[] = {
        {"Key = before any section\n", ERROR_EXPECTED_SECTION_NAME},
        {"[Version\n", ERROR_BAD_SECTION_NAME_LINE},
        {"[]\n", ERROR_BAD_SECTION_NAME_LINE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Text);
        InfFile inf;
        EXPECT_FALSE(inf.Parse(c.Text));
        EXPECT_EQ(GetLastError(), c.Error);
    }
}

// Follows the chain a package is read by: the manufacturer line names the models section, its line
// names the install section and hardware id, and the install section's .Services lists name, flags
// and section of each service.
TEST(InfFile, PackageOfModelsAndServices) {
    InfFile inf;
    ASSERT_TRUE(inf.Parse("[Version]\nSignature=$Windows NT$\nClass=SCSIAdapter\n"
                          "ClassGuid={4d36e97b-e325-11ce-bfc1-08002be10318}\n"
                          "[Manufacturer]\nMaker = Models, NTamd64\n"
                          "[Models]\nOld = Wrong_Install, Root\\OLD\n"
                          "[Models.NTamd64]\nBus = Bus_Install, Root\\TVBUS\n"
                          "[Bus_Install.Services]\nAddService = TvPort, 0x2, Port\nAddService = TvEngine, , Engine\n"
                          "[Port]\nServiceType=1\nStartType=3\nErrorControl=1\nServiceBinary=tvport.so\n"
                          "[Engine]\nServiceType=1\nStartType=1\nErrorControl=0\nServiceBinary=tvengine.so\n"
                          "Dependencies=TvPort\n"));
    tvwin32::InfPackage package;
    ASSERT_TRUE(inf.ReadPackage(&package)) << GetLastError();
    EXPECT_EQ(package.ClassName, u"SCSIAdapter");
    EXPECT_EQ(tvwin32::FormatGuid(package.ClassGuid), u"{4D36E97B-E325-11CE-BFC1-08002BE10318}");
    // The NTamd64 decoration selects [Models.NTamd64], so Root\OLD from the plain [Models] must
    // not appear.
    EXPECT_EQ(package.HardwareIds, std::vector<std::u16string>{u"Root\\TVBUS"}); // the decorated models
    ASSERT_EQ(package.Services.size(), 2u);
    EXPECT_EQ(package.Services[0].Name, u"TvPort");
    // Services keep the order of their AddService lines; 0x2 is read as hexadecimal.
    EXPECT_EQ(package.Services[0].Flags, 2u);
    EXPECT_EQ(package.Services[0].Start, 3u);
    EXPECT_EQ(package.Services[1].Binary, u"tvengine.so");
    EXPECT_EQ(package.Services[1].Dependencies, std::vector<std::u16string>{u"TvPort"});

    // Each row swaps one piece of the good text and names the error that change alone must cause.
    struct Case {
        const char *Change;
        const char *By;
        DWORD Error;
    } cases[] = {
        {"Signature=$Windows NT$", "Signature=$Other$", ERROR_WRONG_INF_STYLE},
        {"ClassGuid={4d36e97b", "ClassGuid={zd36e97b", ERROR_INVALID_CLASS},
        {"StartType=3", "StartType=three", ERROR_INVALID_DATA},
        {"ServiceBinary=tvport.so", "", ERROR_LINE_NOT_FOUND},
        {"[Engine]", "[Elsewhere]", ERROR_SECTION_NOT_FOUND},
    };
    // The manufacturer line has no decoration here, so the plain [Models] section is the one used.
    std::string good = "[Version]\nSignature=$Windows NT$\nClass=SCSIAdapter\n"
                       "ClassGuid={4d36e97b-e325-11ce-bfc1-08002be10318}\n[Manufacturer]\nMaker = Models\n"
                       "[Models]\nBus = Bus_Install, Root\\TVBUS\n[Bus_Install.Services]\n"
                       "AddService = TvPort, 0x2, Port\nAddService = TvEngine, , Engine\n"
                       "[Port]\nServiceType=1\nStartType=3\nErrorControl=1\nServiceBinary=tvport.so\n"
                       "[Engine]\nServiceType=1\nStartType=1\nErrorControl=0\nServiceBinary=tvengine.so\n";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.By);
        std::string text = good;
        // Replaces the first match only. Change must occur in the text, because replace throws
        // when find returns npos.
        text.replace(text.find(c.Change), std::string(c.Change).size(), c.By);
        InfFile broken;
        // These texts are still well formed, so Parse accepts them; the mistake shows only when
        // ReadPackage follows the sections. Renaming [Engine], for instance, leaves an AddService
        // line that points to nothing.
        ASSERT_TRUE(broken.Parse(text));
        EXPECT_FALSE(broken.ReadPackage(&package));
        EXPECT_EQ(GetLastError(), c.Error);
    }
}

} // namespace
