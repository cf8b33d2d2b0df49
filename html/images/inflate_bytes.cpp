#include "inflate_bytes.h"

#include <zlib.h>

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

// Reads from the opened stream into output[at, at + count); the count actually produced, or -1 for
// damaged data.
int64_t ReadInto(z_stream &zs, std::vector<uint8_t> &output, size_t at, size_t count, bool &ended) {
    size_t produced = 0;
    while (produced < count && !ended) {
        size_t step = std::min<size_t>(count - produced, std::numeric_limits<uInt>::max());
        zs.next_out = output.data() + at + produced;
        zs.avail_out = uInt(step);
        int rc = inflate(&zs, Z_NO_FLUSH);
        produced += step - zs.avail_out;
        if (rc == Z_STREAM_END)
            ended = true;
        else if (rc == Z_BUF_ERROR && zs.avail_in == 0)
            ended = true; // the input stops before the stream's end: what came stands
        else if (rc != Z_OK)
            return -1;
    }
    return int64_t(produced);
}

bool InflateOpened(z_stream &zs, std::vector<uint8_t> &output, int64_t expectedSize) {
    bool ended = false;
    if (expectedSize > 0) {
        if (uint64_t(expectedSize) > uint64_t(zs.avail_in) * kMaxExpansion + kExpansionSlack)
            return false;
        output.resize(size_t(expectedSize));
        return ReadInto(zs, output, 0, output.size(), ended) == expectedSize;
    }
    size_t total = 0, chunk = kFirstChunk;
    for (;;) {
        output.resize(total + chunk);
        int64_t got = ReadInto(zs, output, total, chunk, ended);
        if (got < 0)
            return false;
        total += size_t(got);
        if (size_t(got) < chunk) {
            output.resize(total);
            return total > 0;
        }
        chunk = total;
        if (total >= kUnsizedLimit)
            return false;
    }
}

} // namespace

bool InflateBytes(const std::vector<uint8_t> &input, std::vector<uint8_t> &output, int64_t expectedSize) {
    output.clear();
    if (input.empty() || input.size() > std::numeric_limits<uInt>::max())
        return false;
    z_stream zs{};
    zs.next_in = const_cast<Bytef *>(input.data());
    zs.avail_in = uInt(input.size());
    if (inflateInit(&zs) != Z_OK)
        return false;
    bool ok = false;
    try {
        ok = InflateOpened(zs, output, expectedSize);
    } catch (const std::bad_alloc &) {
        ok = false;
    }
    inflateEnd(&zs);
    if (!ok)
        std::vector<uint8_t>().swap(output);
    return ok;
}

} // namespace zendra
