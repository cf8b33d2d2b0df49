// SHA-512 against the published FIPS 180-2 vectors and against sha512sum. Both print the
// digest big-endian; ours holds each 64-bit word little-endian, so every 8-byte group of
// the printed form is reversed before comparing.
#include "sha512.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Writes two lowercase digits per byte, high half first, which is the form sha512sum prints.
std::string Hex(const UCHAR *p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// The printed (big-endian) digest in our word order.
std::string ToWordOrder(const std::string &printed) {
    std::string s;
    // Byte b of a word starts at word * 16 + b * 2 in the text, and b runs from 7 down to 0, so
    // ddaf35a193617aba becomes ba7a6193a135afdd. The words themselves keep their order. The text
    // needs at least 128 digits.
    for (size_t word = 0; word < 8; ++word) {
        for (int b = 7; b >= 0; --b) {
            s += printed.substr(word * 16 + b * 2, 2);
        }
    }
    return s;
}

// Hashes in one call and returns hex in our word order, ready to compare with ToWordOrder. The
// status check is EXPECT, as ASSERT cannot be used in a function that returns a value.
std::string Digest(const std::string &message) {
    UCHAR digest[PX_SHA512_DIGEST_BYTES];
    EXPECT_EQ(PxSha512(message.data(), message.size(), digest), STATUS_SUCCESS);
    return Hex(digest, sizeof(digest));
}

struct Vector {
    const char *name;
    std::string message;
    const char *printed;
};

TEST(PxSha512, PublishedVectors) {
    // 448 bits are 56 bytes and fit one block with padding; 896 bits are 112 bytes and spill into
    // a second. The million bytes make 7812 full blocks with 64 bytes left over.
    const Vector vectors[] = {
        {"abc", "abc",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
         "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
        {"empty", "",
         "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
         "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
        {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c335"
         "96fd15c13b1b07f9aa1d3bea57789ca031ad85c7a71dd70354ec631238ca3445"},
        {"896 bits",
         "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmno"
         "ijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
         "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
        {"million a", std::string(1000000, 'a'),
         "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973eb"
         "de0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
    };
    for (const Vector &v : vectors) {
        EXPECT_EQ(Digest(v.message), ToWordOrder(v.printed)) << v.name;
    }
}

TEST(PxSha512, WordOrderOfAbcIsLittleEndian) {
    // H0 of "abc" is 0xddaf35a193617aba: its low byte comes first.
    UCHAR digest[PX_SHA512_DIGEST_BYTES];
    // Looks at the raw bytes, so the result does not depend on ToWordOrder being right.
    ASSERT_EQ(PxSha512("abc", 3, digest), STATUS_SUCCESS);
    EXPECT_EQ(digest[0], 0xba);
    EXPECT_EQ(digest[7], 0xdd);
}

TEST(PxSha512, NullArguments) {
    UCHAR digest[PX_SHA512_DIGEST_BYTES];
    // A null message is refused when its length is not zero. With length 0 no pointer is needed,
    // and the digest must be that of the empty string.
    EXPECT_EQ(PxSha512(nullptr, 1, digest), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(PxSha512("abc", 3, nullptr), STATUS_INVALID_PARAMETER);
    ASSERT_EQ(PxSha512(nullptr, 0, digest), STATUS_SUCCESS);
    EXPECT_EQ(Hex(digest, sizeof(digest)), Digest(""));
}

// 111 bytes leave room for the padding byte and the length in one block; 112 do not.
// The padded blocks are built by hand and compressed one by one.
TEST(PxSha512, PaddingBlockBoundary) {
    struct Case {
        size_t length;
        size_t blocks;
    };
    // The number of blocks is length + 1 + 16 rounded up to whole blocks of 128: 239 + 17 = 256
    // fits in two, 240 + 17 = 257 takes three.
    const Case cases[] = {{0, 1}, {111, 1}, {112, 2}, {127, 2}, {128, 2}, {239, 2}, {240, 3}};
    for (const Case &c : cases) {
        // The zero fill supplies the gap after the 0x80 byte and the upper half of the 16-byte
        // length field.
        std::vector<UCHAR> padded(c.blocks * PX_SHA512_BLOCK_BYTES, 0);
        for (size_t i = 0; i < c.length; ++i) {
            padded[i] = 'x';
        }
        padded[c.length] = 0x80;
        ULONG64 bits = 8 * c.length;
        // Writes the bit count big-endian, from the last byte backwards. For 240 bytes it is 1920
        // = 0x780, so the last byte is 0x80 and the one before it 0x07.
        for (int i = 0; i < 8; ++i) {
            padded[padded.size() - 1 - i] = static_cast<UCHAR>(bits >> (8 * i));
        }
        PX_SHA512_CONTEXT context;
        PxSha512Init(&context);
        // Uses neither PxSha512Update nor PxSha512Final, so the padding under test has no part in
        // the expected value.
        for (size_t b = 0; b < c.blocks; ++b) {
            PxSha512Block(padded.data() + b * PX_SHA512_BLOCK_BYTES, &context);
        }
        UCHAR byHand[PX_SHA512_DIGEST_BYTES];
        for (int w = 0; w < 8; ++w) {
            for (int i = 0; i < 8; ++i) {
                // Low byte of each word first, the order the finished digest has.
                byHand[8 * w + i] = static_cast<UCHAR>(context.State[w] >> (8 * i));
            }
        }
        EXPECT_EQ(Hex(byHand, sizeof(byHand)), Digest(std::string(c.length, 'x'))) << c.length;
    }
}

// Feeding a message in pieces gives the digest of the whole.
TEST(PxSha512, PiecewiseUpdateMatchesOneShot) {
    std::mt19937 rng(7);
    std::string message(1000, '\0');
    for (char &ch : message) {
        ch = static_cast<char>(rng());
    }
    // Sizes just below, at and above the 128-byte block make the context carry partial blocks
    // between calls. The last piece can be short: with 7 it is 1000 - 142 * 7 = 6 bytes, which
    // std::min takes care of.
    const size_t pieces[] = {1, 7, 127, 128, 129, 500};
    for (size_t piece : pieces) {
        PX_SHA512_CONTEXT context;
        PxSha512Init(&context);
        for (size_t at = 0; at < message.size(); at += piece) {
            size_t n = std::min(piece, message.size() - at);
            PxSha512Update(&context, message.data() + at, n);
        }
        UCHAR digest[PX_SHA512_DIGEST_BYTES];
        PxSha512Final(&context, digest);
        EXPECT_EQ(Hex(digest, sizeof(digest)), Digest(message)) << piece;
    }
}

// Random inputs of many lengths, each checked against the system's sha512sum.
TEST(PxSha512, MatchesSha512sum) {
    ASSERT_EQ(std::system("command -v sha512sum >/dev/null 2>&1"), 0) << "sha512sum (coreutils) is not on PATH";

    std::vector<size_t> lengths = {0,   1,   2,   3,   55,  56,  63,   64,   65,   111,  112,   113,   119,    120,
                                   127, 128, 129, 255, 256, 257, 1023, 1024, 4095, 4096, 65535, 65536, 1 << 20};
    // One generator with a fixed seed supplies the extra lengths and then the contents, so a
    // failing length comes up again on the next run.
    std::mt19937_64 rng(20240601);
    for (int i = 0; i < 40; ++i) {
        lengths.push_back(rng() % 3000);
    }

    // mkdtemp replaces the X's in place, so this has to be a writable array.
    char dirTemplate[] = "/tmp/px_sha512_XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    std::filesystem::path dir(dirTemplate);

    std::vector<std::string> expected;
    std::string command = "sha512sum";
    for (size_t i = 0; i < lengths.size(); ++i) {
        std::string data(lengths[i], '\0');
        for (char &ch : data) {
            ch = static_cast<char>(rng());
        }
        std::filesystem::path file = dir / std::to_string(i).insert(0, 1, 'm');
        // The temporary stream is closed at the end of the statement, so the data is written out
        // before sha512sum opens the file.
        std::ofstream(file, std::ios::binary).write(data.data(), data.size());
        command += ' ';
        command += file.string();
        // Digests and file arguments are added in the same order, and sha512sum prints one line
        // per argument in that order, so index pairs them below.
        expected.push_back(Digest(data));
    }

    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[512];
    size_t index = 0;
    while (fgets(line, sizeof(line), pipe) != nullptr && index < expected.size()) {
        // The first 128 characters of a line are the digest; the file name follows.
        std::string printed(line, 128);
        EXPECT_EQ(expected[index], ToWordOrder(printed)) << "length " << lengths[index];
        ++index;
    }
    EXPECT_EQ(pclose(pipe), 0);
    // Without this check, output that stops early would pass, because the loop compares just the
    // lines it gets.
    EXPECT_EQ(index, expected.size());
    std::filesystem::remove_all(dir);
}

} // namespace
