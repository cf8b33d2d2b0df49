// The control tool's usage and error texts and its exit codes, from the real program
// against a real machine, against a machine without an engine, and against machines that
// cannot start.
#include <filesystem>
#include <fstream>
#include <functional>

#include "cli_usage.h"
#include "e2e_support.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// One run of tvcmd and the whole of what it must give back. Out and Err are compared for equality,
// so a row spells the full text down to the last newline; Name goes into the trace of a failure.
struct MessageCase {
    const char *Name;
    std::vector<std::string> Args;
    int Code;
    std::string Out;
    std::string Err;
};

class Messages : public E2eTest {};

TEST_F(Messages, UsageAndErrorsAsTheToolPrintsThem) {
    StartMachine();
    const std::string usage = CliUsageText;
    // 301 bytes with the slash, past the 255 that the last two rows expect as the limit. No such
    // file is made: the rows want the complaint about length, for a positional path and for an
    // option's value alike.
    const std::string longPath = "/" + std::string(300, 'p');
    // The rows need R taken: one tries to create a disk there and expects "already in use",
    // another names it as the disk to save.
    ASSERT_EQ(Tvcmd(Folder, {"create", "--size", "64M", "--fs", "exfat", "--letter", "R"}).Code, 0);
    // The rows share one machine, and none is expected to make or remove a disk, so R stays taken
    // and S and T stay free throughout. Some values sit beside a limit: 63m is just below the 64
    // MB minimum, and 3000 lies between 512 and 32M but is no power of 2. A size of 0 gets the
    // message for a missing option, not the one for a small size. The letter "c" is reported as
    // C:.
    const MessageCase cases[] = {
        {"missing command", {}, 1, "", usage},
        {"-h", {"-h"}, 0, "", usage},
        {"--help", {"--help"}, 0, "", usage},
        {"command in other case", {"Create"}, 1, "", "tvcmd: unknown command: Create\n" + usage},
        {"unknown option",
         {"create", "--size", "64M", "--fs", "exfat", "--letter", "S", "--bogus"},
         1,
         "",
         "tvcmd: unknown option: --bogus\n" + usage},
        {"value option as the last word",
         {"create", "--fs", "exfat", "--letter", "S", "--size"},
         1,
         "",
         "tvcmd: --size needs a value\n"},
        {"size that is no size",
         {"create", "--size", "1.5g", "--fs", "exfat", "--letter", "S"},
         1,
         "",
         "tvcmd: --size expects a whole number of bytes with an optional k, m, g or t suffix (got '1.5g')\n"},
        {"size of nothing",
         {"create", "--size", "0", "--fs", "exfat", "--letter", "S"},
         1,
         "",
         "tvcmd: --size, --label or --letter, and --fs are required\n"},
        {"size below the minimum",
         {"create", "--size", "63m", "--fs", "exfat", "--letter", "S"},
         1,
         "",
         "tvcmd: --size too small (minimum 64 MB)\n"},
        {"bad cluster size",
         {"create", "--size", "64m", "--fs", "exfat", "--letter", "S", "--cluster-size", "3000"},
         1,
         "",
         "tvcmd: --cluster-size must be a power of 2 between 512 and 32M\n"},
        {"file system it cannot make",
         {"create", "--size", "64m", "--fs", "ext4", "--letter", "S"},
         1,
         "",
         "tvcmd: create failed: unsupported file system\n"},
        {"letter taken by a disk",
         {"create", "--size", "64M", "--fs", "exfat", "--letter", "R"},
         1,
         "",
         "tvcmd: drive letter R: is already in use\n"
         "tvcmd: create failed: already exists\n"},
        {"letter taken by the system",
         {"create", "--size", "64M", "--fs", "exfat", "--letter", "c"},
         1,
         "",
         "tvcmd: drive letter C: is already in use\n"
         "tvcmd: create failed: already exists\n"},
        {"letter that is no letter",
         {"create", "--size", "64M", "--fs", "exfat", "--letter", "9"},
         1,
         "",
         "tvcmd: --label or --letter must be A-Z\ntvcmd: create failed: invalid parameters\n"},
        {"destroy without a letter", {"destroy"}, 1, "", "tvcmd: destroy requires a label or letter\n"},
        {"destroy of no disk",
         {"destroy", "T"},
         1,
         "",
         "tvcmd: there is no disk at T:\n"
         "tvcmd: destroy failed: no disk with this label\n"},
        {"status without a letter", {"status"}, 1, "", "tvcmd: status requires a label or letter\n"},
        {"status of no disk",
         {"status", "T"},
         1,
         "",
         "tvcmd: there is no disk at T:\n"
         "tvcmd: status failed: no disk with this label\n"},
        {"path over 255 bytes",
         {"load", longPath, "--letter", "L"},
         1,
         "",
         "tvcmd: the image path is too long (at most 255 bytes)\n"},
        {"value over 255 bytes",
         {"save", "R", "--to", longPath},
         1,
         "",
         "tvcmd: the value of --to is too long (at most 255 bytes)\n"},
    };
    for (const MessageCase &c : cases) {
        SCOPED_TRACE(c.Name);
        ProgramResult result = Tvcmd(Folder, c.Args);
        EXPECT_EQ(result.Code, c.Code);
        EXPECT_EQ(result.Out, c.Out);
        EXPECT_EQ(result.Err, c.Err);
    }
}

// A machine whose folder holds no engine module: every command that needs the engine
// says so and fails; the others are not affected.
TEST_F(Messages, EngineAbsent) {
    std::string bare = Root + "/bare";
    fs::create_directories(bare);
    fs::copy_file(ProgramPath("tellvane-host"), bare + "/tellvane-host");
    // The machine is exchanged before StartMachine, so that the copy in the bare folder is the one
    // started: it has neither tvport.inf nor an engine module beside it.
    Host = new Machine(Folder, bare + "/tellvane-host");
    StartMachine();
    // What a command prints when it fails to reach the engine, ahead of its own "failed" line. The
    // cause given is that the service was not installed, unlike the next test, where the service
    // exists but cannot start.
    const std::string init = "tvcmd: cannot initialise tvapi (err 2)\n"
                             "tvcmd: the engine is not running: it is not installed (the machine has no service "
                             "TvEngine; a machine installs it at boot from the tvport.inf beside it); mend that "
                             "(scripts/build builds the engine beside tellvane-host), then stop the machine "
                             "(tellvane-host --stop): the next command starts it again\n";
    const std::string absent = "the engine is not running\n";
    // The last row leaves out --fs and expects the message about required options with nothing of
    // init before it: the options are checked before the engine is looked for.
    const MessageCase cases[] = {
        {"create",
         {"create", "--size", "256M", "--fs", "exfat", "--letter", "R"},
         1,
         "",
         init + "tvcmd: create failed: " + absent},
        {"list", {"list"}, 1, "", init + "tvcmd: list failed: " + absent},
        {"status", {"status", "R"}, 1, "", init + "tvcmd: status failed: " + absent},
        {"destroy", {"destroy", "R"}, 1, "", init + "tvcmd: destroy failed: " + absent},
        {"save-all", {"save-all"}, 1, "", init + "tvcmd: save-all failed: " + absent},
        {"checks before the engine",
         {"create", "--size", "256M", "--letter", "R"},
         1,
         "",
         "tvcmd: --size, --label or --letter, and --fs are required\n"},
    };
    for (const MessageCase &c : cases) {
        SCOPED_TRACE(c.Name);
        ProgramResult result = Tvcmd(Folder, c.Args);
        EXPECT_EQ(result.Code, c.Code);
        EXPECT_EQ(result.Out, c.Out);
        EXPECT_EQ(result.Err, c.Err);
    }
}

// A machine installed with the engine's service whose module then went: the tool names what
// the machine found missing.
TEST_F(Messages, EngineModuleMissingIsNamed) {
    std::string bare = Root + "/bare";
    fs::create_directories(bare);
    // With tvport.inf present the boot can install the service, so the failure moves on to the
    // module: tvengine.so is the file left out.
    for (const char *file : {"tellvane-host", "tvport.inf", "tvport.so"})
        fs::copy_file(ProgramPath(file), bare + "/" + file);
    Host = new Machine(Folder, bare + "/tellvane-host");
    StartMachine();
    ProgramResult result = Tvcmd(Folder, {"list"});
    EXPECT_EQ(result.Code, 1);
    EXPECT_EQ(result.Err, "tvcmd: cannot initialise tvapi (err 2)\n"
                          "tvcmd: the engine is not running: service TvEngine not started: driver module " +
                              bare +
                              "/tvengine.so is missing; mend that (scripts/build builds the engine beside "
                              "tellvane-host), then stop the machine (tellvane-host --stop): the next command "
                              "starts it again\ntvcmd: list failed: the engine is not running\n");
}

// A machine that cannot start: the tool prints the cause (the machine's own words where it
// gave them) and what to do, and writes nothing into a folder it may not use.
TEST_F(Messages, StartUpProblemsSayWhatToDo) {
    // Holds tvcmd alone, so the third row's tool finds no tellvane-host beside it.
    const std::string copied = Root + "/copied";
    fs::create_directories(copied);
    fs::copy_file(ProgramPath("tvcmd"), copied + "/tvcmd");
    // Folder here is a function, not the fixture's member of that name: a row's setup runs when
    // its turn comes. Says is the part of the error text that differs between rows; the common
    // ending is added at the check.
    struct Row {
        const char *Name;
        std::function<std::string()> Folder; // makes it; the TELLVANE_HOME to use
        std::string Program;
        std::string Says;
    } rows[] = {
        {"a folder others may write",
         [&] {
             fs::create_directories(Root + "/open");
             // Set after creation, because the umask cuts the mode of a new folder: with 022 it
             // would be 0755, which others cannot write.
             fs::permissions(Root + "/open", fs::perms::all);
             return Root + "/open";
         },
         ProgramPath("tvcmd"),
         "tellvane-host: refusing state folder " + Root + "/open: writable by other users\ntvcmd: the machine for " +
             Root + "/open did not start: mend what it names above, or set TELLVANE_HOME to another folder\n"},
        {"a folder that is a file",
         [&] {
             // The unnamed stream closes at the end of this statement, so a regular file stands
             // there before the path is returned.
             std::ofstream(Root + "/file") << "x";
             return Root + "/file";
         },
         ProgramPath("tvcmd"),
         "tvcmd: cannot use state folder " + Root +
             "/file: Not a directory; set TELLVANE_HOME to a folder of your own\n"},
        {"a tool copied away from the machine", [&] { return Root + "/fresh"; }, copied + "/tvcmd",
         "tvcmd: cannot start the machine: " + copied +
             "/tellvane-host: No such file or directory; run the tool from the folder that holds tellvane-host\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Name);
        // Called once per row, before the run. This test has no StartMachine: tvcmd itself tries
        // to start a machine for the folder, and that attempt is what fails.
        const std::string folder = row.Folder();
        ProgramResult result = RunProgram(folder, row.Program, {"list"});
        EXPECT_EQ(result.Code, 1);
        // The last line reads "I/O error" and not "the engine is not running", which tells a
        // machine that did not come up from one without an engine.
        EXPECT_EQ(result.Err, row.Says + "tvcmd: cannot initialise tvapi (err 2)\ntvcmd: list failed: I/O error\n");
        // For the second row this path leads through a regular file; exists returns false there
        // and does not throw.
        EXPECT_FALSE(fs::exists(folder + "/host.log"));
    }
}

} // namespace
} // namespace e2e
