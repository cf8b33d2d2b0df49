// tvlegacy's translation of the old switches, seen from the stub control tool beside it:
// the words each old command line becomes, the exit code passed back, and the refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "test_files.h"

namespace fs = std::filesystem;

namespace {

// Expected on stderr once a command line has been accepted, even if the control tool is then
// missing. A refused command line prints its error alone.
const char DeprecationLine[] = "This CLI is deprecated. Use tvcmd -- same grammar as Linux/macOS.\n";

// Makes one shell word of any text. Inside single quotes only the quote itself is special, so it
// closes the string, adds an escaped quote and opens a new one: it's becomes 'it'\''s'.
std::string Quoted(const std::string &word) {
    std::string out = "'";
    for (char c : word)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Code stays at -1 when the shell did not exit normally, which no test here expects.
struct LegacyRun {
    int Code = -1;
    std::string Err;
};

class Legacy : public ::testing::Test {
protected:
    // Each test works on its own copy of the program, so that the tvcmd beside it is the stub, or
    // nothing at all. The assertion stops the setup before an empty folder name could turn the
    // copy's target into a relative path.
    void SetUp() override {
        Folder = MakeTempFolder("tvlegacy");
        ASSERT_FALSE(Folder.empty());
        fs::copy_file(TVLEGACY_PROGRAM, Folder / "tvlegacy");
    }
    void TearDown() override { fs::remove_all(Folder); }

    // The stub writes each word it got on a line of its own, in brackets, and exits with code.
    void WriteStub(int code) {
        std::ofstream stub(Folder / "tvcmd");
        // The stub empties the words file before its loop, so a run without words leaves an empty
        // file, which Words() can tell from no run.
        stub << "#!/bin/sh\n: > \"$(dirname \"$0\")/words\"\n"
             << "for word in \"$@\"; do printf '[%s]\\n' \"$word\" >> \"$(dirname \"$0\")/words\"; done\n"
             << "exit " << code << "\n";
        // Closing writes the script out before it is run; the next line adds the execute
        // permission that a new file lacks.
        stub.close();
        fs::permissions(Folder / "tvcmd", fs::perms::owner_all);
    }

    LegacyRun RunLegacy(const std::vector<std::string> &parameters) {
        std::string command = Quoted((Folder / "tvlegacy").string());
        for (const std::string &p : parameters) {
            command += ' ';
            command += Quoted(p);
        }
        command += " 2>" + Quoted((Folder / "stderr").string());
        int status = std::system(command.c_str());
        LegacyRun run;
        // The status from system() is packed and has to be taken apart: a stub that exits with 200
        // gives 200 here.
        run.Code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.Err = ReadWholeFile(Folder / "stderr");
        return run;
    }

    // "(not run)" means that the stub never started, while an empty string means that it got no
    // words.
    std::string Words() { return fs::exists(Folder / "words") ? ReadWholeFile(Folder / "words") : "(not run)"; }

    fs::path Folder;
};

TEST_F(Legacy, OldCommandLinesBecomeTheControlToolsWords) {
    WriteStub(0);
    // Rows that differ by little pin the rules down. A switch given as no disappears, but
    // /label:no keeps its value; a value starts after the first colon, so "My Disk:2" stays whole;
    // /size without a value passes an empty word; and the order of the words follows the old
    // command line.
    struct Case {
        std::vector<std::string> Parameters;
        const char *Words;
    } cases[] = {
        {{"/ADD:r", "/SIZE:4G", "/FS:ntfs"}, "[create]\n[--letter]\n[r]\n[--size]\n[4G]\n[--fs]\n[ntfs]\n"},
        {{"/del:R", "/force"}, "[destroy]\n[R]\n[--force]\n"},
        {{"/add:R", "/hdd:yes"}, "[create]\n[--letter]\n[R]\n[--hdd]\n"},
        {{"/add:R", "/hdd:no", "/dynamic:NO", "-trim:no", "/force:no"}, "[create]\n[--letter]\n[R]\n"},
        {{"/add:R", "/label:no"}, "[create]\n[--letter]\n[R]\n[--label]\n[no]\n"},
        {{"/add:R", "/size"}, "[create]\n[--letter]\n[R]\n[--size]\n[]\n"},
        {{"-add:S", "-csize:4096", "-numa:1", "-label:My Disk:2", "-Dynamic", "-trim"},
         "[create]\n[--letter]\n[S]\n[--cluster-size]\n[4096]\n[--numa]\n[1]\n[--label]\n[My Disk:2]\n[--dynamic]\n"
         "[--trim]\n"},
        {{"/size:4G", "/add:R"}, "[--size]\n[4G]\n[create]\n[--letter]\n[R]\n"},
        {{"/add"}, "[create]\n[--letter]\n[]\n"},
        {{}, ""},
    };
    for (const Case &c : cases) {
        std::string line;
        for (const std::string &p : c.Parameters)
            line += p + " ";
        SCOPED_TRACE(line);
        // The file of the row before must go, or a run that never reached the stub would be judged
        // by old words.
        fs::remove(Folder / "words");
        LegacyRun run = RunLegacy(c.Parameters);
        EXPECT_EQ(run.Code, 0);
        EXPECT_EQ(run.Err, DeprecationLine);
        EXPECT_EQ(Words(), c.Words);
    }
}

TEST_F(Legacy, TheControlToolsExitCodePassesThrough) {
    // 200 lies above 127, so a code squeezed through a signed byte would show up.
    for (int code : {0, 1, 3, 200}) {
        SCOPED_TRACE(code);
        WriteStub(code);
        EXPECT_EQ(RunLegacy({"/del:R"}).Code, code);
    }
}

TEST_F(Legacy, ParameterErrorsEndBeforeTheToolRuns) {
    WriteStub(0);
    // "/Size4G" is refused for its missing colon, as the case of a switch does not matter:
    // "-Dynamic" is accepted above. "/size:4G" is a known switch but no command, hence the other
    // message.
    struct Case {
        std::vector<std::string> Parameters;
        const char *Err;
    } cases[] = {
        {{"/add:R", "/del:S"}, "Error: argument no longer supported: /del:S\n"},
        {{"/add:R", "/add:S"}, "Error: argument no longer supported: /add:S\n"},
        {{"x"}, "Error: argument no longer supported: x\n"},
        {{"/"}, "Error: argument no longer supported: /\n"},
        {{"/add:R", "/bogus:1"}, "Error: argument no longer supported: /bogus:1\n"},
        {{"/add:R", "/Size4G"}, "Error: argument no longer supported: /Size4G\n"},
        {{"/size:4G"}, "Error: no /add or /del command given\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Err);
        fs::remove(Folder / "words");
        LegacyRun run = RunLegacy(c.Parameters);
        EXPECT_EQ(run.Code, 1);
        EXPECT_EQ(run.Err, c.Err);
        // The exit code alone would not prove that the tool was left alone; the absent words file
        // does.
        EXPECT_EQ(Words(), "(not run)");
    }
}

TEST_F(Legacy, AMissingControlToolIsNamed) {
    // No stub is written in this test, so the folder holds nothing but tvlegacy.
    LegacyRun run = RunLegacy({"/del:R"});
    EXPECT_EQ(run.Code, 1);
    EXPECT_EQ(run.Err, std::string(DeprecationLine) + "Error: " + (Folder / "tvcmd").string() + " not found\n");
}

} // namespace
