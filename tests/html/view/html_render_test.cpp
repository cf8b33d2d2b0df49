// html-render as a user runs it: a page in, a PNG and the boxes out; bad input gives a message
// and exit status 1.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

const std::string kProgram = std::string(TV_BINARY_DIR) + "/bin/html-render";

// Status stays -1 when the program couldn't be started or didn't exit normally, so it matches
// neither the 0 nor the 1 the tests expect.
struct TRun {
    int Status = -1;
    std::string Output; // standard error and output together
};

// The command line goes through the shell, so spaces in the arguments separate them and a path
// must hold no spaces or shell characters. The pipe carries standard output only, hence the
// redirection that adds the messages.
TRun RunProgram(const std::string &arguments) {
    TRun run;
    FILE *pipe = popen((kProgram + " " + arguments + " 2>&1").c_str(), "r");
    if (!pipe)
        return run;
    char buffer[4096];
    // Reading goes on to the end of the output before pclose waits, so a program with much to say
    // can't block on a full pipe.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        run.Output.append(buffer, n);
    const int status = pclose(pipe);
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

class HtmlRender : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's name is part of the folder's name, so the tests of this fixture don't
        // overwrite each other's files.
        Folder = std::filesystem::temp_directory_path() /
                 ("html-render-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(Folder);
    }
    void TearDown() override { std::filesystem::remove_all(Folder); }
    std::string Write(const std::string &name, const std::string &bytes) {
        // The stream is a temporary that closes at the end of this statement, so the bytes are in
        // the file before its path is handed to the program.
        std::ofstream(Folder / name, std::ios::binary) << bytes;
        return (Folder / name).string();
    }
    std::filesystem::path Folder;
};

// A file that can't be opened gives an empty string, so callers check the size or compare the
// content.
std::string ReadAll(const std::filesystem::path &file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_F(HtmlRender, WritesThePictureAndTheBoxesOfThePage) {
    const std::string page = Write("page.html", "<!DOCTYPE html><body style='margin:0'>"
                                                "<div id=\"a\" style=\"width:100px;height:50px;background:red\"></div>"
                                                "<div id='b' style='height:25px'></div>");
    const TRun run = RunProgram(page + " --width 320 --png " + (Folder / "out.png").string() + " --boxes " +
                                (Folder / "out.json").string());
    ASSERT_EQ(run.Status, 0) << run.Output;
    // Each box is x, y, width, height: "b" starts below the 50 px of "a" and, having no width of
    // its own, fills the 320 px layout.
    EXPECT_EQ(ReadAll(Folder / "out.json"), "{\n \"a\": [0, 0, 100, 50],\n \"b\": [0, 50, 320, 25]\n}\n");
    const std::string png = ReadAll(Folder / "out.png");
    // The reads below reach byte 23. A PNG has 8 signature bytes, then a 4-byte length and a
    // 4-byte type, which puts the width at 16 and the height at 20.
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    const auto be32 = [&](size_t at) {
        // Without the cast to uint8_t a byte of 0x80 or more could be sign-extended and spoil the
        // higher bits.
        return uint32_t(uint8_t(png[at])) << 24 | uint32_t(uint8_t(png[at + 1])) << 16 |
               uint32_t(uint8_t(png[at + 2])) << 8 | uint8_t(png[at + 3]);
    };
    EXPECT_EQ(be32(16), 320u) << "as wide as the layout";
    EXPECT_EQ(be32(20), 600u) << "at least as high as the view";
    // The content is 75 px high, so a height of 40 (0x28) shows that the option cuts the picture.
    ASSERT_EQ(RunProgram(page + " --height 40 --png " + (Folder / "top.png").string()).Status, 0);
    EXPECT_EQ(ReadAll(Folder / "top.png").substr(20, 4), std::string("\0\0\0\x28", 4)) << "its first 40 px";
}

TEST_F(HtmlRender, BadInputIsAnErrorWithItsCause) {
    const std::string binary = Write("picture.html", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    // The option rows name a page that is itself refused as binary, yet expect the option's
    // message, so options must be checked before the page's content.
    const struct {
        std::string Arguments, Message;
    } cases[] = {
        {(Folder / "missing.html").string(), "cannot open"},
        {binary, "is not text"},
        {"", "usage: html-render PAGE.html"},
        {binary + " --width wide", "--width wants a number"},
        {binary + " --width", "--width needs a value"},
        {binary + " --frobnicate", "unknown option --frobnicate"},
        {binary + " --height 0", "--height wants a number"},
        {Folder.string(), "is not a regular file"},
        {"/dev/zero", "is not a regular file"},
    };
    for (const auto &c : cases) {
        const TRun run = RunProgram(c.Arguments);
        EXPECT_EQ(run.Status, 1) << c.Arguments;
        // Searching backwards from position 0 can match only at the start, so this demands the
        // prefix; empty output fails as well.
        EXPECT_EQ(run.Output.rfind("html-render: ", 0), 0u) << run.Output;
        EXPECT_NE(run.Output.find(c.Message), std::string::npos) << c.Arguments << ": " << run.Output;
    }
}

} // namespace
