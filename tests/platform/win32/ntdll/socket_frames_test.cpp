// Frames on the machine's socket: bad ones are refused whole, with a clear reason.
#include <chrono>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "nt/status.h"
#include "tvwin32/socket_protocol.h"

namespace {

// Builds a well-formed open frame with sequence 7, which many rows below then damage in one place.
// The last request field is the name's size in bytes, not characters: u"ab" gives 4. The name
// bytes follow the fixed part directly.
std::vector<BYTE> OpenFrame(const std::u16string &name) {
    std::vector<BYTE> bytes = TvEncodeName(name);
    TvOpenRequest request{0xC0000000, 3, 1, 0x60, (USHORT)bytes.size()};
    return TvEncodeFrame(TV_FRAME_OPEN, 7, &request, sizeof(request), bytes.data(), (ULONG)bytes.size());
}

// Overwrites sizeof(T) bytes at a byte offset; at + sizeof(T) must lie within the frame. Callers
// spell out T because it sets the width: TV_SOCKET_PROTOCOL_VERSION + 1 left to deduction would
// write four bytes and spill past the two-byte version field.
template <typename T> void Poke(std::vector<BYTE> &frame, size_t at, T value) {
    std::memcpy(frame.data() + at, &value, sizeof(T));
}

// A request field lies at H plus its offset in the request struct; the header's own length, type
// and version sit at 0, 4 and 6.
constexpr size_t H = sizeof(TvFrameHeader);

// One row: the bytes to send, the side that reads them and the verdict expected. Reader matters
// because the same bytes can be right for the machine and wrong for a client.
struct FrameCase {
    const char *Name;
    std::function<std::vector<BYTE>()> Build;
    TvFrameReader Reader;
    TvFrameError Expected;
};

const FrameCase kFrameCases[] = {
    {"good open", [] { return OpenFrame(u"\\??\\TellvaneVolume"); }, TvFrameReader::Machine, TvFrameError::None},
    {"good volume query",
     [] {
         TvQueryVolumeRequest request{0x80000004, 5, 512};
         return TvEncodeFrame(TV_FRAME_QUERY_VOLUME, 3, &request, sizeof(request));
     },
     TvFrameReader::Machine, TvFrameError::None},
    {"volume query with trailing bytes",
     [] {
         TvQueryVolumeRequest request{0x80000004, 5, 512};
         BYTE extra = 0;
         // This request has neither name nor data, so its payload must be exactly the fixed part;
         // a single byte more is BadLength.
         return TvEncodeFrame(TV_FRAME_QUERY_VOLUME, 3, &request, sizeof(request), &extra, 1);
     },
     TvFrameReader::Machine, TvFrameError::BadLength},
    {"nothing at all", [] { return std::vector<BYTE>{}; }, TvFrameReader::Machine, TvFrameError::Closed},
    {"half a header",
     [] {
         // Some bytes and then the end is ShortFrame, while the end before any byte, as in the row
         // above, is Closed.
         return std::vector<BYTE>{1, 2, 3};
     },
     TvFrameReader::Machine, TvFrameError::ShortFrame},
    {"payload cut short",
     [] {
         auto f = OpenFrame(u"\\??\\X");
         // The header still promises the full length, so the stream ends one byte before the
         // payload does.
         f.resize(f.size() - 1);
         return f;
     },
     TvFrameReader::Machine, TvFrameError::ShortFrame},
    {"oversized",
     [] {
         auto f = OpenFrame(u"x");
         // Few bytes really follow this header. The reader has to refuse on the announced length
         // alone, since waiting for the payload would end in ShortFrame instead.
         Poke<ULONG>(f, 0, TV_SOCKET_MAX_PAYLOAD + 1);
         return f;
     },
     TvFrameReader::Machine, TvFrameError::Oversized},
    {"other version",
     [] {
         auto f = OpenFrame(u"x");
         Poke<USHORT>(f, 6, TV_SOCKET_PROTOCOL_VERSION + 1);
         return f;
     },
     TvFrameReader::Machine, TvFrameError::BadVersion},
    {"unknown type",
     [] {
         auto f = OpenFrame(u"x");
         Poke<USHORT>(f, 4, 0x55);
         return f;
     },
     TvFrameReader::Machine, TvFrameError::UnknownType},
    {"request sent to a client", [] { return OpenFrame(u"x"); }, TvFrameReader::Client, TvFrameError::UnknownType},
    {"reply sent to the machine",
     [] {
         // The mirror of the row above: a reply is a known type, but not one the machine accepts.
         TvReplyHead head{};
         return TvEncodeFrame(TV_FRAME_REPLY, 1, &head, sizeof(head));
     },
     TvFrameReader::Machine, TvFrameError::UnknownType},
    {"odd name length",
     [] {
         auto f = OpenFrame(u"ab");
         // The name takes 4 bytes, so 3 would fit in the payload; it is refused because two-byte
         // characters cannot fill an odd length.
         Poke<USHORT>(f, H + offsetof(TvOpenRequest, NameLength), 3);
         return f;
     },
     TvFrameReader::Machine, TvFrameError::BadLength},
    {"name longer than the payload",
     [] {
         auto f = OpenFrame(u"ab");
         // Claims 6 name bytes where only 4 follow the fixed part.
         Poke<USHORT>(f, H + offsetof(TvOpenRequest, NameLength), 6);
         return f;
     },
     TvFrameReader::Machine, TvFrameError::BadLength},
    {"fixed part missing",
     [] {
         ULONGLONG handle = 1;
         return TvEncodeFrame(TV_FRAME_DEVICE_CONTROL, 1, &handle, sizeof(handle));
     },
     TvFrameReader::Machine, TvFrameError::BadLength},
    {"input length that would wrap",
     [] {
         // The length check must not add in 32 bits: 0xFFFFFFF0 + 16 is already 0 there, and the
         // huge input would pass for one that fits.
         TvDeviceControlRequest request{1, 0x222020, 0xFFFFFFF0u, 0};
         return TvEncodeFrame(TV_FRAME_DEVICE_CONTROL, 1, &request, sizeof(request));
     },
     TvFrameReader::Machine, TvFrameError::BadLength},
    {"event with a sequence",
     [] {
         // An event answers no request, so its sequence has to be 0. The payload is whole here;
         // the 5 alone earns the refusal, which is also reported as BadLength.
         TvEventFrame event{1, 2, 3, 0};
         return TvEncodeFrame(TV_FRAME_EVENT, 5, &event, sizeof(event));
     },
     TvFrameReader::Client, TvFrameError::BadLength},
    {"thread handed over without its cookie",
     [] {
         // Four bytes are fewer than the fixed part of an open-thread request needs.
         ULONG cookie = 1;
         return TvEncodeFrame(TV_FRAME_OPEN_THREAD, 1, &cookie, sizeof(cookie));
     },
     TvFrameReader::Machine, TvFrameError::BadLength},
    {"event cut short",
     [] {
         // Sequence 0 is right for an event, which leaves the short payload as the one thing
         // wrong.
         ULONGLONG thread = 1;
         return TvEncodeFrame(TV_FRAME_EVENT, 0, &thread, sizeof(thread));
     },
     TvFrameReader::Client, TvFrameError::BadLength},
};

// Sends each row through a fresh socket pair, so bytes left over from a refused frame cannot reach
// the next row. Writing, then shutting down the sending side, before reading lets one thread do
// both: a cut frame meets the end of the stream instead of blocking the reader.
TEST(SocketFrames, ReaderRefusesBadFrames) {
    for (const FrameCase &c : kFrameCases) {
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        std::vector<BYTE> bytes = c.Build();
        ASSERT_EQ(::write(pair[0], bytes.data(), bytes.size()), (ssize_t)bytes.size()) << c.Name;
        ::shutdown(pair[0], SHUT_WR);
        TvFrame frame;
        TvFrameStream frames(pair[1]);
        TvFrameError error = frames.Read(c.Reader, frame);
        EXPECT_EQ(error, c.Expected) << c.Name << ": got \"" << TvFrameErrorText(error) << "\"";
        ::close(pair[0]);
        ::close(pair[1]);
    }
}

// Frames arrive as the socket delivers them: two in one piece, one split anywhere.
TEST(SocketFrames, StreamFindsFramesWhateverThePieces) {
    // One stream object reads all three frames, because bytes that arrive beyond the first frame
    // have to be kept for the next Read.
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    std::vector<BYTE> first = OpenFrame(u"\\??\\A"), second = OpenFrame(u"\\??\\Second");
    std::vector<BYTE> both = first;
    both.insert(both.end(), second.begin(), second.end());
    ASSERT_EQ(::write(pair[0], both.data(), both.size()), (ssize_t)both.size());
    TvFrameStream frames(pair[1]);
    TvFrame frame;
    ASSERT_EQ(frames.Read(TvFrameReader::Machine, frame), TvFrameError::None);
    EXPECT_EQ(frame.Payload.size(), first.size() - H);
    ASSERT_EQ(frames.Read(TvFrameReader::Machine, frame), TvFrameError::None);
    EXPECT_EQ(frame.Payload.size(), second.size() - H);
    // Sends the second frame again one byte at a time, with pauses, so that Read has to gather the
    // header as well as the payload from many pieces. It needs its own thread because Read blocks
    // meanwhile.
    std::thread writer([&] {
        for (BYTE b : second) {
            ASSERT_EQ(::write(pair[0], &b, 1), 1);
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        ::shutdown(pair[0], SHUT_WR);
    });
    ASSERT_EQ(frames.Read(TvFrameReader::Machine, frame), TvFrameError::None);
    // The last four bytes are the "nd" of "Second"; they match only if the pieces were joined in
    // order to the very end.
    EXPECT_EQ(std::vector<BYTE>(frame.Payload.end() - 4, frame.Payload.end()),
              std::vector<BYTE>(second.end() - 4, second.end()));
    writer.join();
    // The join comes first, so the shutdown has happened and the stream ends exactly between two
    // frames: Closed, not ShortFrame.
    EXPECT_EQ(frames.Read(TvFrameReader::Machine, frame), TvFrameError::Closed);
    ::close(pair[0]);
    ::close(pair[1]);
}

// Sets up the frame by hand, without a socket. The payload is the fixed part, then the name, then
// the data with no gaps, so the split relies on the two lengths in the request: 8 bytes for
// u"Size" and 3 for the data.
TEST(SocketFrames, RequestSplitsIntoItsParts) {
    std::u16string name = u"Size";
    std::vector<BYTE> nameBytes = TvEncodeName(name);
    const BYTE data[] = {1, 2, 3};
    TvRegSetValueRequest request{0x10, 4, sizeof(data), (USHORT)nameBytes.size()};
    std::vector<BYTE> bytes = TvEncodeFrame(TV_FRAME_REG_SET_VALUE, 3, &request, sizeof(request), nameBytes.data(),
                                            (ULONG)nameBytes.size(), data, sizeof(data));
    TvFrame frame;
    std::memcpy(&frame.Header, bytes.data(), H);
    frame.Payload.assign(bytes.begin() + H, bytes.end());
    ASSERT_EQ(TvCheckPayload(frame.Header.Type, frame.Payload.data(), frame.Header.Length), TvFrameError::None);
    TvRequestParts parts = TvSplitRequest(frame);
    EXPECT_EQ(parts.Fixed.size(), sizeof(request));
    EXPECT_EQ(parts.Name, name);
    EXPECT_EQ(parts.Data, std::vector<BYTE>(data, data + 3));
}

// The second argument of TvParseReply is the size of the part a successful reply must bring. Four
// bytes are refused even with 0 expected, because they cannot hold a TvReplyHead.
TEST(SocketFrames, ShortReplyIsRefused) {
    TvFrame frame;
    frame.Header = {4, TV_FRAME_REPLY, TV_SOCKET_PROTOCOL_VERSION, 1};
    frame.Payload = {0, 0, 0, 0};
    TvReplyHead head;
    std::vector<BYTE> part;
    EXPECT_EQ(TvParseReply(frame, 0, head, part), TvFrameError::BadLength);
    TvReplyHead ok{0, 0, 0};
    frame.Payload.assign((BYTE *)&ok, (BYTE *)&ok + sizeof(ok));
    EXPECT_EQ(TvParseReply(frame, 8, head, part), TvFrameError::BadLength); // success without its part
    ok.Status = STATUS_ACCESS_DENIED;
    frame.Payload.assign((BYTE *)&ok, (BYTE *)&ok + sizeof(ok));
    EXPECT_EQ(TvParseReply(frame, 8, head, part), TvFrameError::None); // a failure carries none
}

} // namespace
