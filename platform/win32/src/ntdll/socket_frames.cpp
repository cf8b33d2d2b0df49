// Encoding and checking of the frames on the machine's socket.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

#include "tvwin32/socket_protocol.h"

namespace {

// Marks a length the record does not have. Zero would not do, being a valid field offset.
constexpr LONG None = -1;

// Where a request's variable parts are announced: a u16 name length and a u32 data
// length at fixed offsets of its record; the name comes first, then the data.
struct FrameLayout {
    USHORT Type;
    ULONG FixedLength;
    LONG NameLengthAt;
    LONG DataLengthAt;
};

// Replies have no row because their size depends on the request they answer; TvParseReply checks
// them instead. A new request type needs a row here, or TvCheckPayload rejects it as unknown.
constexpr FrameLayout Layouts[] = {
    {TV_FRAME_HELLO, sizeof(TvHelloRequest), None, None},
    {TV_FRAME_OPEN, sizeof(TvOpenRequest), offsetof(TvOpenRequest, NameLength), None},
    {TV_FRAME_DEVICE_CONTROL, sizeof(TvDeviceControlRequest), None, offsetof(TvDeviceControlRequest, InputLength)},
    {TV_FRAME_CLOSE, sizeof(TvHandleRequest), None, None},
    {TV_FRAME_REG_OPEN_KEY, sizeof(TvRegOpenKeyRequest), offsetof(TvRegOpenKeyRequest, NameLength), None},
    {TV_FRAME_REG_QUERY_VALUE, sizeof(TvRegQueryValueRequest), offsetof(TvRegQueryValueRequest, NameLength), None},
    {TV_FRAME_REG_SET_VALUE, sizeof(TvRegSetValueRequest), offsetof(TvRegSetValueRequest, NameLength),
     offsetof(TvRegSetValueRequest, DataLength)},
    {TV_FRAME_REG_DELETE_VALUE, sizeof(TvRegDeleteValueRequest), offsetof(TvRegDeleteValueRequest, NameLength), None},
    {TV_FRAME_START_SERVICE, sizeof(TvStartServiceRequest), offsetof(TvStartServiceRequest, NameLength), None},
    {TV_FRAME_SIMULATE_SLEEP, sizeof(TvSimulateSleepRequest), None, None},
    {TV_FRAME_QUERY_VOLUME, sizeof(TvQueryVolumeRequest), None, None},
    {TV_FRAME_OPEN_THREAD, sizeof(TvOpenThreadRequest), None, None},
    {TV_FRAME_REG_ENUM_KEY, sizeof(TvRegEnumKeyRequest), None, None},
    {TV_FRAME_REG_DELETE_KEY, sizeof(TvHandleRequest), None, None},
    {TV_FRAME_SHUTDOWN_SYSTEM, sizeof(TvShutdownSystemRequest), None, None},
    {TV_FRAME_EVENT, sizeof(TvEventFrame), None, None},
};

// Returns a pointer into the constant table, or null for a type without a row.
const FrameLayout *FindLayout(USHORT type) {
    for (const FrameLayout &layout : Layouts)
        if (layout.Type == type)
            return &layout;
    return nullptr;
}

// Copies instead of casting the pointer, as a field in a byte buffer need not be aligned for T. It
// does not check bounds: the caller must know that at + sizeof(T) bytes are there.
template <typename T> T ReadField(const BYTE *p, LONG at) {
    T value;
    std::memcpy(&value, p + at, sizeof(T));
    return value;
}

// Both lengths are in bytes, and stay 0 for a part the frame type does not have.
struct Extents {
    ULONG NameLength = 0;
    ULONG DataLength = 0;
};

// Reads inside the fixed record only, so the payload must hold at least FixedLength bytes. Both
// callers check that first.
Extents ExtentsOf(const FrameLayout &layout, const BYTE *payload) {
    Extents e;
    if (layout.NameLengthAt != None)
        e.NameLength = ReadField<USHORT>(payload, layout.NameLengthAt);
    if (layout.DataLengthAt != None)
        e.DataLength = ReadField<ULONG>(payload, layout.DataLengthAt);
    return e;
}

// What one receive asks for: enough for many small frames at once.
constexpr size_t ReceiveChunk = 64 * 1024;

} // namespace

// Returns string literals, so the result may be kept and needs no freeing.
const char *TvFrameErrorText(TvFrameError error) {
    switch (error) {
    case TvFrameError::None:
        return "no error";
    case TvFrameError::Closed:
        return "connection closed";
    case TvFrameError::ShortFrame:
        return "frame shorter than its header announces";
    case TvFrameError::BadVersion:
        return "frame of another protocol version";
    case TvFrameError::UnknownType:
        return "frame of an unknown or unexpected type";
    case TvFrameError::Oversized:
        return "frame payload over the size limit";
    case TvFrameError::BadLength:
        return "frame payload does not match its lengths";
    case TvFrameError::IoError:
        return "socket error";
    }
    // Reached only by a value that is none of the enumerators, for instance one made by a cast.
    return "unknown frame error";
}

// Judges the header alone, before any payload is awaited. The reader argument names the receiving
// side: the machine accepts requests, and a client accepts replies and events.
TvFrameError TvCheckHeader(const TvFrameHeader &header, TvFrameReader reader) {
    if (header.Version != TV_SOCKET_PROTOCOL_VERSION)
        return TvFrameError::BadVersion;
    // A range test, so each number between the two ends counts as a request here. One without a
    // layout is still refused by TvCheckPayload.
    bool fromClient = header.Type >= TV_FRAME_HELLO && header.Type <= TV_FRAME_SHUTDOWN_SYSTEM;
    bool fromMachine = header.Type == TV_FRAME_REPLY || header.Type == TV_FRAME_EVENT;
    if (reader == TvFrameReader::Machine ? !fromClient : !fromMachine)
        return TvFrameError::UnknownType;
    // Must come before the payload is read, since TvFrameStream::Fill grows its buffer to the
    // announced length.
    if (header.Length > TV_SOCKET_MAX_PAYLOAD)
        return TvFrameError::Oversized;
    // Sequence 0 belongs to events; SocketTransport skips it when numbering requests, so an event
    // cannot be mistaken for an answer.
    if (header.Type == TV_FRAME_EVENT && header.Sequence != 0)
        return TvFrameError::BadLength;
    return TvFrameError::None;
}

// The length has to match exactly, with neither missing nor surplus bytes. With a fixed part of 24
// bytes and a name of 10, only 34 passes.
TvFrameError TvCheckPayload(USHORT type, const BYTE *payload, ULONG length) {
    const FrameLayout *layout = FindLayout(type);
    if (!layout)
        return TvFrameError::UnknownType;
    // Guards the reads in ExtentsOf, which take the length fields out of the fixed record.
    if (length < layout->FixedLength)
        return TvFrameError::BadLength;
    Extents e = ExtentsOf(*layout, payload);
    // Names are UTF-16, so an odd byte count would cut a character unit in half.
    if (e.NameLength % sizeof(char16_t) != 0)
        return TvFrameError::BadLength;
    // 64-bit sum: a data length near 4 GiB must not wrap to a small total.
    ULONGLONG expected = (ULONGLONG)layout->FixedLength + e.NameLength + e.DataLength;
    if (expected != length)
        return TvFrameError::BadLength;
    return TvFrameError::None;
}

// Lays out header, fixed record, first tail and second tail without gaps. For requests with both
// tails the name has to be the first, as TvSplitRequest reads it first. The lengths are added in
// 32 bits, so callers keep their sum in range.
std::vector<BYTE> TvEncodeFrame(USHORT type, ULONG sequence, const void *fixed, ULONG fixedLength, const void *tail1,
                                ULONG tail1Length, const void *tail2, ULONG tail2Length) {
    // The announced length counts the payload only, not the header.
    TvFrameHeader header{fixedLength + tail1Length + tail2Length, type, TV_SOCKET_PROTOCOL_VERSION, sequence};
    std::vector<BYTE> frame(sizeof(header) + header.Length);
    BYTE *p = frame.data();
    std::memcpy(p, &header, sizeof(header));
    p += sizeof(header);
    for (auto [part, length] : {std::pair{fixed, fixedLength}, {tail1, tail1Length}, {tail2, tail2Length}}) {
        // An empty part may come with a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (length)
            std::memcpy(p, part, length);
        p += length;
    }
    return frame;
}

// Makes at least length unread bytes available from Start on. Received but unread bytes lie in
// [Start, End), with Start <= End <= Buffer.size(). The call may move or reallocate the buffer, so
// pointers into it are stale afterwards.
TvFrameError TvFrameStream::Fill(size_t length) {
    while (End - Start < length) {
        if (Buffer.size() - Start < length || End == Buffer.size()) {
            // Move what is left to the front, and make room for the whole frame.
            if (End > Start)
                std::memmove(Buffer.data(), Buffer.data() + Start, End - Start);
            // With a buffer of 65536, Start 65000, End 65500 and 1000 bytes wanted, only 536 fit
            // after Start. The 500 unread bytes move to the front, leaving Start 0 and End 500.
            End -= Start;
            Start = 0;
            if (Buffer.size() < std::max(length, ReceiveChunk))
                Buffer.resize(std::max(length, ReceiveChunk));
        }
        // Takes whatever has arrived, up to the free space, so one call may bring in several
        // frames; later calls to Fill then return without touching the socket.
        ssize_t n = ::recv(Fd, Buffer.data() + End, Buffer.size() - End, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // A peer that ends with requests unanswered resets the connection: it closed all the same.
        if (n < 0 && errno != ECONNRESET)
            return TvFrameError::IoError;
        // An end between two frames is an orderly close, while an end with unread bytes left means
        // a frame was cut off.
        if (n <= 0)
            return End == Start ? TvFrameError::Closed : TvFrameError::ShortFrame;
        End += (size_t)n;
    }
    return TvFrameError::None;
}

// Start moves forward only once a frame is complete. A bad header therefore stays in the buffer
// and the next Read would meet it again, so callers should stop at the first error, as
// SocketTransport::ReadLoop does.
TvFrameError TvFrameStream::Read(TvFrameReader reader, TvFrame &frame) {
    TvFrameError error = Fill(sizeof(frame.Header));
    if (error != TvFrameError::None)
        return error;
    std::memcpy(&frame.Header, Buffer.data() + Start, sizeof(frame.Header));
    error = TvCheckHeader(frame.Header, reader);
    if (error != TvFrameError::None)
        return error;
    // The header stays buffered until the payload is complete, so a cut frame is short.
    error = Fill(sizeof(frame.Header) + frame.Header.Length);
    if (error != TvFrameError::None)
        return error;
    // Taken only after the second Fill, which may have moved the bytes.
    const BYTE *payload = Buffer.data() + Start + sizeof(frame.Header);
    frame.Payload.assign(payload, payload + frame.Header.Length);
    Start += sizeof(frame.Header) + frame.Header.Length;
    // Resetting an emptied buffer costs nothing and spares Fill a later move.
    if (Start == End)
        Start = End = 0;
    // A reply can only be checked by whoever knows its request, so it passes here and TvParseReply
    // judges it.
    if (frame.Header.Type != TV_FRAME_REPLY)
        return TvCheckPayload(frame.Header.Type, frame.Payload.data(), frame.Header.Length);
    return TvFrameError::None;
}

// Loops because send may take only part of the frame. After false an unknown part may already be
// out, so the connection cannot carry another frame. Writers sharing a descriptor must take turns,
// or their frames would mix.
bool TvWriteFrame(int fd, const std::vector<BYTE> &frame) {
    size_t done = 0;
    while (done < frame.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE
        // would by default end the process.
        ssize_t n = ::send(fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += (size_t)n;
    }
    return true;
}

// Expects a frame that has passed TvCheckPayload, as the ones from Read have: name and data are
// taken by their announced lengths, without comparing them with the payload again. An unlisted
// type or a short record gives empty parts.
TvRequestParts TvSplitRequest(const TvFrame &frame) {
    TvRequestParts parts;
    const FrameLayout *layout = FindLayout(frame.Header.Type);
    if (!layout || frame.Payload.size() < layout->FixedLength)
        return parts;
    const BYTE *p = frame.Payload.data();
    Extents e = ExtentsOf(*layout, p);
    parts.Fixed.assign(p, p + layout->FixedLength);
    p += layout->FixedLength;
    parts.Name.resize(e.NameLength / sizeof(char16_t));
    std::memcpy(parts.Name.data(), p, e.NameLength);
    p += e.NameLength;
    parts.Data.assign(p, p + e.DataLength);
    return parts;
}

// minPart is the smallest reply record the caller will copy out of part. The check here is what
// lets callers use memcpy on a successful reply without looking at its size.
TvFrameError TvParseReply(const TvFrame &frame, ULONG minPart, TvReplyHead &head, std::vector<BYTE> &part) {
    if (frame.Header.Type != TV_FRAME_REPLY)
        return TvFrameError::UnknownType;
    if (frame.Payload.size() < sizeof(TvReplyHead))
        return TvFrameError::BadLength;
    std::memcpy(&head, frame.Payload.data(), sizeof(head));
    part.assign(frame.Payload.begin() + sizeof(TvReplyHead), frame.Payload.end());
    // A failed request may carry no reply part.
    if (head.Status >= 0 && part.size() < minPart)
        return TvFrameError::BadLength;
    return TvFrameError::None;
}
