/*
 * Inflates an in-memory zlib stream through a small pull reader: Open hands the whole input to
 * zlib, Read advances the shared z_stream, and InflateBytes drives both with a local reader. A
 * known size is allocated once and filled exactly, while an unknown one grows until a read comes
 * back short. A failure on either path, lack of memory included, leaves the output empty.
 */
#include "inflate_bytes.h"

#include <algorithm>
#include <limits>
#include <new>

namespace zendra {

namespace {

constexpr size_t kFirstChunk = 0x10000;
constexpr size_t kUnsizedLimit = 0x10000000;
// DEFLATE's densest code spends two bits on a 258-byte match, so no stream expands by more than
// 1,032 times its length; a larger request cannot be met and is answered before any allocation.
constexpr uint64_t kMaxExpansion = 1032;
constexpr uint64_t kExpansionSlack = 1024;

bool InflateOpened(TZendraInflater &inflater, std::vector<uint8_t> &output, int64_t expectedSize) {
    if (expectedSize > 0) {
        if (inflater.CannotReach(uint64_t(expectedSize)))
            return false;
        output.resize(size_t(expectedSize));
        return inflater.ReadExactly(output.data(), output.size());
    }
    size_t total = 0, chunk = kFirstChunk;
    for (;;) {
        output.resize(total + chunk);
        int64_t got = inflater.Read(output.data() + total, chunk);
        if (got < 0)
            return false;
        total += size_t(got);
        if (size_t(got) < chunk) {
            output.resize(total);
            return total > 0;
        }
        // The next chunk equals what is already held, so the buffer doubles: 64 KiB, 128 KiB, 256
        // KiB and so on.
        chunk = total;
        if (total >= kUnsizedLimit)
            return false;
    }
}

} // namespace

TZendraInflater::~TZendraInflater() {
    if (Opened)
        inflateEnd(&Stream);
}

bool TZendraInflater::Open(const uint8_t *input, size_t size) {
    if (Opened || size == 0 || size > std::numeric_limits<uInt>::max())
        return false;
    Stream.next_in = const_cast<Bytef *>(input);
    Stream.avail_in = uInt(size);
    InputSize = size;
    // Opened records that zlib's state exists, so the destructor calls inflateEnd only after a
    // successful start.
    Opened = inflateInit(&Stream) == Z_OK;
    return Opened;
}

bool TZendraInflater::CannotReach(uint64_t size) const {
    // Ten input bytes allow up to 10 * 1032 + 1024 = 11,344. Open limits InputSize to 32 bits, so
    // the product cannot overflow.
    return size > InputSize * kMaxExpansion + kExpansionSlack;
}

int64_t TZendraInflater::Read(uint8_t *output, size_t count) {
    if (!Opened)
        return -1;
    size_t produced = 0;
    while (produced < count && !Ended) {
        // zlib counts output in uInt, which can be narrower than size_t, so a huge request is
        // served in several steps.
        size_t step = std::min<size_t>(count - produced, std::numeric_limits<uInt>::max());
        Stream.next_out = output + produced;
        Stream.avail_out = uInt(step);
        int rc = inflate(&Stream, Z_NO_FLUSH);
        // Counted before rc is looked at, so the bytes that arrive together with the stream's end
        // are included.
        produced += step - Stream.avail_out;
        if (rc == Z_STREAM_END)
            Ended = true;
        else if (rc == Z_BUF_ERROR && Stream.avail_in == 0)
            Ended = true; // the input stops before the stream's end: what came stands
        else if (rc != Z_OK)
            return -1;
    }
    return int64_t(produced);
}

bool InflateBytes(const std::vector<uint8_t> &input, std::vector<uint8_t> &output, int64_t expectedSize) {
    output.clear();
    TZendraInflater inflater;
    bool ok = false;
    if (inflater.Open(input.data(), input.size())) {
        try {
            ok = InflateOpened(inflater, output, expectedSize);
        } catch (const std::bad_alloc &) {
            ok = false;
        }
    }
    // Swapping with an empty vector releases the memory, which clear() would keep.
    if (!ok)
        std::vector<uint8_t>().swap(output);
    return ok;
}

} // namespace zendra
