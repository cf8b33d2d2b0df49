/*
 * Writes a PNG as chunks handed to a caller's sink, holding a few rows and one chunk of compressed
 * data in memory. Start sends the signature and header, AddRows converts, filters and deflates
 * rows, and Finish ends the stream and the file; they must run in that order. They share one
 * TState, which remembers the first failure and stops later output. ChoosePngLayout runs
 * beforehand over the whole picture, because the header names the colour layout before any row.
 */
#include "png_writer.h"

#include <zlib.h>

#include <array>
#include <cstring>
#include <optional>
#include <vector>

namespace zendra {

namespace {

// Deflate's fastest level: filtered page rows are mostly zeros, which it matches at once.
constexpr int kCompressionLevel = 1;
constexpr int kCompressionStrategy = Z_DEFAULT_STRATEGY;
constexpr size_t kChunkBytes = size_t(1) << 18; // the data of one IDAT chunk
constexpr uint8_t kFilterUp = 2;

// Straight colour from premultiplied: alpha 0 and 255 keep the bytes as they are.
uint8_t Unpremultiply(uint8_t c, uint8_t a) {
    if (a == 0 || a == 255)
        return c;
    // Rounded to the nearest: c = 64 at a = 128 gives (16320 + 64) / 128 = 128. A colour above its
    // alpha, such as 200 at 100, comes to 510 and is held at 255.
    unsigned v = (unsigned(c) * 255 + a / 2) / a;
    return uint8_t(v > 255 ? 255 : v);
}

using TRgba = std::array<uint8_t, 4>;

TRgba StraightPixel(const uint8_t *px) {
    return {Unpremultiply(px[2], px[3]), Unpremultiply(px[1], px[3]), Unpremultiply(px[0], px[3]), px[3]};
}

void PutBe32(uint8_t *out, uint32_t value) {
    out[0] = uint8_t(value >> 24);
    out[1] = uint8_t(value >> 16);
    out[2] = uint8_t(value >> 8);
    out[3] = uint8_t(value);
}

} // namespace

struct TZendraPngWriter::TState {
    TSink Sink;
    // Zeroed, so that zlib uses its own allocators. Between calls avail_out is the free space left
    // in Chunk.
    z_stream Zip{};
    bool ZipOpen = false, Failed = false;
    int32_t Width = 0, Height = 0, RowsDone = 0, Channels = 3;
    // Previous holds the samples of the row above and LastSource the canvas bytes they came from;
    // Filtered is one byte longer than Row, for the filter type.
    std::vector<uint8_t> Row, Previous, Filtered, Chunk, LastSource;

    bool Emit(const char *type, const uint8_t *data, size_t size) {
        uint8_t head[8];
        PutBe32(head, uint32_t(size));
        std::memcpy(head + 4, type, 4);
        uLong crc = crc32(0, head + 4, 4);
        // The CRC covers type and data but not the length. IEND has no data, and zlib answers a
        // null buffer with its starting value, which would lose the type's CRC.
        if (size)
            crc = crc32_z(crc, data, size);
        uint8_t tail[4];
        PutBe32(tail, uint32_t(crc));
        if (Failed || !Sink(head, 8) || (size && !Sink(data, size)) || !Sink(tail, 4))
            Failed = true;
        return !Failed;
    }

    // Compresses the bytes (or ends the stream), sending each full chunk on.
    bool Deflate(const uint8_t *data, size_t size, int flush) {
        Zip.next_in = const_cast<Bytef *>(data);
        Zip.avail_in = uInt(size);
        for (;;) {
            Zip.next_out = Chunk.data() + (kChunkBytes - Zip.avail_out);
            const int result = deflate(&Zip, flush);
            // Z_BUF_ERROR only means there was nothing left to do, as when a chunk filled just as
            // the input ran out, so it is no failure.
            if (result == Z_STREAM_ERROR)
                return Failed = true, false;
            if (Zip.avail_out == 0) {
                if (!Emit("IDAT", Chunk.data(), kChunkBytes))
                    return false;
                Zip.avail_out = uInt(kChunkBytes);
                continue;
            }
            if (flush == Z_FINISH ? result == Z_STREAM_END : Zip.avail_in == 0)
                return true;
        }
    }

    // One row of premultiplied pixels as filtered big-endian 16-bit samples. A row like the one
    // before it (most rows of a page's margins and blank lines) filters to zeros without being
    // converted again.
    bool AddRow(const uint8_t *bits) {
        const size_t sourceBytes = size_t(Width) * 4;
        if (RowsDone > 0 && std::memcmp(bits, LastSource.data(), sourceBytes) == 0) {
            std::memset(Filtered.data() + 1, 0, Filtered.size() - 1);
        } else {
            std::memcpy(LastSource.data(), bits, sourceBytes);
            if (Channels == 3)
                ExpandRow<3>(bits);
            else
                ExpandRow<4>(bits);
            uint8_t *filtered = Filtered.data() + 1;
            const uint8_t *row = Row.data(), *previous = Previous.data();
            // Differences wrap modulo 256, as the PNG filter asks: 3 below 5 is stored as 254.
            // Above the first row stands the zeroed Previous, so that row is stored as itself.
            for (size_t i = 0; i < Row.size(); ++i)
                filtered[i] = uint8_t(row[i] - previous[i]);
            Row.swap(Previous);
        }
        Filtered[0] = kFilterUp;
        ++RowsDone;
        return Deflate(Filtered.data(), Filtered.size(), Z_NO_FLUSH);
    }

    // Row := the pixels as straight 16-bit samples, v * 257 being the same byte twice.
    template <int32_t N> void ExpandRow(const uint8_t *bits) {
        uint8_t *out = Row.data();
        for (int32_t x = 0; x < Width; ++x, bits += 4, out += 2 * N) {
            // Three channels drop the alpha. A fully transparent pixel keeps its colour bytes in
            // StraightPixel, so it still equals the key that ChoosePngLayout took from it.
            const TRgba c = bits[3] == 255 ? TRgba{bits[2], bits[1], bits[0], 255} : StraightPixel(bits);
            for (int32_t k = 0; k < N; ++k)
                out[2 * k] = out[2 * k + 1] = c[size_t(k)];
        }
    }
};

TZendraPngWriter::TZendraPngWriter(TSink sink) : State(std::make_unique<TState>()) {
    State->Sink = std::move(sink);
}

TZendraPngWriter::~TZendraPngWriter() {
    if (State->ZipOpen)
        deflateEnd(&State->Zip);
}

bool TZendraPngWriter::Start(int32_t width, int32_t height, const TZendraPngLayout &layout) {
    TState &s = *State;
    // A row takes at most 8 bytes a pixel and a filter byte; the bound keeps that sum within
    // size_t.
    if (s.ZipOpen || width <= 0 || height <= 0 || size_t(width) > (SIZE_MAX - 1) / 8)
        return false;
    if (deflateInit2(&s.Zip, kCompressionLevel, Z_DEFLATED, 15, 9, kCompressionStrategy) != Z_OK)
        return false;
    // Set at once, so that the destructor frees zlib's state whichever later step fails.
    s.ZipOpen = true;
    s.Width = width;
    s.Height = height;
    s.Channels = layout.Alpha ? 4 : 3;
    const size_t rowBytes = size_t(width) * size_t(s.Channels) * 2;
    s.Row.assign(rowBytes, 0);
    s.Previous.assign(rowBytes, 0);
    s.Filtered.assign(rowBytes + 1, 0);
    s.LastSource.assign(size_t(width) * 4, 0);
    s.Chunk.resize(kChunkBytes);
    s.Zip.avail_out = uInt(kChunkBytes);
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (!s.Sink(signature, 8))
        return s.Failed = true, false;
    uint8_t header[13] = {};
    PutBe32(header, uint32_t(width));
    PutBe32(header + 4, uint32_t(height));
    header[8] = 16;
    header[9] = layout.Alpha ? 6 : 2; // RGBA or RGB; compression, filter method and interlace 0
    if (!s.Emit("IHDR", header, sizeof header))
        return false;
    // PNG wants tRNS before the first IDAT and forbids it with an alpha channel. The key is
    // widened just as ExpandRow widens samples, so that the two compare equal.
    if (layout.HasKey && !layout.Alpha) {
        uint8_t key[6];
        for (int k = 0; k < 3; ++k)
            key[2 * k] = key[2 * k + 1] = layout.Key[k];
        return s.Emit("tRNS", key, sizeof key);
    }
    return true;
}

bool TZendraPngWriter::AddRows(const uint8_t *bits, int32_t stride, int32_t rows) {
    TState &s = *State;
    if (!s.ZipOpen || s.Failed || rows < 0 || rows > s.Height - s.RowsDone)
        return false;
    for (int32_t y = 0; y < rows; ++y)
        if (!s.AddRow(bits + size_t(y) * size_t(stride)))
            return false;
    return true;
}

bool TZendraPngWriter::Finish() {
    TState &s = *State;
    if (!s.ZipOpen || s.Failed || s.RowsDone != s.Height || !s.Deflate(nullptr, 0, Z_FINISH))
        return false;
    // What is left in Chunk after the last full one: of 300000 compressed bytes, Deflate has sent
    // 262144 and 37856 remain.
    const size_t pending = kChunkBytes - s.Zip.avail_out;
    deflateEnd(&s.Zip);
    s.ZipOpen = false;
    return (pending == 0 || s.Emit("IDAT", s.Chunk.data(), pending)) && s.Emit("IEND", nullptr, 0);
}

TZendraPngLayout ChoosePngLayout(const uint8_t *bits, int32_t width, int32_t height, int32_t stride) {
    auto pixel = [&](int32_t x, int32_t y) { return bits + size_t(y) * size_t(stride) + size_t(x) * 4; };
    std::optional<TRgba> key;
    bool keyUsable = true, transparent = false;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t *px = pixel(x, y);
            if (px[3] == 255)
                continue;
            const TRgba c = StraightPixel(px);
            transparent = true;
            // One key can stand for one colour only, so a partly transparent pixel or a second
            // transparent colour rules it out.
            if (c[3] != 0 || (key && *key != c))
                keyUsable = false;
            key = c;
        }
    TZendraPngLayout layout;
    if (!transparent)
        return layout;
    // The key must not also name an opaque pixel.
    for (int32_t y = 0; y < height && keyUsable; ++y)
        for (int32_t x = 0; x < width && keyUsable; ++x) {
            const uint8_t *px = pixel(x, y);
            // Opaque black beside transparent black (all bytes 0) shares the key 0, 0, 0 and would
            // vanish with it, so such a picture becomes RGBA.
            keyUsable = !(px[3] == 255 && px[2] == (*key)[0] && px[1] == (*key)[1] && px[0] == (*key)[2]);
        }
    if (keyUsable) {
        layout.HasKey = true;
        std::memcpy(layout.Key, key->data(), 3);
    } else {
        layout.Alpha = true;
    }
    return layout;
}

} // namespace zendra
