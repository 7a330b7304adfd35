/*
 * Checks the CUtilities codecs. It covers Base64 round trips and decoding limits, hex encoding and
 * decoding, URI percent-encoding with extra kept characters, and Type1 eexec encryption to hex or
 * raw output. Decode fills its output with 0x7f first and reports any negative return as "<fail>".
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/utilities.h"

namespace {

std::string Decode(const std::string& text, int outSize = 64, int* result = nullptr) {
    std::string out(static_cast<size_t>(outSize), '\x7f');
    // The number written is returned, or a negative value on failure.
    int n = CUtilities::Base64Decode(out.data(), outSize,
                                     reinterpret_cast<const unsigned char*>(text.data()),
                                     static_cast<int>(text.size()));
    if (result) *result = n;
    return n < 0 ? "<fail>" : out.substr(0, static_cast<size_t>(n));
}

TEST(Base64, RoundTripsAndPads) {
    // The last input is binary and includes NUL and 0xFF.
    const std::string inputs[] = {"", "f", "fo", "foo", "foob", "fooba", "foobar",
                                  std::string("\x00\xff\x10", 3)};
    const char* expected[] = {"", "Zg==", "Zm8=", "Zm9v", "Zm9vYg==", "Zm9vYmE=", "Zm9vYmFy", "AP8Q"};
    for (size_t i = 0; i < std::size(inputs); ++i) {
        char out[64];
        // The return value is the count of characters written and is used as the length.
        int n = CUtilities::Base64Encode(out, sizeof out, inputs[i].data(),
                                         static_cast<int>(inputs[i].size()));
        EXPECT_EQ(std::string(out, static_cast<size_t>(n)), expected[i]);
        EXPECT_EQ(Decode(expected[i]), inputs[i]);
    }
}

TEST(Base64, DecodingRules) {
    EXPECT_EQ(Decode("QQ"), "A");                 // a short last group
    EXPECT_EQ(Decode("QUJD"), "ABC");
    EXPECT_EQ(Decode("Q"), "");                   // a single character yields nothing
    EXPECT_EQ(Decode("QUI=garbage!"), "AB");       // stops at the first '='
    EXPECT_EQ(Decode("QU\nJD"), "<fail>");        // line breaks are not in the alphabet
    EXPECT_EQ(Decode("QUJ\xC3"), "<fail>");
    EXPECT_EQ(Decode("QUJD", 3), "<fail>");        // three bytes and the NUL need four
    EXPECT_EQ(Decode("QUJD", 4), "ABC");
    char small[4];
    // Four input bytes encode to 8 characters, which cannot fit in 4, so the result is -1.
    EXPECT_EQ(CUtilities::Base64Encode(small, sizeof small, "abcd", 4), -1);
}

TEST(Hex, EncodeAndDecode) {
    const unsigned char bytes[] = {0x00, 0xAB, 0x7F};
    char out[6];
    // Two uppercase characters per byte and no terminator: 6 fits, but 5 returns false.
    EXPECT_TRUE(CUtilities::HexEncode(bytes, 3, out, 6));
    EXPECT_EQ(std::string(out, 6), "00AB7F");
    EXPECT_FALSE(CUtilities::HexEncode(bytes, 3, out, 5));

    std::string decoded;
    // Hex digits of either case are accepted.
    EXPECT_TRUE(CUtilities::HexDecodeW(L"00aB7f", decoded));
    EXPECT_EQ(decoded, std::string("\x00\xab\x7f", 3));
    // An odd length fails and leaves the output empty.
    EXPECT_FALSE(CUtilities::HexDecodeW(L"abc", decoded));
    EXPECT_TRUE(decoded.empty());
    EXPECT_FALSE(CUtilities::HexDecodeW(L"ab1g", decoded));
    // The 'g' fails the second pair, and the byte decoded before it is kept.
    EXPECT_EQ(decoded, "\xab");
    EXPECT_FALSE(CUtilities::HexDecodeW(L"", decoded));
}

TEST(Uri, PercentEncodesAllButUnreservedAndKept) {
    // Only letters, digits and -_.~ survive. Everything else, including each byte of a multibyte
    // UTF-8 character, becomes uppercase %XX.
    EXPECT_EQ(CUtilities::UriEncoded("aZ09-_.~ +/=?&%\xc3\xa9"), "aZ09-_.~%20%2B%2F%3D%3F%26%25%C3%A9");
    // The second argument lists extra characters that are left unescaped.
    EXPECT_EQ(CUtilities::UriEncoded("a@b.org?cc=c@d", "@"), "a@b.org%3Fcc%3Dc@d");
    // The embedded NUL is encoded, so the whole std::string length is read.
    EXPECT_EQ(CUtilities::UriEncoded(std::string("a\0b", 3), "@"), "a%00b");
}

TEST(Type1, KnownEexecVector) {
    // The first four cipher bytes of an eexec section with key 55665 and four zero bytes.
    const char plain[4] = {0, 0, 0, 0};
    char cipher[8];
    // With true the output is hex, so 4 bytes give 8 characters. With false the raw bytes come
    // out, and the first matches the hex pair D9.
    ASSERT_TRUE(CUtilities::Type1Encrypt(plain, 4, cipher, 8, 55665, true));
    EXPECT_EQ(std::string(cipher, 8), "D9D66F63");
    char raw[4];
    ASSERT_TRUE(CUtilities::Type1Encrypt(plain, 4, raw, 4, 55665, false));
    EXPECT_EQ(static_cast<unsigned char>(raw[0]), 0xD9);
    // A buffer one short of the output size fails in either mode.
    EXPECT_FALSE(CUtilities::Type1Encrypt(plain, 4, cipher, 7, 55665, true));
    EXPECT_FALSE(CUtilities::Type1Encrypt(plain, 4, raw, 3, 55665, false));
}

}  // namespace
