// A booted kernel with the host volume and a temporary folder, reached as "\??\C:\tmp\...".
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "kernel_fixture.h"
#include "system_routines.h"

class HostFolderTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        ASSERT_EQ(tvnt::HostVolumeStart(), STATUS_SUCCESS);
        PxInitSystemRoutines();
        char pattern[] = "/tmp/pxfile-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
        KernelTest::TearDown();
    }

    std::string Host(const std::string &name) const { return dir_ + "/" + name; }
    // The path of a name in the folder, with prefix "\??\C:" (or "C:" for drive paths).
    std::u16string Path(const std::string &name, const char16_t *prefix = u"\\??\\C:") const {
        std::u16string path = prefix;
        for (char c : Host(name))
            path.push_back(c == '/' ? u'\\' : char16_t(c));
        return path;
    }
    void WriteHostFile(const std::string &name, const std::string &content) const {
        std::ofstream(Host(name), std::ios::binary) << content;
    }
    bool HostExists(const std::string &name) const {
        struct stat st;
        return lstat(Host(name).c_str(), &st) == 0;
    }
    std::string HostContent(const std::string &name) const {
        std::ifstream in(Host(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string dir_;
};

// A counted view of a UTF-16 string the caller keeps alive.
inline UNICODE_STRING View(std::u16string &text) {
    return UNICODE_STRING{USHORT(text.size() * 2), USHORT(text.size() * 2), text.data()};
}
