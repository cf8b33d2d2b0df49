/*
 * Reads, seeks and writes by moving one shared Offset over the block that SetBlock describes; the
 * growable stream passes its vector to SetBlock after a write, so reads and seeks see the new
 * bytes.
 */
#include "memory_stream.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace zendra {

void TCustomMemoryStream::SetBlock(const uint8_t *data, size_t length) {
    Data = data;
    Length = length;
}

size_t TCustomMemoryStream::Read(void *buffer, size_t count) {
    if (count == 0 || Offset >= Length)
        return 0; // a zero-byte read may come with no buffer at all
    size_t n = std::min(count, Length - Offset);
    std::memcpy(buffer, Data + Offset, n);
    Offset += n;
    return n;
}

size_t TCustomMemoryStream::Write(const void *, size_t) {
    throw EStreamError("Stream write not supported");
}

uint64_t TCustomMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    uint64_t from = origin == TSeekOrigin::Beginning ? 0 : origin == TSeekOrigin::Current ? Offset : Length;
    // Negating offset + 1 keeps the lowest int64_t from overflowing. From 5, an offset of -5
    // compares 4 with 5 and is accepted, while -6 compares 5 with 5 and throws.
    if (offset < 0 ? uint64_t(-(offset + 1)) >= from : uint64_t(offset) > std::numeric_limits<size_t>::max() - from)
        throw EStreamError(offset < 0 ? "Seek before the start of the stream" : "Seek out of range");
    Offset = size_t(from + uint64_t(offset));
    return Offset;
}

size_t TMemoryStream::Write(const void *buffer, size_t count) {
    if (count == 0)
        return 0;
    if (count > std::numeric_limits<size_t>::max() - Offset)
        throw EStreamError("Write out of range");
    if (Offset + count > Storage.size())
        Storage.resize(Offset + count);
    std::memcpy(Storage.data() + Offset, buffer, count);
    Offset += count;
    // The resize may have moved the storage, so the pointer held by the base must be renewed.
    SetBlock(Storage.data(), Storage.size());
    return count;
}

} // namespace zendra
