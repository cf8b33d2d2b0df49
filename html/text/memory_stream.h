// Byte streams over memory: the stream interface, a read-only view of a block that someone else
// owns, and a growable stream that owns its bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace zendra {

// Raised for an operation a stream does not support (a write to a read-only stream, a seek on a
// forward-only one) and for a seek before the start.
class EStreamError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class TSeekOrigin { Beginning, Current, End };

class TStream {
public:
    virtual ~TStream() = default;
    // Up to count bytes; 0 at the end.
    virtual size_t Read(void *buffer, size_t count) = 0;
    virtual size_t Write(const void *buffer, size_t count) = 0;
    // The new position.
    virtual uint64_t Seek(int64_t offset, TSeekOrigin origin) = 0;

    uint64_t Position() { return Seek(0, TSeekOrigin::Current); }
    void SetPosition(uint64_t position) { Seek(int64_t(position), TSeekOrigin::Beginning); }
};

// Reads and seeks over a block without copying it; writing is not supported. The position may
// be set past the end, where reads give 0.
class TCustomMemoryStream : public TStream {
public:
    size_t Read(void *buffer, size_t count) override;
    size_t Write(const void *buffer, size_t count) override;
    uint64_t Seek(int64_t offset, TSeekOrigin origin) override;

    const uint8_t *Memory() const { return Data; }
    size_t Size() const { return Length; }

protected:
    TCustomMemoryStream() = default;
    void SetBlock(const uint8_t *data, size_t length);
    size_t Offset = 0;

private:
    const uint8_t *Data = nullptr;
    size_t Length = 0;
};

// Reads a block that its creator owns and keeps alive for the stream's lifetime; writes raise
// EStreamError.
class TReadOnlyStream : public TCustomMemoryStream {
public:
    TReadOnlyStream(const void *data, size_t size) { SetBlock(static_cast<const uint8_t *>(data), size); }
};

// Owns its bytes and grows on write; a write past the end fills the gap with zeros.
class TMemoryStream : public TCustomMemoryStream {
public:
    TMemoryStream() = default;
    TMemoryStream(const TMemoryStream &) = delete;
    TMemoryStream &operator=(const TMemoryStream &) = delete;

    size_t Write(const void *buffer, size_t count) override;
    const std::vector<uint8_t> &Bytes() const { return Storage; }

private:
    std::vector<uint8_t> Storage;
};

} // namespace zendra
