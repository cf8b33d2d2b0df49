#include "zendra_data_uri.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace zendra {
namespace {

// A folder of this run's own under the test temporary folder, removed with what it holds; so
// two runs at once never share a file. Path is empty when it could not be made.
struct RunFolder {
    std::string Path;
    RunFolder() {
        std::string pattern = testing::TempDir() + "/tv_data_uri_XXXXXX";
        if (::mkdtemp(pattern.data()))
            Path = pattern;
    }
    ~RunFolder() {
        std::error_code ignored;
        if (!Path.empty())
            std::filesystem::remove_all(Path, ignored);
    }
    RunFolder(const RunFolder &) = delete;
    RunFolder &operator=(const RunFolder &) = delete;
};

// The decoded bytes, or "<fail>" when the call fails (and then checks that no stream is left).
std::string Decode(std::string_view uri) {
    auto stream = std::make_unique<TMemoryStream>(); // replaced or cleared by the call
    if (!DecodeDataUri(uri, stream)) {
        EXPECT_EQ(stream, nullptr);
        return "<fail>";
    }
    EXPECT_NE(stream, nullptr);
    EXPECT_EQ(stream->Position(), 0u);
    return std::string(stream->Bytes().begin(), stream->Bytes().end());
}

TEST(ZendraDataUri, Table) {
    struct Case {
        const char *name;
        std::string uri, expected;
    } cases[] = {
        {"percent and plus", "data:text/plain,Hello%20World+again", "Hello World again"},
        {"bad escapes copied", "data:,%41%4a%zz", "AJ%zz"},
        {"escape cut short", "data:,a%4", "a%4"},
        {"escaped plus stays", "data:,%2B+", "+ "},
        {"NUL and high bytes", "data:,%00%FF", std::string("\0\xFF", 2)},
        {"empty base64 payload", "data:;base64,", "<fail>"},
        {"empty percent payload", "data:,", "<fail>"},
        {"base64 decodes to nothing", "data:;base64,%%%", "<fail>"},
        {"base64", "data:image/png;base64,iVBORw0KGgo=", "\x89PNG\r\n\x1A\n"},
        {"base64 broken into lines", "data:image/png;base64,iVBO\nRw0K\nGgo=\n", "\x89PNG\r\n\x1A\n"},
        {"base64 skips spaces and percent signs", "data:;base64,YW Jj%", "abc"},
        {"upper-case marker is not base64", "data:image/png;BASE64,YWJj", "YWJj"},
        {"upper-case scheme", "DATA:,x", "<fail>"},
        {"no comma", "data:text/plain", "<fail>"},
        {"too short", "data:", "<fail>"},
        {"not a data URI", "http://a/b,c", "<fail>"},
        {"charset ignored, bytes kept", "data:text/plain;charset=iso-8859-1,%E9t%E9", "\xE9t\xE9"},
        {"utf-8 kept as bytes", "data:text/plain;charset=UTF-8,%C3%A9", "\xC3\xA9"},
        {"charset before base64", "data:text/plain;charset=utf-8;base64,w6k=", "\xC3\xA9"},
        // "char" is a group, "set=" a padded one that ends the data.
        {"parameters after the marker are payload", "data:;base64,;charset=x,YQ==", "r\x16\xab\xb1\xeb"},
        {"no media type", "data:;base64,YWJj", "abc"},
        {"first comma ends the header", "data:a,b,c", "b,c"},
        {"marker anywhere", "data:text/plain,x;base64,YQ==", "a"},
        {"base64 without padding", "data:;base64,YWI", "ab"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Decode(c.uri), c.expected) << c.name;
}

std::string Hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string Base64Encode(std::string_view bytes) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t v = uint8_t(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            v |= uint8_t(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size())
            v |= uint8_t(bytes[i + 2]);
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? alphabet[v & 63] : '=';
    }
    return out;
}

// Random payloads, encoded and then sprinkled with line breaks, spaces and other bytes outside
// the alphabet (also after the padding), decoded by us and by Python's standard decoder, which
// skips the same bytes.
TEST(ZendraDataUri, Base64MatchesPythonsDecoder) {
    const char *python = "python3";
    if (std::system("python3 -c 'import base64' >/dev/null 2>&1") != 0)
        FAIL() << "python3 (with its base64 module) is needed on PATH for this comparison";

    std::mt19937 random(20240611);
    const std::string noise = std::string(" \r\n\t!*-_.~%:;,\x80\xC3\xFF", 17) + std::string(1, '\0');
    std::vector<std::string> texts;
    for (int i = 0; i < 400; ++i) {
        std::string bytes(1 + random() % (i < 300 ? 64 : 5000), '\0');
        for (char &b : bytes)
            b = char(random());
        std::string text;
        int density = i % 4; // 0: clean; else about one noise byte per 2, 4 or 8 characters
        for (char c : Base64Encode(bytes)) {
            while (density != 0 && random() % (2 << density) < 2)
                text += noise[random() % noise.size()];
            text += c;
        }
        if (density != 0) {
            if (i % 3 == 0)
                text += "\r\nQUJD"; // after complete padding or a full group
        }
        texts.push_back(text);
    }

    RunFolder folder;
    ASSERT_FALSE(folder.Path.empty());
    std::string input = folder.Path + "/in.txt", output = folder.Path + "/out.txt";
    {
        std::ofstream out(input, std::ios::binary);
        for (const std::string &t : texts)
            out << Hex(t) << '\n';
    }
    std::string command = std::string(python) +
                          " -c 'import sys,base64\n"
                          "for l in open(sys.argv[1]):\n"
                          "  print(base64.b64decode(bytes.fromhex(l.strip())).hex())' " +
                          input + " > " + output;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(output);
    std::string line;
    size_t n = 0;
    for (; std::getline(in, line) && n < texts.size(); ++n) {
        std::string ours = Decode("data:application/octet-stream;base64," + texts[n]);
        EXPECT_EQ(Hex(ours), line) << "case " << n << ": " << Hex(texts[n]);
    }
    EXPECT_EQ(n, texts.size());
}

} // namespace
} // namespace zendra
