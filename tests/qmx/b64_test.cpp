/*
 * Checks base64 encoding, decoding, length calculation and syntax checking against fixed vectors,
 * malformed text, exact buffer sizes and random data. Two helpers carry much of the data: one
 * encodes into a buffer sized by the encoded-length function, the other decodes into a buffer
 * sized by the decoded-length function, so a wrong length shows up as a failed call or a mismatch.
 * The last test sends random bytes through both and then compares the encoder with the system's
 * base64 program, run as a child process writing to a temporary file. The tests share no state and
 * can run in any order.
 */
#include "b64.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/test_util.h"

namespace {

using tesk_test::X;

const uint8_t *U(const char *s) {
    return reinterpret_cast<const uint8_t *>(s);
}

std::string encode(const std::string &data) {
    // The extra byte is for the terminating NUL, which the length function does not count: 3 bytes
    // give 4 characters and need a buffer of 5.
    std::vector<uint8_t> buf(b64_get_encoded_len(static_cast<uint32_t>(data.size()), 72) + 1);
    uint32_t len = 0;
    status_t res = b64_encode(U(data.data()), static_cast<uint32_t>(data.size()), buf.data(),
                              static_cast<uint32_t>(buf.size()), 72, &len);
    EXPECT_EQ(res, NO_ERR);
    EXPECT_EQ(buf[len], '\0');
    return std::string(reinterpret_cast<char *>(buf.data()), len);
}

// Decodes into a buffer sized by b64_get_decoded_len, so the length function is checked too.
status_t decode(const std::string &text, std::string *out) {
    uint32_t want = b64_get_decoded_len(U(text.data()), static_cast<uint32_t>(text.size()));
    // data() of an empty vector may be null, so one byte is allocated even for empty text; the
    // decoder is still told the true size, 0.
    std::vector<uint8_t> buf(want > 0 ? want : 1);
    // A start value that no text here decodes to, so the checks below prove the decoder wrote the
    // length itself, 0 on failure included.
    uint32_t len = 12345;
    status_t res = b64_decode(U(text.data()), static_cast<uint32_t>(text.size()), buf.data(), want, &len);
    if (res == NO_ERR) {
        EXPECT_EQ(len, want) << text;
        out->assign(reinterpret_cast<char *>(buf.data()), len);
    } else {
        EXPECT_EQ(len, 0u);
    }
    return res;
}

// RFC 4648 section 10 test vectors.
const struct {
    const char *data;
    const char *text;
} kRfcVectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
};

TEST(B64, EncodeRfcVectors) {
    for (const auto &v : kRfcVectors) {
        EXPECT_EQ(encode(v.data), v.text) << v.data;
    }
    EXPECT_EQ(encode("abc"), "YWJj");
    EXPECT_EQ(encode("ab"), "YWI=");
    EXPECT_EQ(encode("a"), "YQ==");
    // The explicit length keeps the trailing NUL in the data. The bits of ff fe 00 split into 63,
    // 63, 56 and 0, which are '/', '/', '4' and 'A'.
    EXPECT_EQ(encode(std::string("\xff\xfe\x00", 3)), "//4A");
}

TEST(B64, DecodeRfcVectors) {
    for (const auto &v : kRfcVectors) {
        // The junk shows that decoding empty text really replaces the output with an empty string.
        std::string out = "junk";
        ASSERT_EQ(decode(v.text, &out), NO_ERR) << v.text;
        EXPECT_EQ(out, v.data) << v.text;
    }
    std::string out;
    ASSERT_EQ(decode("//4A", &out), NO_ERR);
    EXPECT_EQ(out, std::string("\xff\xfe\x00", 3));
    // line breaks are skipped
    ASSERT_EQ(decode("Zm9v\r\nYmFy\n", &out), NO_ERR);
    EXPECT_EQ(out, "foobar");
    // unpadded final groups still decode
    ASSERT_EQ(decode("Zm9vYg", &out), NO_ERR);
    EXPECT_EQ(out, "foob");
}

TEST(B64, LengthFunctions) {
    const struct { uint32_t in, out; } enc[] = {{0, 0}, {1, 4}, {2, 4}, {3, 4}, {4, 8}, {6, 8}, {7, 12}};
    for (const auto &e : enc) {
        EXPECT_EQ(b64_get_encoded_len(e.in, 72), e.out) << e.in;
    }
    // A length is given for bad text too: in "YW!j" the two characters before the '!' hold 12
    // bits, one whole byte. A length above zero therefore does not mean that the text is valid.
    const struct {
        const char *text;
        uint32_t len;
    } dec[] = {{"", 0}, {"YWJj", 3}, {"YWI=", 2}, {"YQ==", 1}, {"YW\r\nJj", 3}, {"YW!j", 1}, {"Zm9vYmFy", 6}};
    for (const auto &d : dec) {
        EXPECT_EQ(b64_get_decoded_len(U(d.text), static_cast<uint32_t>(strlen(d.text))), d.len) << d.text;
    }
}

TEST(B64, BadCharactersAreRefused) {
    // "Z", "Zm9vY" and "Y===" leave a single character in the last group, whose 6 bits cannot fill
    // a byte; '-' and '_' belong to the URL-safe alphabet only.
    const char *bad[] = {"YW!j", "Zm9v YmFy", "Zm9v-_", "YQ==YQ==", "Z", "Zm9vY", "Y==="};
    for (const char *text : bad) {
        std::vector<uint8_t> buf(16);
        uint32_t len = 99;
        EXPECT_EQ(b64_decode(U(text), static_cast<uint32_t>(strlen(text)), buf.data(), 16, &len),
                  ERR_INVALID_VALUE)
            << text;
        EXPECT_EQ(len, 0u) << text;
    }
    // an embedded NUL inside the given length is not part of the alphabet either
    const char withnul[] = {'Z', 'm', '\0', 'v'};
    std::vector<uint8_t> buf(8);
    uint32_t len = 0;
    // A decoder that stopped at the NUL would see just "Zm" and accept it as an unpadded group.
    EXPECT_EQ(b64_decode(U(withnul), 4, buf.data(), 8, &len), ERR_INVALID_VALUE);
    // padding followed only by more padding or line breaks is fine
    EXPECT_EQ(b64_decode(U("YQ==\r\n"), 6, buf.data(), 8, &len), NO_ERR);
    EXPECT_EQ(len, 1u);
}

TEST(B64, BufferLimits) {
    uint8_t out[8];
    uint32_t len = 0;
    // three bytes need four characters and a NUL
    EXPECT_EQ(b64_encode(U("abc"), 3, out, 4, 72, &len), ERR_SYS_BUFFER_OVERFLOW_ERROR);
    EXPECT_EQ(b64_encode(U("abc"), 3, out, 5, 72, &len), NO_ERR);
    EXPECT_EQ(len, 4u);
    // Even empty input needs one byte of room, for the NUL.
    EXPECT_EQ(b64_encode(U(""), 0, out, 1, 72, &len), NO_ERR);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(out[0], '\0');
    EXPECT_EQ(b64_encode(nullptr, 3, out, 8, 72, &len), ERR_MISSING_PARAMETER);
    EXPECT_EQ(b64_encode(U("abc"), 3, nullptr, 8, 72, &len), ERR_MISSING_PARAMETER);

    // a buffer of exactly the decoded length is enough, one byte less is not
    EXPECT_EQ(b64_decode(U("YWI="), 4, out, 2, &len), NO_ERR);
    EXPECT_EQ(len, 2u);
    EXPECT_EQ(b64_decode(U("YWI="), 4, out, 1, &len), ERR_SYS_BUFFER_OVERFLOW_ERROR);
    EXPECT_EQ(b64_decode(U("Zm9vYmFy"), 8, out, 5, &len), ERR_SYS_BUFFER_OVERFLOW_ERROR);
    EXPECT_EQ(b64_decode(nullptr, 4, out, 8, &len), ERR_MISSING_PARAMETER);
}

// The syntax check is stricter than the decoder: it refuses missing padding, line breaks and empty
// text, which the decoder accepts.
TEST(B64, SyntaxCheck) {
    const struct {
        const char *text;
        bool ok;
    } cases[] = {
        {"YWJj", true},  {"YWI=", true},  {"YQ==", true},      {"Zm9vYmFy", true},
        {"YWI", false},  {"", false},     {"YW\nJj", false},   {"YQ=", false},
        {"Y===", false}, {"YW!j", false}, {"YQ==YQ==", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(b64_check_syntax(X(c.text)), c.ok) << c.text;
    }
    EXPECT_FALSE(b64_check_syntax(nullptr));
}

TEST(B64, RoundTripAndAgreesWithCoreutils) {
    std::mt19937 rng(4648);
    for (uint32_t n = 0; n < 70; ++n) {
        std::string data(n, '\0');
        for (auto &c : data) {
            c = static_cast<char>(rng() & 0xFF);
        }
        std::string text = encode(data);
        // Empty text fails the syntax check by rule, so length 0 is let through.
        EXPECT_TRUE(n == 0 || b64_check_syntax(X(text.c_str())));
        std::string back;
        ASSERT_EQ(decode(text, &back), NO_ERR);
        EXPECT_EQ(back, data);
    }

    // the system's base64 tool as an independent reference
    std::string data;
    for (int i = 0; i < 200; ++i) {
        data.push_back(static_cast<char>(rng() & 0xFF));
    }
    tesk_test::TempDir dir;
    const std::string path = dir.file("ref.bin");
    FILE *fp = fopen(path.c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    ASSERT_EQ(fwrite(data.data(), 1, data.size(), fp), data.size());
    fclose(fp);
    const std::string outpath = dir.file("ref.txt");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    char arg0[] = "base64";
    // Turns off the tool's line wrapping, because the encoder is expected to give one line: 268
    // characters for 200 bytes.
    char arg1[] = "-w0";
    std::vector<char> arg2(path.begin(), path.end());
    arg2.push_back('\0');
    char *argv[] = {arg0, arg1, arg2.data(), nullptr};
    pid_t pid = 0;
    int spawned = posix_spawnp(&pid, "base64", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // A missing tool can show up as a spawn error or as a child that exits with 127; both end in a
    // skip, not a failure.
    bool ran =
        spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::string ref;
    if (FILE *rp = fopen(outpath.c_str(), "rb")) {
        char buf[512];
        size_t got;
        while ((got = fread(buf, 1, sizeof buf, rp)) > 0) {
            ref.append(buf, got);
        }
        fclose(rp);
    }
    if (!ran) {
        GTEST_SKIP() << "base64 tool not available";
    }
    EXPECT_EQ(encode(data), ref);
}

}  // namespace
