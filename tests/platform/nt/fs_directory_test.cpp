// Directory queries: patterns, short names, continuation and the end of a listing.
#define FUSE_USE_VERSION 35
#include <fuse_lowlevel.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "fs_test_support.h"

namespace {

using fs_test::HostVolume;

// Lists a host folder through ZwQueryDirectoryFile and compares the names and short names returned
// with the files put there. QueryOnce makes one call and appends what it finds as Listed entries;
// the position in the listing stays with the handle, so a test continues a listing by calling
// again on the same handle without a restart. HungMount serves the last test: its own thread acts
// as a file system that keeps attribute requests waiting until Release, which must come before
// anything waits for a stuck query.
struct Listed {
    std::u16string Name, ShortName;
};

class Directory : public HostVolume {
protected:
    // One query into a buffer of `length` bytes; the entries found are appended.
    NTSTATUS QueryOnce(HANDLE h, const char16_t *pattern, bool restart, bool single, std::vector<Listed> &out,
                       ULONG length = 4096) {
        // Elements of 8 bytes give the entries their alignment. The size is rounded up, for
        // example 95 / 8 + 1 = 12 elements or 96 bytes, but the call is told the exact length.
        std::vector<ULONGLONG> buffer(length / 8 + 1);
        // Without a pattern no name is passed at all, which differs from passing an empty one: a
        // continued listing then keeps the pattern of its first query.
        UNICODE_STRING name{}, *namePointer = nullptr;
        std::u16string text = pattern ? pattern : u"";
        if (pattern != nullptr) {
            name = {(USHORT)(text.size() * 2), (USHORT)(text.size() * 2), text.data()};
            namePointer = &name;
        }
        IO_STATUS_BLOCK iosb{};
        NTSTATUS status = ZwQueryDirectoryFile(h, nullptr, nullptr, nullptr, &iosb, buffer.data(), length,
                                               FileBothDirectoryInformation, single, namePointer, restart);
        // STATUS_BUFFER_OVERFLOW returns here too, so an entry with a cut-off name is never
        // appended.
        if (status != STATUS_SUCCESS)
            return status;
        auto *at = reinterpret_cast<char *>(buffer.data());
        for (;;) {
            auto *entry = reinterpret_cast<FILE_BOTH_DIR_INFORMATION *>(at);
            // Both names are counted in bytes and not terminated, hence the halving.
            out.push_back({std::u16string(entry->FileName, entry->FileNameLength / 2),
                           std::u16string(entry->ShortName, (size_t)entry->ShortNameLength / 2)});
            // The offset counts from the current entry; zero marks the last one.
            if (entry->NextEntryOffset == 0)
                break;
            at += entry->NextEntryOffset;
        }
        return status;
    }
    // Drops order and duplicates; tests that care about order look at the vector itself.
    std::set<std::u16string> Names(const std::vector<Listed> &listed) {
        std::set<std::u16string> names;
        for (const auto &l : listed)
            names.insert(l.Name);
        return names;
    }
};

// A FUSE mount whose server answers no attribute request until released: a mount of a server
// that hangs, as a network file system's does when its peer goes.
class HungMount {
public:
    explicit HungMount(const std::string &folder) {
        std::filesystem::create_directory(folder);
        fuse_args args = FUSE_ARGS_INIT(0, nullptr);
        fuse_opt_add_arg(&args, "hung");
        fuse_lowlevel_ops ops{};
        // libfuse takes a plain function pointer, so the lambda captures nothing and finds its
        // object through the user data given to fuse_session_new.
        ops.getattr = [](fuse_req_t request, fuse_ino_t, fuse_file_info *) {
            auto *self = static_cast<HungMount *>(fuse_req_userdata(request));
            std::unique_lock lock(self->Lock);
            // Holds up the single server thread, so no other request to this mount is answered
            // meanwhile either.
            self->Changed.wait(lock, [self] { return self->Released; });
            struct stat facts {};
            facts.st_mode = S_IFDIR | 0755;
            facts.st_nlink = 2;
            fuse_reply_attr(request, &facts, 0);
        };
        Session = fuse_session_new(&args, &ops, sizeof ops, this);
        fuse_opt_free_args(&args);
        // If the session or the mount fails, no thread is started, and that is how Mounted tells.
        if (Session != nullptr && fuse_session_mount(Session, folder.c_str()) == 0)
            Loop = std::thread([this] { fuse_session_loop(Session); });
    }
    // The order matters: Release frees a server thread waiting in getattr, the exit flag and the
    // unmount end its loop, and only after the join may the session it was using be destroyed. A
    // session whose mount failed is destroyed as well.
    ~HungMount() {
        Release();
        if (Loop.joinable()) {
            fuse_session_exit(Session);
            fuse_session_unmount(Session);
            Loop.join();
        }
        if (Session != nullptr)
            fuse_session_destroy(Session);
    }
    bool Mounted() const { return Loop.joinable(); }
    // May be called again; the test calls it early and the destructor repeats it.
    void Release() {
        std::lock_guard guard(Lock);
        Released = true;
        Changed.notify_all();
    }

private:
    fuse_session *Session = nullptr;
    std::thread Loop;
    std::mutex Lock;
    std::condition_variable Changed;
    bool Released = false;
};

struct PatternCase {
    const char *Name;
    const char16_t *Pattern;
    std::set<std::u16string> Expected;
};

TEST_F(Directory, PatternsMatchLongAndShortNamesIgnoringCase) {
    for (const char *file : {"alpha.txt", "Beta.TXT", "gamma.dat", "Long File Name.text"})
        WriteHostFile(file, "x");
    std::filesystem::create_directory(Host("sub"));
    // "Long File Name.text" gets its short name by dropping the spaces, keeping six characters
    // plus ~1, and cutting the extension to three: LONGFI~1.TEX. That does not match *.TXT either.
    // In "<.dat" the < is the NT wildcard DOS_STAR.
    const PatternCase cases[] = {
        {"everything", nullptr, {u".", u"..", u"alpha.txt", u"Beta.TXT", u"gamma.dat", u"Long File Name.text", u"sub"}},
        {"extension in any case", u"*.TXT", {u"alpha.txt", u"Beta.TXT"}},
        {"one character", u"?ETA.*", {u"Beta.TXT"}},
        {"short name", u"LONGFI~1.TEX", {u"Long File Name.text"}},
        {"exact", u"gamma.dat", {u"gamma.dat"}},
        {"dos star", u"<.dat", {u"gamma.dat"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        HANDLE h;
        // A new handle for each row, so no pattern or position is left from the row before.
        ASSERT_EQ(Open("", FILE_LIST_DIRECTORY | SYNCHRONIZE, 7, FILE_OPEN, FILE_DIRECTORY_FILE, &h), STATUS_SUCCESS);
        std::vector<Listed> listed;
        EXPECT_EQ(QueryOnce(h, c.Pattern, true, false, listed), STATUS_SUCCESS);
        EXPECT_EQ(Names(listed), c.Expected);
        ZwClose(h);
    }
    HANDLE h;
    ASSERT_EQ(Open("", FILE_LIST_DIRECTORY | SYNCHRONIZE, 7, FILE_OPEN, FILE_DIRECTORY_FILE, &h), STATUS_SUCCESS);
    std::vector<Listed> none;
    // A first query that matches nothing differs from a listing that has run out, which gives
    // STATUS_NO_MORE_FILES.
    EXPECT_EQ(QueryOnce(h, u"*.none", true, false, none), STATUS_NO_SUCH_FILE);
    ZwClose(h);
}

TEST_F(Directory, ShortNamesAreNumberedInListingOrder) {
    for (const char *file : {"Program Files", "Program Data", "README.TXT", "readme.md"})
        std::filesystem::create_directory(Host(file));
    HANDLE h;
    ASSERT_EQ(Open("", FILE_LIST_DIRECTORY | SYNCHRONIZE, 7, FILE_OPEN, FILE_DIRECTORY_FILE, &h), STATUS_SUCCESS);
    std::vector<Listed> listed;
    ASSERT_EQ(QueryOnce(h, u"*", true, false, listed), STATUS_SUCCESS);
    ZwClose(h);
    std::map<std::u16string, std::u16string> shortOf;
    for (const auto &l : listed)
        shortOf[l.Name] = l.ShortName;
    // "Program Files" was created first and still gets ~2: the number follows the order of the
    // listing, where "Program Data" comes earlier.
    EXPECT_EQ(shortOf[u"Program Data"], u"PROGRA~1");
    EXPECT_EQ(shortOf[u"Program Files"], u"PROGRA~2");
    // Names that already fit eight plus three characters get no short name, in either case.
    EXPECT_EQ(shortOf[u"README.TXT"], u"");
    EXPECT_EQ(shortOf[u"readme.md"], u"");
}

TEST_F(Directory, SingleEntriesContinueToTheEnd) {
    for (const char *file : {"a", "b", "c"})
        WriteHostFile(file, "x");
    HANDLE h;
    ASSERT_EQ(Open("", FILE_LIST_DIRECTORY | SYNCHRONIZE, 7, FILE_OPEN, FILE_DIRECTORY_FILE, &h), STATUS_SUCCESS);
    std::vector<Listed> listed;
    // No restart is needed on a fresh handle; the pattern is given only on this first call.
    NTSTATUS status = QueryOnce(h, u"*", false, true, listed);
    while (status == STATUS_SUCCESS)
        status = QueryOnce(h, nullptr, false, true, listed);
    EXPECT_EQ(status, STATUS_NO_MORE_FILES);
    // The three files plus "." and "..", which come first.
    ASSERT_EQ(listed.size(), 5u);
    EXPECT_EQ(listed[0].Name, u".");
    EXPECT_EQ(listed[2].Name, u"a");
    EXPECT_EQ(listed[4].Name, u"c");
    // A buffer too small for the name of the first entry gives part of it, and the entry again.
    std::vector<Listed> again;
    EXPECT_EQ(QueryOnce(h, u"*", true, true, again, 200), STATUS_SUCCESS);
    // The restart brings back ".", whose name takes 2 bytes after the 94 that precede FileName in
    // the structure. It needs 96, so 95 is one short, while 200 was enough.
    EXPECT_EQ(QueryOnce(h, u"*", true, true, again, 95), STATUS_BUFFER_OVERFLOW);
    ZwClose(h);
}

// A lookup by name reads only the entries it names: a mount beside them whose server hangs
// keeps it waiting no more than any other name does.
TEST_F(Directory, ANameIsFoundBesideAMountWhoseServerHangs) {
    if (geteuid() != 0)
        GTEST_SKIP() << "a FUSE mount of the test's own needs root";
    WriteHostFile("wanted.txt", "x");
    HungMount hung(Host("hung"));
    ASSERT_TRUE(hung.Mounted());
    HANDLE h;
    ASSERT_EQ(Open("", FILE_LIST_DIRECTORY | SYNCHRONIZE, 7, FILE_OPEN, FILE_DIRECTORY_FILE, &h), STATUS_SUCCESS);
    std::vector<Listed> listed;
    // Runs on another thread so that the test can stop waiting after 30 seconds.
    auto query = std::async(std::launch::async, [&] { return QueryOnce(h, u"wanted.txt", true, false, listed); });
    bool answered = query.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // Has to come before get, which would otherwise never return if the lookup were stuck on the
    // mount. The answer was noted beforehand, so the release cannot change the verdict.
    hung.Release();
    EXPECT_TRUE(answered) << "the lookup waited for the hung mount";
    EXPECT_EQ(query.get(), STATUS_SUCCESS);
    EXPECT_EQ(Names(listed), std::set<std::u16string>{u"wanted.txt"});
    ZwClose(h);
}

} // namespace
