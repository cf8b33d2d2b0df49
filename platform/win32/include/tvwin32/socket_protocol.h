// Wire format between a process and the machine, on the Unix socket
// $TELLVANE_HOME/host.sock. The client (platform/win32) and the machine (platform/host)
// both include it.
//
// Every frame is a 12-byte header followed by Length payload bytes. Requests carry a
// sequence number the reply repeats; several requests may be in flight on one connection
// and replies may come in any order. Event frames (sequence 0) arrive between replies.
// All records are packed and little-endian; names are UTF-16 without terminator, their
// length given in bytes. A frame that breaks any rule below is refused whole.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "nt/types.h"

constexpr USHORT TV_SOCKET_PROTOCOL_VERSION = 2;
constexpr ULONG TV_SOCKET_MAX_PAYLOAD = 4u << 20; // a device-control buffer or registry value
constexpr const char TV_SOCKET_FILE_NAME[] = "host.sock";

enum TvFrameType : USHORT {
    // requests, client -> machine
    TV_FRAME_HELLO = 1,            // TvHelloRequest; reply TvHelloReply
    TV_FRAME_OPEN = 2,             // TvOpenRequest + name; reply u64 handle
    TV_FRAME_DEVICE_CONTROL = 3,   // TvDeviceControlRequest + input; reply = Information output bytes
    TV_FRAME_CLOSE = 4,            // TvHandleRequest (device or key); reply empty
    TV_FRAME_REG_OPEN_KEY = 5,     // TvRegOpenKeyRequest + path; reply TvRegOpenKeyReply
    TV_FRAME_REG_QUERY_VALUE = 6,  // TvRegQueryValueRequest + name; reply TvRegQueryValueReply + data
    TV_FRAME_REG_SET_VALUE = 7,    // TvRegSetValueRequest + name + data; reply empty
    TV_FRAME_REG_DELETE_VALUE = 8, // TvRegDeleteValueRequest + name; reply empty
    TV_FRAME_START_SERVICE = 9,    // TvStartServiceRequest + name; reply empty
    TV_FRAME_SIMULATE_SLEEP = 10,  // TvSimulateSleepRequest; reply empty once the machine woke
    TV_FRAME_QUERY_VOLUME = 11,    // TvQueryVolumeRequest; reply = Information bytes of the record
    TV_FRAME_OPEN_THREAD = 12,     // TvOpenThreadRequest; reply u64 handle of the thread's stand-in
    TV_FRAME_REG_ENUM_KEY = 13,    // TvRegEnumKeyRequest; reply the subkey's name (UTF-16)
    TV_FRAME_REG_DELETE_KEY = 14,  // TvHandleRequest of a key opened with DELETE; reply empty
    TV_FRAME_SHUTDOWN_SYSTEM = 15, // TvShutdownSystemRequest; reply empty, then the machine shuts down
    // machine -> client
    TV_FRAME_REPLY = 0x100, // TvReplyHead + the request's reply part
    TV_FRAME_EVENT = 0x101, // TvEventFrame
};

#define TV_ASSERT_WIRE(type, field, offset) static_assert(offsetof(type, field) == (offset), #type "." #field)

#pragma pack(push, 1)

struct TvFrameHeader {
    ULONG Length; // payload bytes after this header
    USHORT Type;
    USHORT Version;
    ULONG Sequence; // 0 for events
};
static_assert(sizeof(TvFrameHeader) == 12);
TV_ASSERT_WIRE(TvFrameHeader, Type, 4);
TV_ASSERT_WIRE(TvFrameHeader, Version, 6);
TV_ASSERT_WIRE(TvFrameHeader, Sequence, 8);

struct TvHelloRequest {
    ULONG ProcessId;
    ULONG Reserved;
};
static_assert(sizeof(TvHelloRequest) == 8);

// Who the machine takes the caller to be (from the socket's peer credentials).
struct TvHelloReply {
    ULONGLONG LogonId; // the caller's logon session (LUID as a 64-bit value)
    ULONG SessionId;
    UCHAR Administrator;
    UCHAR Reserved[3];
};
static_assert(sizeof(TvHelloReply) == 16);
TV_ASSERT_WIRE(TvHelloReply, SessionId, 8);
TV_ASSERT_WIRE(TvHelloReply, Administrator, 12);

struct TvOpenRequest {
    ULONG DesiredAccess;
    ULONG ShareAccess;
    ULONG Disposition;
    ULONG Options;
    USHORT NameLength; // NT path follows
};
static_assert(sizeof(TvOpenRequest) == 18);
TV_ASSERT_WIRE(TvOpenRequest, NameLength, 16);

struct TvDeviceControlRequest {
    ULONGLONG Handle;
    ULONG Code;
    ULONG InputLength; // input bytes follow
    ULONG OutputLength;
};
static_assert(sizeof(TvDeviceControlRequest) == 20);
TV_ASSERT_WIRE(TvDeviceControlRequest, Code, 8);
TV_ASSERT_WIRE(TvDeviceControlRequest, InputLength, 12);
TV_ASSERT_WIRE(TvDeviceControlRequest, OutputLength, 16);

struct TvHandleRequest {
    ULONGLONG Handle;
};
static_assert(sizeof(TvHandleRequest) == 8);

struct TvRegOpenKeyRequest {
    ULONGLONG Parent; // 0: Path is absolute ("\Registry\Machine\...")
    ULONG DesiredAccess;
    ULONG Options;
    UCHAR Create;
    USHORT NameLength; // path follows
};
static_assert(sizeof(TvRegOpenKeyRequest) == 19);
TV_ASSERT_WIRE(TvRegOpenKeyRequest, Create, 16);
TV_ASSERT_WIRE(TvRegOpenKeyRequest, NameLength, 17);

struct TvRegOpenKeyReply {
    ULONGLONG Key;
    ULONG Disposition;
};
static_assert(sizeof(TvRegOpenKeyReply) == 12);

struct TvRegQueryValueRequest {
    ULONGLONG Key;
    ULONG Capacity; // data bytes the caller can take
    USHORT NameLength;
};
static_assert(sizeof(TvRegQueryValueRequest) == 14);
TV_ASSERT_WIRE(TvRegQueryValueRequest, NameLength, 12);

struct TvRegQueryValueReply {
    ULONG Type;
    ULONG DataLength; // full length; min(DataLength, Capacity) bytes follow
};
static_assert(sizeof(TvRegQueryValueReply) == 8);

struct TvRegSetValueRequest {
    ULONGLONG Key;
    ULONG Type;
    ULONG DataLength; // data follows the name
    USHORT NameLength;
};
static_assert(sizeof(TvRegSetValueRequest) == 18);
TV_ASSERT_WIRE(TvRegSetValueRequest, DataLength, 12);
TV_ASSERT_WIRE(TvRegSetValueRequest, NameLength, 16);

struct TvRegDeleteValueRequest {
    ULONGLONG Key;
    USHORT NameLength;
};
static_assert(sizeof(TvRegDeleteValueRequest) == 10);

// The index-th subkey of an open key, in the registry's order.
struct TvRegEnumKeyRequest {
    ULONGLONG Key;
    ULONG Index;
};
static_assert(sizeof(TvRegEnumKeyRequest) == 12);
TV_ASSERT_WIRE(TvRegEnumKeyRequest, Index, 8);

struct TvStartServiceRequest {
    USHORT NameLength;
};
static_assert(sizeof(TvStartServiceRequest) == 2);

// The machine announces sleep on \Callback\PowerState, stays asleep for the given time
// (kernel clock) and announces the wake. Administrators only.
struct TvSimulateSleepRequest {
    ULONG SleepMilliseconds;
};
static_assert(sizeof(TvSimulateSleepRequest) == 4);

// NtShutdownSystem: the machine runs a system shutdown (clients go, drives are written out and
// unmounted, the drivers' shutdown saves run) and, for a restart, boots again from its state
// folder. Administrators only; only ShutdownReboot is served.
constexpr ULONG TV_SHUTDOWN_REBOOT = 1; // SHUTDOWN_ACTION ShutdownReboot
struct TvShutdownSystemRequest {
    ULONG Action;
};
static_assert(sizeof(TvShutdownSystemRequest) == 4);

// A file-system volume record (FileFsVolumeInformation, FileFsAttributeInformation, ...)
// of the volume an open handle is on.
struct TvQueryVolumeRequest {
    ULONGLONG Handle;
    ULONG InformationClass;
    ULONG Capacity; // record bytes the caller can take
};
static_assert(sizeof(TvQueryVolumeRequest) == 16);
TV_ASSERT_WIRE(TvQueryVolumeRequest, InformationClass, 8);
TV_ASSERT_WIRE(TvQueryVolumeRequest, Capacity, 12);

struct TvReplyHead {
    LONG Status; // NTSTATUS
    ULONG Reserved;
    ULONGLONG Information;
};
static_assert(sizeof(TvReplyHead) == 16);
TV_ASSERT_WIRE(TvReplyHead, Information, 8);

// A thread of the client handed to the kernel: the machine makes it a stand-in thread in
// the client's process and answers with a handle of it, which the client uses as the
// thread's handle; the handle's close ends the stand-in.
struct TvOpenThreadRequest {
    ULONGLONG Cookie; // names the thread in the events of its stand-in
};
static_assert(sizeof(TvOpenThreadRequest) == 8);

// A user-mode APC a driver queued to a stand-in thread: Thread is the cookie of its
// TV_FRAME_OPEN_THREAD, Routine the APC's normal routine (an address the client gave the
// driver), the arguments are the APC's (NormalContext, SystemArgument1, SystemArgument2).
struct TvEventFrame {
    ULONGLONG Thread;
    ULONGLONG Routine;
    ULONGLONG Argument1;
    ULONGLONG Argument2;
    ULONGLONG Argument3;
};
static_assert(sizeof(TvEventFrame) == 40);

#pragma pack(pop)

// --- encoding and checking ---

enum class TvFrameError {
    None,
    Closed,      // the peer closed the connection between frames
    ShortFrame,  // the connection ended inside a frame
    BadVersion,  // header version is not TV_SOCKET_PROTOCOL_VERSION
    UnknownType, // type unknown, or not one this side accepts
    Oversized,   // payload longer than TV_SOCKET_MAX_PAYLOAD
    BadLength,   // payload does not match what its fields announce
    IoError,     // the socket failed
};

// A short sentence for logs and test failures ("frame shorter than its header" ...).
const char *TvFrameErrorText(TvFrameError error);

struct TvFrame {
    TvFrameHeader Header{};
    std::vector<BYTE> Payload;
};

// Which frames a side accepts: the machine reads requests, a client reads replies and events.
enum class TvFrameReader { Machine, Client };

// Checks a header before its payload is read (version, type for this reader, size).
TvFrameError TvCheckHeader(const TvFrameHeader &header, TvFrameReader reader);
// Checks a whole request or event payload: the fixed part is there and the variable parts
// fill exactly what is left. Replies are checked by TvParseReply.
TvFrameError TvCheckPayload(USHORT type, const BYTE *payload, ULONG length);

// Builds a frame from its fixed record and up to two trailing byte runs.
std::vector<BYTE> TvEncodeFrame(USHORT type, ULONG sequence, const void *fixed, ULONG fixedLength,
                                const void *tail1 = nullptr, ULONG tail1Length = 0, const void *tail2 = nullptr,
                                ULONG tail2Length = 0);
inline std::vector<BYTE> TvEncodeName(const std::u16string &name) {
    const BYTE *p = reinterpret_cast<const BYTE *>(name.data());
    return std::vector<BYTE>(p, p + name.size() * sizeof(char16_t));
}

// The frames arriving on one stream socket, read through a buffer of its own: a frame the
// socket holds whole costs one system call, however its header and payload arrived.
class TvFrameStream {
public:
    explicit TvFrameStream(int fd) : Fd(fd) {}
    // Reads one frame and checks its header and (for requests and events) its payload.
    // Returns TvFrameError::None with the frame filled.
    TvFrameError Read(TvFrameReader reader, TvFrame &frame);
    // Bytes received and not yet taken as a frame.
    bool Buffered() const { return End > Start; }

private:
    // Until length bytes are buffered; Closed when the stream ends with nothing buffered.
    TvFrameError Fill(size_t length);

    int Fd;
    std::vector<BYTE> Buffer;
    size_t Start = 0; // first unread byte
    size_t End = 0;   // one past the last received byte
};
// Writes all of a frame; false when the socket failed.
bool TvWriteFrame(int fd, const std::vector<BYTE> &frame);

// A request split into its fixed record, its name and its trailing data (input bytes or
// value data). Only valid after TvCheckPayload accepted the payload.
struct TvRequestParts {
    std::vector<BYTE> Fixed;
    std::u16string Name;
    std::vector<BYTE> Data;
};
TvRequestParts TvSplitRequest(const TvFrame &frame);

// A reply: its head and the reply part. BadLength when the payload is shorter than the
// head or the part is shorter than minPart.
TvFrameError TvParseReply(const TvFrame &frame, ULONG minPart, TvReplyHead &head, std::vector<BYTE> &part);
