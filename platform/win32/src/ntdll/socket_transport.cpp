// The road to the machine: one connection per process, requests multiplexed by sequence
// number, one reader thread that hands replies to their callers and events to the sink.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "tvwin32/socket_protocol.h"
#include "tvwin32/transport.h"

namespace tvwin32 {
namespace {

// The same status the in-process road gives, so callers can treat both roads alike.
constexpr NTSTATUS StatusPipeBroken = (NTSTATUS)0xC000014BL;

// Returns a connected descriptor, or -1 with errno set. ConnectSocketTransport decides from errno
// whether to start a machine, so each failure path has to leave a meaningful value there.
int ConnectOnce(const std::string &path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminating zero must fit as well. With the 108 bytes Linux has here, a path of 107
    // characters is the longest accepted.
    if (path.size() >= sizeof(address.sun_path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, (sockaddr *)&address, sizeof(address)) != 0) {
        // close may overwrite errno, so the reason for the failed connect is kept across it.
        int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    // The machine is this process's kernel: it hands back handles and names the routines
    // its events run. Only a machine run by root or by this user is trusted with that.
    ucred peer{};
    socklen_t length = sizeof(peer);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || (peer.uid != 0 && peer.uid != ::geteuid())) {
        std::fprintf(stderr, "tvwin32: not using the machine at %s: it runs as uid %u, neither root nor this user\n",
                     path.c_str(), (unsigned)peer.uid);
        ::close(fd);
        // EACCES is not among the errors that make ConnectSocketTransport call the starter, so a
        // machine refused on the first try does not cause another one to be started.
        errno = EACCES;
        return -1;
    }
    return fd;
}

// Copies the object as it lies in memory, so T must be a plain record without pointers or owned
// data.
template <typename T> std::vector<BYTE> Bytes(const T &value) {
    const BYTE *p = reinterpret_cast<const BYTE *>(&value);
    return std::vector<BYTE>(p, p + sizeof(T));
}

// Callers block in Call while one reader thread takes in all frames. A request reserves a slot in
// Replies under its sequence number, writes its frame and waits; ReadLoop fills the slot and wakes
// the waiters. The first failure sets Dead, which is never cleared, and releases everyone who
// waits.
class SocketTransport final : public Transport {
public:
    // A negative descriptor is allowed and makes a road that is dead from the start, with no
    // reader thread. The thread starts in the body, when all the members it uses have been
    // initialised.
    explicit SocketTransport(int fd) : Fd(fd) {
        if (Fd >= 0)
            Reader = std::thread([this] { ReadLoop(); });
        else
            Dead = true;
    }

    // Shutdown wakes the reader out of recv, and the descriptor is closed only after the join, so
    // its number cannot be reused while the reader still holds it. The destructor must not run on
    // the reader thread, for instance from a sink, because a thread cannot join itself.
    ~SocketTransport() override {
        if (Fd >= 0) {
            ::shutdown(Fd, SHUT_RDWR);
            Reader.join();
            ::close(Fd);
        }
    }

    // Fills Caller without taking Lock. That holds because ConnectSocketTransport calls it before
    // anyone else has the transport, and the reader thread does not touch Caller.
    NTSTATUS Hello() {
        TvHelloRequest request{(ULONG)::getpid(), 0};
        std::vector<BYTE> part;
        NTSTATUS status = Call(TV_FRAME_HELLO, Bytes(request), {}, {}, sizeof(TvHelloReply), part);
        if (!NT_SUCCESS(status))
            return status;
        TvHelloReply reply;
        std::memcpy(&reply, part.data(), sizeof(reply));
        Caller.LogonId = reply.LogonId;
        Caller.SessionId = reply.SessionId;
        Caller.Administrator = reply.Administrator != 0;
        return STATUS_SUCCESS;
    }

    NTSTATUS Open(const std::u16string &ntPath, ULONG desiredAccess, ULONG shareAccess, ULONG disposition,
                  ULONG options, ULONGLONG *handle) override {
        if (Fd < 0)
            return STATUS_OBJECT_NAME_NOT_FOUND; // no machine: no device either
        std::vector<BYTE> name = TvEncodeName(ntPath);
        // The length travels in 16 bits, and a longer name would be cut by the cast below: 65538
        // bytes would be announced as 2. The other methods that send a name check the same.
        if (name.size() > MAXUSHORT)
            return STATUS_OBJECT_NAME_INVALID;
        TvOpenRequest request{desiredAccess, shareAccess, disposition, options, (USHORT)name.size()};
        std::vector<BYTE> part;
        NTSTATUS status = Call(TV_FRAME_OPEN, Bytes(request), name, {}, sizeof(ULONGLONG), part);
        // The minimum part size passed to Call ensures that these bytes are there on success.
        if (NT_SUCCESS(status))
            std::memcpy(handle, part.data(), sizeof(ULONGLONG));
        return status;
    }

    // Events for this thread come back through the sink with the same cookie in first place.
    NTSTATUS OpenThread(ULONGLONG cookie, ULONGLONG *handle) override {
        if (Fd < 0)
            return STATUS_OBJECT_NAME_NOT_FOUND;
        TvOpenThreadRequest request{cookie};
        std::vector<BYTE> part;
        NTSTATUS status = Call(TV_FRAME_OPEN_THREAD, Bytes(request), {}, {}, sizeof(ULONGLONG), part);
        if (NT_SUCCESS(status))
            std::memcpy(handle, part.data(), sizeof(ULONGLONG));
        return status;
    }

    NTSTATUS DeviceControl(ULONGLONG handle, ULONG code, const void *input, ULONG inputLength, void *output,
                           ULONG outputLength, ULONG_PTR *information) override {
        *information = 0;
        // Neither the request with its input nor the reply with its output may exceed one frame's
        // payload. Checking here refuses a single call, whereas an oversized frame would end the
        // connection.
        if (inputLength > TV_SOCKET_MAX_PAYLOAD - sizeof(TvDeviceControlRequest) ||
            outputLength > TV_SOCKET_MAX_PAYLOAD - sizeof(TvReplyHead))
            return STATUS_INVALID_BUFFER_SIZE;
        TvDeviceControlRequest request{handle, code, inputLength, outputLength};
        std::vector<BYTE> in((const BYTE *)input, (const BYTE *)input + inputLength);
        std::vector<BYTE> part;
        // Zeroed so that TakeOutput reports 0 bytes when no reply came and Call left the head
        // untouched.
        TvReplyHead head{};
        NTSTATUS status = Call(TV_FRAME_DEVICE_CONTROL, Bytes(request), in, {}, 0, part, &head);
        return TakeOutput(status, head, part, output, outputLength, information);
    }

    NTSTATUS QueryVolume(ULONGLONG handle, ULONG informationClass, void *buffer, ULONG length,
                         ULONG_PTR *information) override {
        *information = 0;
        // Only the reply needs a limit, as this request has no variable part.
        if (length > TV_SOCKET_MAX_PAYLOAD - sizeof(TvReplyHead))
            return STATUS_INVALID_BUFFER_SIZE;
        TvQueryVolumeRequest request{handle, informationClass, length};
        std::vector<BYTE> part;
        TvReplyHead head{};
        // The minimum is 0 because the size of the output is not known beforehand; TakeOutput
        // compares it with the reported count instead.
        NTSTATUS status = Call(TV_FRAME_QUERY_VOLUME, Bytes(request), {}, {}, 0, part, &head);
        return TakeOutput(status, head, part, buffer, length, information);
    }

    NTSTATUS Close(ULONGLONG handle) override {
        std::vector<BYTE> part;
        // Without a connection this and the other methods that do not test Fd reach Call, find
        // Dead set and return StatusPipeBroken.
        return Call(TV_FRAME_CLOSE, Bytes(TvHandleRequest{handle}), {}, {}, 0, part);
    }

    NTSTATUS RegOpenKey(ULONGLONG parent, const std::u16string &path, ULONG desiredAccess, bool create, ULONG options,
                        ULONGLONG *key, ULONG *disposition) override {
        if (Fd < 0)
            return STATUS_OBJECT_NAME_NOT_FOUND;
        std::vector<BYTE> name = TvEncodeName(path);
        if (name.size() > MAXUSHORT)
            return STATUS_OBJECT_NAME_INVALID;
        TvRegOpenKeyRequest request{parent, desiredAccess, options, (UCHAR)create, (USHORT)name.size()};
        std::vector<BYTE> part;
        NTSTATUS status = Call(TV_FRAME_REG_OPEN_KEY, Bytes(request), name, {}, sizeof(TvRegOpenKeyReply), part);
        if (NT_SUCCESS(status)) {
            TvRegOpenKeyReply reply;
            std::memcpy(&reply, part.data(), sizeof(reply));
            *key = reply.Key;
            // The caller may pass null when it does not care whether the key was created or
            // opened.
            if (disposition)
                *disposition = reply.Disposition;
        }
        return status;
    }

    NTSTATUS RegQueryValue(ULONGLONG key, const std::u16string &valueName, ULONG capacity, ULONG *type,
                           std::vector<BYTE> *data, ULONG *fullLength) override {
        std::vector<BYTE> name = TvEncodeName(valueName);
        if (name.size() > MAXUSHORT)
            return STATUS_OBJECT_NAME_INVALID;
        // A capacity too large for one frame is lowered, not refused. The caller can still see
        // that data is missing, because fullLength gives the size of the whole value.
        if (capacity > TV_SOCKET_MAX_PAYLOAD - sizeof(TvReplyHead) - sizeof(TvRegQueryValueReply))
            capacity = TV_SOCKET_MAX_PAYLOAD - sizeof(TvReplyHead) - sizeof(TvRegQueryValueReply);
        TvRegQueryValueRequest request{key, capacity, (USHORT)name.size()};
        std::vector<BYTE> part;
        NTSTATUS status = Call(TV_FRAME_REG_QUERY_VALUE, Bytes(request), name, {}, sizeof(TvRegQueryValueReply), part);
        if (!NT_SUCCESS(status))
            return status;
        TvRegQueryValueReply reply;
        std::memcpy(&reply, part.data(), sizeof(reply));
        // Cannot go below zero, as the minimum part size covers the reply record. For a value of
        // 40 bytes and a capacity of 16, DataLength is 40 and exactly 16 bytes must follow; any
        // other count ends the connection.
        size_t carried = part.size() - sizeof(reply);
        if (carried != std::min<ULONG>(reply.DataLength, capacity))
            return Fail("registry reply does not match its length");
        *type = reply.Type;
        *fullLength = reply.DataLength;
        data->assign(part.begin() + sizeof(reply), part.end());
        return status;
    }

    NTSTATUS RegSetValue(ULONGLONG key, const std::u16string &valueName, ULONG type, const void *data,
                         ULONG length) override {
        std::vector<BYTE> name = TvEncodeName(valueName);
        if (name.size() > MAXUSHORT)
            return STATUS_OBJECT_NAME_INVALID;
        // Record, name and data share one payload, so the room for data shrinks with the length of
        // the name.
        if (length > TV_SOCKET_MAX_PAYLOAD - sizeof(TvRegSetValueRequest) - name.size())
            return STATUS_INVALID_PARAMETER;
        TvRegSetValueRequest request{key, type, length, (USHORT)name.size()};
        // The value goes last, after the name, in the order TvSplitRequest takes them apart.
        std::vector<BYTE> value((const BYTE *)data, (const BYTE *)data + length);
        std::vector<BYTE> part;
        return Call(TV_FRAME_REG_SET_VALUE, Bytes(request), name, value, 0, part);
    }

    NTSTATUS RegDeleteValue(ULONGLONG key, const std::u16string &valueName) override {
        std::vector<BYTE> name = TvEncodeName(valueName);
        if (name.size() > MAXUSHORT)
            return STATUS_OBJECT_NAME_INVALID;
        TvRegDeleteValueRequest request{key, (USHORT)name.size()};
        std::vector<BYTE> part;
        return Call(TV_FRAME_REG_DELETE_VALUE, Bytes(request), name, {}, 0, part);
    }

    // The reply part is the bare name, with its length given by the size of the part, so there is
    // no record to check through a minimum.
    NTSTATUS RegEnumKey(ULONGLONG key, ULONG index, std::u16string *name) override {
        TvRegEnumKeyRequest request{key, index};
        std::vector<BYTE> part;
        NTSTATUS status = Call(TV_FRAME_REG_ENUM_KEY, Bytes(request), {}, {}, 0, part);
        if (!NT_SUCCESS(status))
            return status;
        // An empty name or half a character cannot be a valid answer and is treated as a broken
        // protocol, which closes the connection for all callers.
        if (part.empty() || part.size() % sizeof(char16_t) != 0)
            return Fail("subkey name of an odd length");
        name->assign(part.size() / sizeof(char16_t), u'\0');
        std::memcpy(name->data(), part.data(), part.size());
        return status;
    }

    NTSTATUS RegDeleteKey(ULONGLONG key) override {
        TvHandleRequest request{key};
        std::vector<BYTE> part;
        return Call(TV_FRAME_REG_DELETE_KEY, Bytes(request), {}, {}, 0, part);
    }

    NTSTATUS StartService(const std::u16string &serviceName) override {
        // Without a machine the service is reported as not found, as Open does for a device, and
        // not as a broken road.
        if (Fd < 0)
            return STATUS_OBJECT_NAME_NOT_FOUND;
        std::vector<BYTE> name = TvEncodeName(serviceName);
        if (name.size() > MAXUSHORT)
            return STATUS_OBJECT_NAME_INVALID;
        TvStartServiceRequest request{(USHORT)name.size()};
        std::vector<BYTE> part;
        return Call(TV_FRAME_START_SERVICE, Bytes(request), name, {}, 0, part);
    }

    NTSTATUS RestartSystem() override {
        if (Fd < 0)
            return STATUS_OBJECT_NAME_NOT_FOUND;
        TvShutdownSystemRequest request{TV_SHUTDOWN_REBOOT};
        std::vector<BYTE> part;
        return Call(TV_FRAME_SHUTDOWN_SYSTEM, Bytes(request), {}, {}, 0, part);
    }

    NTSTATUS QueryCaller(CallerInfo *caller) override {
        std::lock_guard lock(Lock);
        // A LogonId of 0 means that no hello has filled Caller. Once it has, the identity stays
        // available even after the connection dies.
        if (Dead && Caller.LogonId == 0)
            return StatusPipeBroken;
        *caller = Caller;
        return STATUS_SUCCESS;
    }

    // ReadLoop copies the sink before calling it, so the previous sink may still be running, or
    // about to run, when this returns.
    void SetEventSink(EventSink sink) override {
        std::lock_guard lock(Lock);
        Sink = std::move(sink);
    }

    bool Broken() const override {
        std::lock_guard lock(Lock);
        return Dead;
    }

private:
    // Sends one request and blocks until its reply arrives or the road dies. It returns the status
    // in the reply, or StatusPipeBroken if there was no usable one. On success part holds at least
    // minPart bytes. Several threads may call it at once.
    NTSTATUS Call(USHORT type, const std::vector<BYTE> &fixed, const std::vector<BYTE> &tail1,
                  const std::vector<BYTE> &tail2, ULONG minPart, std::vector<BYTE> &part,
                  TvReplyHead *headOut = nullptr) {
        ULONG sequence;
        {
            std::lock_guard lock(Lock);
            if (Dead)
                return StatusPipeBroken;
            // Wraps from 0xFFFFFFFF to 1, passing over 0, which is the sequence of events.
            sequence = NextSequence++;
            if (NextSequence == 0)
                NextSequence = 1;
            // The empty slot must exist before the frame is written: the reply can arrive before
            // the write returns, and ReadLoop ends the connection on a reply without a slot.
            Replies[sequence];
        }
        std::vector<BYTE> frame = TvEncodeFrame(type, sequence, fixed.data(), (ULONG)fixed.size(), tail1.data(),
                                                (ULONG)tail1.size(), tail2.data(), (ULONG)tail2.size());
        // Read before the write, so that an answer arriving in between already counts as a change
        // and ends the watch in AwaitAnswer at once.
        ULONG answered = Answers.load(std::memory_order_acquire);
        bool written;
        {
            std::lock_guard lock(WriteLock);
            written = TvWriteFrame(Fd, frame);
        }
        if (!written)
            return Fail("the machine's socket failed");
        AwaitAnswer(answered);
        std::unique_lock lock(Lock);
        // Every answer wakes all waiters, so each one looks at its own slot. The watch before this
        // is only a shortcut; the decision is made here, under Lock.
        Changed.wait(lock, [&] { return Dead || Replies[sequence].has_value(); });
        std::optional<TvFrame> reply = std::move(Replies[sequence]);
        Replies.erase(sequence);
        // The slot is tested and not Dead, so a reply stored before the connection ended is still
        // delivered.
        if (!reply)
            return StatusPipeBroken;
        // Must come before the Fail below, which takes Lock itself and would otherwise deadlock.
        lock.unlock();
        TvReplyHead head{};
        TvFrameError error = TvParseReply(*reply, minPart, head, part);
        if (error != TvFrameError::None)
            return Fail(TvFrameErrorText(error));
        if (headOut)
            *headOut = head;
        return head.Status;
    }

    // The output of a reply into the caller's buffer. The reply carries the bytes the driver
    // reported, as far as the buffer reaches; a count beyond the buffer is a size query's
    // answer. A successful reply with other bytes is a bad frame.
    NTSTATUS TakeOutput(NTSTATUS status, const TvReplyHead &head, const std::vector<BYTE> &part, void *buffer,
                        ULONG length, ULONG_PTR *information) {
        // For a buffer of 16 bytes and a reported count of 40, the part must hold 16 bytes, and
        // information becomes 40. Error replies are exempt from the comparison.
        if (part.size() != std::min<ULONGLONG>(head.Information, length) && !NT_ERROR(status))
            return Fail("reply does not match its byte count");
        // An error reply may carry more than the buffer holds, so the copy is limited again. An
        // empty part leaves the buffer alone, which may then be null.
        if (!part.empty())
            std::memcpy(buffer, part.data(), std::min<size_t>(part.size(), length));
        *information = (ULONG_PTR)head.Information;
        return status;
    }

    // Most replies are back within microseconds: watching the answer count for a short
    // while spares the sleep and wake-up of a condition wait. Any answer ends the watch.
    void AwaitAnswer(ULONG answered) const {
        auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
        while (Answers.load(std::memory_order_acquire) == answered && std::chrono::steady_clock::now() < until) {
#if defined(__x86_64__) || defined(__i386__)
            // Tells the processor that this is a spin loop, which eases the load on a sibling
            // hardware thread. Other processors spin without it.
            __builtin_ia32_pause();
#endif
        }
    }

    // Call it with Lock held, after storing the reply or setting Dead. A waiter then cannot miss
    // the wake-up between testing its condition and going to sleep.
    void Answer() {
        Answers.fetch_add(1, std::memory_order_release);
        Changed.notify_all();
    }

    // Ends the connection for all callers and returns StatusPipeBroken, so a method can return its
    // result directly. It takes Lock, so the caller must not hold it. The descriptor is only shut
    // down here; the destructor closes it after the reader has left.
    NTSTATUS Fail(const char *why) {
        std::fprintf(stderr, "tvwin32: machine connection closed: %s\n", why);
        std::lock_guard lock(Lock);
        Dead = true;
        ::shutdown(Fd, SHUT_RDWR);
        Answer();
        return StatusPipeBroken;
    }

    // Runs on the reader thread, the only place that reads the socket. Any frame error ends the
    // loop, because the start of the next frame can no longer be relied on.
    void ReadLoop() {
        TvFrameStream frames(Fd);
        for (;;) {
            TvFrame frame;
            TvFrameError error = frames.Read(TvFrameReader::Client, frame);
            if (error != TvFrameError::None) {
                bool quiet = error == TvFrameError::Closed;
                {
                    std::lock_guard lock(Lock);
                    // If Dead is already set, the reason was printed by whoever set it, and the
                    // error seen here is just the result of that shutdown.
                    quiet = quiet || Dead;
                }
                if (quiet) {
                    std::lock_guard lock(Lock);
                    Dead = true;
                    Answer();
                } else {
                    Fail(TvFrameErrorText(error));
                }
                return;
            }
            if (frame.Header.Type == TV_FRAME_EVENT) {
                TvEventFrame event;
                // Read has already checked that an event's payload is exactly as long as this
                // record.
                std::memcpy(&event, frame.Payload.data(), sizeof(event));
                EventSink sink;
                {
                    std::lock_guard lock(Lock);
                    sink = Sink;
                }
                // Called without Lock, so the sink may use SetEventSink or Broken. It must not
                // wait for a request on this transport: the reply could only be stored by this
                // very thread. Events reach the sink one by one, in the order received.
                if (sink)
                    sink(event.Thread, event.Routine, event.Argument1, event.Argument2, event.Argument3);
                continue;
            }
            std::lock_guard lock(Lock);
            auto waiting = Replies.find(frame.Header.Sequence);
            // Either nobody waits for this number or its slot is already filled. Fail cannot be
            // used here because Lock is held, so its steps are repeated.
            if (waiting == Replies.end() || waiting->second) {
                Dead = true;
                ::shutdown(Fd, SHUT_RDWR);
                Answer();
                std::fprintf(stderr, "tvwin32: machine connection closed: reply to no request\n");
                return;
            }
            waiting->second = std::move(frame);
            Answer();
        }
    }

    const int Fd;
    // Guards Replies, NextSequence, Dead, Sink and Caller once the transport is in use.
    mutable std::mutex Lock;
    // Kept apart from Lock so that a send blocked on a full socket does not stop the reader from
    // storing replies. It also keeps the frames of different callers whole.
    std::mutex WriteLock;
    std::condition_variable Changed;
    std::atomic<ULONG> Answers{0}; // replies stored (and the end), counted for AwaitAnswer
    // By sequence number. An empty optional is a request still waiting; Call removes the entry
    // when it takes the reply.
    std::map<ULONG, std::optional<TvFrame>> Replies;
    ULONG NextSequence = 1;
    bool Dead = false;
    EventSink Sink;
    CallerInfo Caller;
    std::thread Reader;
};

} // namespace

// Always returns a transport, never null. If no connection came about it is a dead one, whose
// methods report a missing object or a broken road.
std::shared_ptr<Transport> ConnectSocketTransport(const std::string &path, std::function<bool()> starter) {
    int fd = ConnectOnce(path);
    // A state folder that is no folder is the starter's to tell.
    if (fd < 0 && (errno == ENOENT || errno == ECONNREFUSED || errno == ENOTDIR) && starter && starter()) {
        // The starter may return before the machine listens, so the connect is repeated every 20
        // ms for 5 seconds, about 250 tries at most. If the starter returns false, there is no
        // waiting at all.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (fd < 0 && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            fd = ConnectOnce(path);
        }
    }
    auto transport = std::make_shared<SocketTransport>(fd);
    // A connection closed before its hello is answered is one the machine refused (it holds
    // only so many waiting connections) or dropped as it stopped.
    if (fd >= 0 && transport->Hello() == StatusPipeBroken)
        std::fprintf(stderr,
                     "tvwin32: the machine at %s closed the connection before answering: it was stopping, or "
                     "too many connections wait at once (its host.log says which)\n",
                     path.c_str());
    return transport;
}

} // namespace tvwin32
