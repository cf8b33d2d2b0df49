// Engine tests with image files: a temporary host folder reached as "\??\C:\tmp\...",
// and helpers to make, read and compare the files there.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine_fixture.h"
#include "image/image_header.h"
#include "protocol/image_problem.h"

// Gives each test its own host folder, in which files are made and patched with plain C++ streams
// and then opened by the engine through Load under their NT path. Tear-down runs the base class
// first and removes the folder last, so the files outlast the base fixture's own cleanup.
class ImageTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // mkdtemp writes the final name over the X's, so this must be a writable array.
        char pattern[] = "/tmp/tvimg-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        EngineTest::TearDown();
        // With an error code remove_all reports a failure here instead of throwing out of the
        // tear-down.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    std::string Host(const std::string &name) const { return dir_ + "/" + name; }

    // The NT path of a name in the folder; the string lives as long as the fixture.
    PCUNICODE_STRING Nt(const std::string &name) {
        std::string windows = Host(name);
        std::u16string path = u"\\??\\C:";
        for (char c : windows) {
            path.push_back(c == '/' ? u'\\' : (char16_t)c);
        }
        // Each Path has its own allocation: p.string points into p.text, and growth of the vector
        // must not move either.
        paths_.push_back(std::make_unique<Path>());
        Path &p = *paths_.back();
        p.text = path;
        p.string = {(USHORT)(p.text.size() * 2), (USHORT)(p.text.size() * 2), p.text.data()};
        return &p.string;
    }

    // A missing file reads as empty, just like a file of length zero.
    std::vector<UCHAR> ReadFile(const std::string &name) {
        std::error_code error;
        auto size = std::filesystem::file_size(Host(name), error);
        return error ? std::vector<UCHAR>() : ReadAt(name, 0, (size_t)size);
    }
    std::vector<UCHAR> ReadAt(const std::string &name, ULONGLONG offset, size_t length) {
        std::vector<UCHAR> data(length);
        std::ifstream in(Host(name), std::ios::binary);
        in.seekg((std::streamoff)offset);
        in.read(reinterpret_cast<char *>(data.data()), (std::streamsize)length);
        // A read across the end returns what there was: 10 bytes asked for at 508 of a 512-byte
        // file give 4.
        data.resize((size_t)in.gcount());
        return data;
    }
    void WriteAt(const std::string &name, ULONGLONG offset, const std::vector<UCHAR> &data) {
        // Opening for both input and output keeps the old content, but the file has to exist
        // already.
        std::fstream out(Host(name), std::ios::binary | std::ios::in | std::ios::out);
        out.seekp((std::streamoff)offset);
        out.write(reinterpret_cast<const char *>(data.data()), (std::streamsize)data.size());
    }
    // A sparse file of size bytes, optionally starting with a native header for volumeSize.
    void MakeFile(const std::string &name, ULONGLONG size) {
        std::ofstream(Host(name), std::ios::binary).close();
        std::filesystem::resize_file(Host(name), size);
    }
    static std::vector<UCHAR> HeaderBytes(ULONGLONG volumeSize, ULONG version = IMG_VERSION, ULONG magic = IMG_MAGIC) {
        TvImageHeader h = {};
        h.magic = magic;
        h.version = version;
        h.dataOffset = IMG_BLOCK_SIZE;
        h.volumeSize = volumeSize;
        h.creationTime = 0x01D0000000000000ull;
        const UCHAR *p = reinterpret_cast<const UCHAR *>(&h);
        return std::vector<UCHAR>(p, p + sizeof(h));
    }
    void MakeNative(const std::string &name, ULONGLONG volumeSize) {
        // The volume's data starts at IMG_BLOCK_SIZE, so the file is one block longer than the
        // volume.
        MakeFile(name, IMG_BLOCK_SIZE + volumeSize);
        WriteAt(name, 0, HeaderBytes(volumeSize));
    }
    struct stat Stat(const std::string &name) {
        struct stat st = {};
        EXPECT_EQ(stat(Host(name).c_str(), &st), 0) << name;
        return st;
    }

    TvBackend *Load(ULONG flags, const std::string &name, ULONG *problem = nullptr, NTSTATUS *status = nullptr) {
        TvBackend *backend = nullptr;
        // 99 is a marker: the check for 0 below passes only if the engine stored a value.
        ULONG p = 99;
        NTSTATUS s = ImgCreateBackend(flags, 0, 0, Nt(name), &backend, &p);
        if (problem != nullptr) {
            *problem = p;
        }
        // A caller that passes status takes over the checking, which is how a refusal is tested;
        // otherwise success and problem 0 are required.
        if (status != nullptr) {
            *status = s;
        } else {
            EXPECT_EQ(s, STATUS_SUCCESS) << name;
            EXPECT_EQ(p, 0u) << name;
        }
        if (backend != nullptr) {
            backends_.push_back(backend);
        }
        return backend;
    }

    std::string dir_;

private:
    struct Path {
        std::u16string text;
        UNICODE_STRING string;
    };
    std::vector<std::unique_ptr<Path>> paths_;
};
