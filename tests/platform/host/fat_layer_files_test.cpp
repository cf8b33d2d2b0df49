// The FAT layer's files over a plain folder standing for the FAT driver's mount: what a
// program changes reaches the folder whole at a write-back, under a new name renamed over
// the old; handles read what the others wrote; a file removed or replaced while open lives on
// in its copy; and the folder never holds more than one handle on a file.
#include "fat_layer_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace tvhost::fatlayer {
namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary tree: "under" stands for the mount and "spool" is the second
// folder given to the layer. Put, Get and Names go straight to "under" and bypass the layer, so
// they show only what has reached the folder, while ReadAll shows what an open handle sees.
class FatLayerFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X's in place, so the pattern has to be a writable array.
        char pattern[] = "/tmp/fat-layer-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        Root = pattern;
        fs::create_directories(Root + "/under/dir");
        fs::create_directories(Root + "/spool");
        Layer = std::make_unique<Files>(Root + "/under", Root + "/spool");
    }
    void TearDown() override {
        // The layer is destroyed while both of its folders still exist.
        Layer.reset();
        fs::remove_all(Root);
    }
    std::string Under(const std::string &path) { return Root + "/under" + path; }
    void Put(const std::string &path, const std::string &text) { std::ofstream(Under(path), std::ios::binary) << text; }
    // A missing file and an empty one both come back as an empty string.
    std::string Get(const std::string &path) {
        std::ifstream in(Under(path), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::vector<std::string> Names(const std::string &folder) {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(Under(folder)))
            names.push_back(entry.path().filename());
        // directory_iterator gives entries in no fixed order, so the names are sorted before tests
        // compare them with literal lists.
        std::sort(names.begin(), names.end());
        return names;
    }
    // A single read from offset 0 has to return the whole size the layer reports; a short read
    // fails the test.
    std::string ReadAll(OpenFile &file) {
        std::string text(Layer->Size(file), '\0');
        EXPECT_EQ(Layer->Read(file, text.data(), text.size(), 0), (ssize_t)text.size());
        return text;
    }
    std::string Root;
    std::unique_ptr<Files> Layer;
};

TEST_F(FatLayerFiles, ChangesReachTheFolderOnlyAtAWriteBackAndWhole) {
    Put("/dir/a.txt", "0123456789");
    std::shared_ptr<OpenFile> file;
    ASSERT_EQ(Layer->Open("/dir/a.txt", &file), 0);
    ASSERT_EQ(Layer->Write(*file, "AB", 2, 4), 2);
    // Offset 20 lies past the ten-byte end, so the file grows to 20 + 3 = 23 bytes and bytes 10 to
    // 19 have to read as zeros.
    ASSERT_EQ(Layer->Write(*file, "end", 3, 20), 3);
    EXPECT_EQ(Get("/dir/a.txt"), "0123456789"); // nothing in place
    EXPECT_EQ(Layer->OpenSize("/dir/a.txt"), 23);
    ASSERT_EQ(Layer->WriteBack(*file), 0);
    EXPECT_EQ(Get("/dir/a.txt"), std::string("0123AB6789") + std::string(10, '\0') + "end");
    EXPECT_EQ(Names("/dir"), std::vector<std::string>{"a.txt"}); // the new file took the name
    ASSERT_EQ(Layer->Truncate(*file, 3), 0);
    ASSERT_EQ(Layer->Release(file), 0); // the last close writes back
    EXPECT_EQ(Get("/dir/a.txt"), "012");
    // With its last handle released, the path has no open size to report, which shows as -1.
    EXPECT_EQ(Layer->OpenSize("/dir/a.txt"), -1);
}

TEST_F(FatLayerFiles, TruncationsTakeTheSafeWayForTheirCase) {
    struct Case {
        const char *Name;
        bool Open; // a handle open on the file during the truncation
        off_t Size;
        std::string After;
    } cases[] = {
        {"shorter_closed", false, 4, "abcd"},
        {"longer_closed", false, 8, std::string("abcdef") + std::string(2, '\0')},
        {"shorter_open", true, 2, "ab"},
        {"empty_open", true, 0, ""},
    };
    for (const Case &c : cases) {
        // The case name is also the file name, so no case starts from another's leftovers.
        std::string path = std::string("/") + c.Name;
        Put(path, "abcdef");
        std::shared_ptr<OpenFile> file;
        if (c.Open) {
            ASSERT_EQ(Layer->Open(path, &file), 0) << c.Name;
        }
        // The truncation goes by path even when a handle is open. In the closed cases no release
        // follows, so this call alone has to bring the folder to the new size.
        EXPECT_EQ(Layer->TruncatePath(path, c.Size), 0) << c.Name;
        if (c.Open) {
            EXPECT_EQ(ReadAll(*file), c.After) << c.Name; // the open handle sees the truncation
            ASSERT_EQ(Layer->Release(file), 0) << c.Name;
        }
        EXPECT_EQ(Get(path), c.After) << c.Name;
    }
}

TEST_F(FatLayerFiles, HandlesOnOneFileShareItsCopy) {
    std::shared_ptr<OpenFile> first, second;
    ASSERT_EQ(Layer->Create("/new.bin", 0644, true, &first), 0);
    // The third argument set to true makes Create refuse a name that is already taken; "second" is
    // filled only by the Open that follows.
    EXPECT_EQ(Layer->Create("/new.bin", 0644, true, &second), -EEXIST);
    ASSERT_EQ(Layer->Open("/new.bin", &second), 0);
    // Sharing means both callers get the same OpenFile object, yet each successful Create or Open
    // is still paired with its own Release.
    EXPECT_EQ(first, second);
    ASSERT_EQ(Layer->Write(*first, "written", 7, 0), 7);
    ASSERT_EQ(Layer->Write(*second, "!", 1, 7), 1);
    EXPECT_EQ(ReadAll(*second), "written!");
    ASSERT_EQ(Layer->Release(first), 0);
    ASSERT_EQ(Layer->Release(second), 0);
    EXPECT_EQ(Get("/new.bin"), "written!");
}

TEST_F(FatLayerFiles, AFileRemovedOrReplacedWhileOpenLivesOnInItsCopy) {
    Put("/gone", "gone's text");
    Put("/replaced", "replaced's text");
    Put("/moving", "moving's text");
    std::shared_ptr<OpenFile> gone, replaced, moving;
    ASSERT_EQ(Layer->Open("/gone", &gone), 0);
    ASSERT_EQ(Layer->Open("/replaced", &replaced), 0);
    ASSERT_EQ(Layer->Open("/moving", &moving), 0);
    ASSERT_EQ(Layer->Unlink("/gone"), 0);
    // From here "moving" belongs to the name /replaced, and the file that had this name lives on
    // only through its handle.
    ASSERT_EQ(Layer->Rename("/moving", "/replaced", 0), 0);
    EXPECT_EQ(ReadAll(*gone), "gone's text");
    EXPECT_EQ(ReadAll(*replaced), "replaced's text");
    ASSERT_EQ(Layer->Write(*moving, "moved", 5, 0), 5);
    ASSERT_EQ(Layer->Write(*replaced, "lost!", 5, 0), 5); // written to a removed file: nowhere
    EXPECT_EQ(Layer->Rename("/replaced", "/dir", RENAME_NOREPLACE), -EEXIST);
    for (auto *file : {&gone, &replaced, &moving})
        ASSERT_EQ(Layer->Release(*file), 0);
    // Releasing "gone" must not bring its name back, and no temporary name may be left behind.
    EXPECT_EQ(Names(""), (std::vector<std::string>{"dir", "replaced"}));
    // The five bytes of "moved" overwrite the start of "moving's text", leaving "g's text" behind
    // them.
    EXPECT_EQ(Get("/replaced"), "movedg's text");
}

// A rename over an open file that the folder refuses replaces nothing: what the open file
// changed is still written back.
TEST_F(FatLayerFiles, ARefusedRenameOverAnOpenFileKeepsItsChanges) {
    struct Case {
        const char *Name;
        const char *From;
        int Refusal;
    } cases[] = {
        {"a folder over a file", "/dir", -ENOTDIR},
        {"a missing file", "/missing", -ENOENT},
    };
    for (const Case &c : cases) {
        // Puts the old text back, since the previous case ended with "AFTER!" in the folder.
        Put("/target", "before");
        std::shared_ptr<OpenFile> target;
        ASSERT_EQ(Layer->Open("/target", &target), 0) << c.Name;
        ASSERT_EQ(Layer->Write(*target, "AFTER!", 6, 0), 6) << c.Name;
        EXPECT_EQ(Layer->Rename(c.From, "/target", 0), c.Refusal) << c.Name;
        // Both texts are six bytes long, so this shows only that the path still leads to the open
        // file; the content check after the release proves the change was kept.
        EXPECT_EQ(Layer->OpenSize("/target"), 6) << c.Name; // still the open file's
        ASSERT_EQ(Layer->Release(target), 0) << c.Name;
        EXPECT_EQ(Get("/target"), "AFTER!") << c.Name;
    }
}

TEST_F(FatLayerFiles, FilesOpenInARenamedFolderGoWithIt) {
    Put("/dir/inner", "inner");
    std::shared_ptr<OpenFile> file;
    ASSERT_EQ(Layer->Open("/dir/inner", &file), 0);
    ASSERT_EQ(Layer->Rename("/dir", "/moved", 0), 0);
    ASSERT_EQ(Layer->Write(*file, "I", 1, 0), 1);
    EXPECT_EQ(Layer->OpenSize("/moved/inner"), 5);
    // The write-back has to follow the rename: /dir no longer exists, so the changed byte must
    // land in /moved/inner.
    ASSERT_EQ(Layer->Release(file), 0);
    EXPECT_EQ(Get("/moved/inner"), "Inner");
}

// Readers, writers, write-backs and renames at once on a few files: every write-back leaves a
// whole file, and the last holds every write.
TEST_F(FatLayerFiles, ConcurrentWritesAndWriteBacksKeepEveryByte) {
    constexpr int Threads = 6, Rounds = 300, Block = 512;
    std::shared_ptr<OpenFile> file;
    ASSERT_EQ(Layer->Create("/shared", 0644, false, &file), 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < Threads; t++)
        workers.emplace_back([&, t] {
            std::string block(Block, (char)('a' + t));
            std::vector<char> back(Block);
            for (int i = 0; i < Rounds; i++) {
                // Threads interleave by block, so no two write the same bytes and each can read
                // back exactly what it wrote. Thread 2 in round 1 writes at (1 * 6 + 2) * 512 =
                // 4096.
                off_t at = (off_t)(i * Threads + t) * Block;
                EXPECT_EQ(Layer->Write(*file, block.data(), Block, at), Block);
                EXPECT_EQ(Layer->Read(*file, back.data(), Block, at), Block);
                EXPECT_EQ(std::string(back.data(), Block), block);
                // Thread t writes back in rounds t, 50 + t, 100 + t and so on, six times in 300
                // rounds, while the others keep writing.
                if (i % 50 == t) {
                    EXPECT_EQ(Layer->WriteBack(*file), 0);
                }
                // Only thread 0 renames, so the two renames cannot meet another pair halfway and
                // the file always ends up as /shared again.
                if (t == 0 && i % 100 == 0) {
                    EXPECT_EQ(Layer->Rename("/shared", "/shared2", 0), 0);
                    EXPECT_EQ(Layer->Rename("/shared2", "/shared", 0), 0);
                }
            }
        });
    for (std::thread &worker : workers)
        worker.join();
    ASSERT_EQ(Layer->Release(file), 0);
    std::string text = Get("/shared");
    ASSERT_EQ(text.size(), (size_t)Threads * Rounds * Block);
    // The first byte of each block names its writer: offset 4096 is block 8, and 8 % 6 = 2 expects
    // 'c'.
    for (size_t at = 0; at < text.size(); at += Block)
        EXPECT_EQ(text[at], (char)('a' + (at / Block) % Threads)) << at;
    EXPECT_EQ(Names(""), (std::vector<std::string>{"dir", "shared"}));
}

} // namespace
} // namespace tvhost::fatlayer
