// The request loop serving a small FUSE file system of the test's own: every answer right
// under many readers, a read that waits never holding up the others, and the loop ending at
// the unmount.
#define FUSE_USE_VERSION 35
#include "request_loop.h"

#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <linux/fuse.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using tvhost::RequestLoop;

constexpr fuse_ino_t QuickFile = 2, WaitingFile = 3;
constexpr off_t FileBytes = 1 << 20;

// The byte at offset of either file.
char ByteAt(fuse_ino_t ino, off_t offset) {
    return (char)((offset * 7 + ino) & 0xFF);
}

// The reads of the waiting file wait until the test opens the gate, as a device file's read
// waits for its device.
struct Gate {
    std::mutex Lock;
    std::condition_variable Opened;
    bool Open = false;
    std::atomic<int> Waiting{0};
} TheGate;

void Attributes(fuse_ino_t ino, struct stat *out) {
    std::memset(out, 0, sizeof *out);
    out->st_ino = ino;
    out->st_mode = ino == FUSE_ROOT_ID ? S_IFDIR | 0755 : S_IFREG | 0644;
    out->st_nlink = ino == FUSE_ROOT_ID ? 2 : 1;
    out->st_size = ino == FUSE_ROOT_ID ? 0 : FileBytes;
}

void Lookup(fuse_req_t req, fuse_ino_t parent, const char *name) {
    fuse_ino_t ino = std::strcmp(name, "quick") == 0 ? QuickFile : std::strcmp(name, "waiting") == 0 ? WaitingFile : 0;
    if (parent != FUSE_ROOT_ID || ino == 0) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    fuse_entry_param entry{};
    entry.ino = ino;
    Attributes(ino, &entry.attr);
    fuse_reply_entry(req, &entry); // no caching: every stat is a request
}

void GetAttr(fuse_req_t req, fuse_ino_t ino, fuse_file_info *) {
    struct stat facts;
    Attributes(ino, &facts);
    fuse_reply_attr(req, &facts, 0);
}

void Open(fuse_req_t req, fuse_ino_t, fuse_file_info *info) {
    info->direct_io = 1; // every read reaches the loop
    fuse_reply_open(req, info);
}

void Read(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info *) {
    if (ino == WaitingFile) {
        RequestLoop::BeforeWait();
        TheGate.Waiting++;
        std::unique_lock guard(TheGate.Lock);
        TheGate.Opened.wait(guard, [] { return TheGate.Open; });
    }
    size = (size_t)std::max<off_t>(0, std::min<off_t>((off_t)size, FileBytes - offset));
    std::vector<char> bytes(size);
    for (size_t i = 0; i < size; i++)
        bytes[i] = ByteAt(ino, offset + (off_t)i);
    fuse_reply_buf(req, bytes.data(), size);
}

bool IsRead(const fuse_buf &request) {
    return (request.flags & FUSE_BUF_IS_FD) == 0 && request.size >= sizeof(fuse_in_header) &&
           static_cast<const fuse_in_header *>(request.mem)->opcode == FUSE_READ;
}

// The file system mounted in a folder of its own and served by a request loop on a thread.
class Served {
public:
    Served() {
        char pattern[] = "/tmp/tvloop-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            return;
        Folder = pattern;
        fuse_lowlevel_ops ops{};
        ops.lookup = Lookup;
        ops.getattr = GetAttr;
        ops.open = Open;
        ops.read = Read;
        const char *argv[] = {"request-loop-test", nullptr};
        fuse_args args = FUSE_ARGS_INIT(1, const_cast<char **>(argv));
        Session = fuse_session_new(&args, &ops, sizeof ops, nullptr);
        fuse_opt_free_args(&args);
        if (Session == nullptr || fuse_session_mount(Session, Folder.c_str()) != 0)
            return;
        Mounted = true;
        Loop = std::async(std::launch::async, [this] { RequestLoop(Session, IsRead).Run(); });
    }
    ~Served() {
        Unmount();
        if (Session != nullptr)
            fuse_session_destroy(Session);
        if (!Folder.empty())
            rmdir(Folder.c_str());
    }
    // Whether the loop ended within the limit once the folder was unmounted.
    bool Unmount() {
        if (!Mounted)
            return true;
        Mounted = false;
        fuse_session_exit(Session);
        fuse_session_unmount(Session);
        return Loop.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    }
    bool Ready() const { return Mounted; }
    std::string Path(const char *name) const { return Folder + "/" + name; }

private:
    std::string Folder;
    fuse_session *Session = nullptr;
    bool Mounted = false;
    std::future<void> Loop;
};

// Reads count random pieces of the file and checks each byte; false at the first wrong one.
bool ReadAndCheck(const std::string &path, fuse_ino_t ino, int count, unsigned seed) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::mt19937 random(seed);
    std::vector<char> buffer(65536);
    bool right = true;
    for (int i = 0; i < count && right; i++) {
        size_t size = 1 + random() % buffer.size();
        off_t offset = (off_t)(random() % (FileBytes - size));
        right = ::pread(fd, buffer.data(), size, offset) == (ssize_t)size;
        for (size_t j = 0; j < size && right; j++)
            right = buffer[j] == ByteAt(ino, offset + (off_t)j);
    }
    ::close(fd);
    return right;
}

class RequestLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access("/dev/fuse", R_OK | W_OK) != 0)
            GTEST_SKIP() << "no /dev/fuse";
        {
            std::lock_guard guard(TheGate.Lock);
            TheGate.Open = false;
        }
        TheGate.Waiting = 0;
        Fs = std::make_unique<Served>();
        if (!Fs->Ready())
            GTEST_SKIP() << "FUSE cannot mount here";
    }
    void TearDown() override {
        OpenGate();
        Fs.reset();
    }
    static void OpenGate() {
        std::lock_guard guard(TheGate.Lock);
        TheGate.Open = true;
        TheGate.Opened.notify_all();
    }
    std::unique_ptr<Served> Fs;
};

// Reads that wait hand the channel on: quick reads, lookups and opens go on being answered
// while two reads wait, and the waiting reads are answered right once they may go on.
TEST_F(RequestLoopTest, AReadThatWaitsHoldsUpNoOther) {
    std::vector<std::future<bool>> waiting;
    for (int i = 0; i < 2; i++)
        waiting.push_back(std::async(std::launch::async,
                                     [&, i] { return ReadAndCheck(Fs->Path("waiting"), WaitingFile, 1, 100 + i); }));
    struct OpenAtExit {
        ~OpenAtExit() { OpenGate(); } // before the reads are waited for, whatever failed
    } opener;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (TheGate.Waiting < 2 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(TheGate.Waiting, 2) << "the second read never came while the first waited";
    auto others = std::async(std::launch::async, [&] {
        struct stat facts {};
        return ReadAndCheck(Fs->Path("quick"), QuickFile, 500, 1) && ::stat(Fs->Path("quick").c_str(), &facts) == 0 &&
               facts.st_size == FileBytes;
    });
    ASSERT_EQ(others.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "held up by the waiting reads";
    EXPECT_TRUE(others.get());
    OpenGate();
    for (std::future<bool> &read : waiting)
        EXPECT_TRUE(read.get());
}

// Many readers at once, quick reads among reads that wait and other requests, every byte
// checked; then the loop ends at the unmount with every thread it started.
TEST_F(RequestLoopTest, ManyReadersGetTheirOwnBytesAndTheLoopEndsAtTheUnmount) {
    OpenGate(); // the waiting file's reads still hand the channel on before they go on
    std::vector<std::future<bool>> readers;
    for (unsigned i = 0; i < 8; i++)
        readers.push_back(std::async(std::launch::async, [&, i] {
            bool right = true;
            for (int round = 0; round < 20 && right; round++) {
                struct stat facts {};
                right = ReadAndCheck(Fs->Path(i % 3 == 0 ? "waiting" : "quick"), i % 3 == 0 ? WaitingFile : QuickFile,
                                     20, i * 100 + round) &&
                        ::stat(Fs->Path("quick").c_str(), &facts) == 0;
            }
            return right;
        }));
    for (std::future<bool> &reader : readers)
        EXPECT_TRUE(reader.get());
    EXPECT_TRUE(Fs->Unmount());
}

} // namespace
