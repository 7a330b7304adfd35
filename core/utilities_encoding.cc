// Base64, hexadecimal and the Type 1 font cipher.
#include <cctype>
#include <cstring>

#include "core/utilities.h"

namespace {

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kHexDigits[] = "0123456789ABCDEF";

int Base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

int CUtilities::Base64Encode(char* out, int outSize, const void* in, int inLen) {
    if (out == nullptr || outSize <= 0) return -1;
    out[0] = '\0';
    if (inLen <= 0 || in == nullptr) return 0;
    // Four characters for each started group of three bytes, plus the terminator: 5 input bytes
    // need 4*2+1 = 9.
    long needed = 4L * ((inLen + 2) / 3) + 1;
    if (needed > outSize) return -1;
    const auto* src = static_cast<const unsigned char*>(in);
    int pos = 0;
    for (int i = 0; i < inLen; i += 3) {
        int remaining = inLen - i;
        unsigned v = static_cast<unsigned>(src[i]) << 16;
        if (remaining > 1) v |= static_cast<unsigned>(src[i + 1]) << 8;
        if (remaining > 2) v |= src[i + 2];
        out[pos++] = kBase64Alphabet[(v >> 18) & 63];
        out[pos++] = kBase64Alphabet[(v >> 12) & 63];
        // A last group of 1 byte yields two symbols and "==", a last group of 2 bytes three
        // symbols and "=".
        out[pos++] = remaining > 1 ? kBase64Alphabet[(v >> 6) & 63] : '=';
        out[pos++] = remaining > 2 ? kBase64Alphabet[v & 63] : '=';
    }
    out[pos] = '\0';
    // The returned length leaves out the terminator.
    return pos;
}

int CUtilities::Base64Decode(char* out, int outSize, const unsigned char* in, int inLen) {
    if (out == nullptr || outSize <= 0) return -1;
    out[0] = '\0';
    if (inLen <= 0 || in == nullptr) return 0;
    int written = 0;
    int i = 0;
    // Decoding stops at the first '=' or at the end; any other byte outside the alphabet, white
    // space included, fails with -1.
    while (i < inLen && in[i] != '=') {
        unsigned v = 0;
        int k = 0;
        for (; k < 4 && i < inLen && in[i] != '='; ++k, ++i) {
            int value = Base64Value(in[i]);
            if (value < 0) return -1;
            v = (v << 6) | static_cast<unsigned>(value);
        }
        // Aligns a short group to 24 bits: k symbols carry k-1 whole bytes, so 3 symbols (18 bits)
        // give 2 bytes, and a single symbol gives none and ends decoding.
        v <<= 6 * (4 - k);
        int bytes = k - 1;
        if (bytes <= 0) break;
        // Room for the group's bytes and a terminator is checked per group, so on -1 out still
        // holds the bytes of earlier groups, terminated.
        if (written + bytes + 1 > outSize) return -1;
        for (int b = 0; b < bytes; ++b) out[written++] = static_cast<char>((v >> (16 - 8 * b)) & 0xFF);
        out[written] = '\0';
    }
    return written;
}

bool CUtilities::HexEncode(const unsigned char* in, int len, char* out, int outSize) {
    // Writes 2*len upper-case digits and no terminator; len 0 succeeds without touching either
    // buffer.
    if (len < 0 || outSize < 2L * len || (len > 0 && (in == nullptr || out == nullptr))) {
        return false;
    }
    for (int i = 0; i < len; ++i) {
        out[2 * i] = kHexDigits[in[i] >> 4];
        out[2 * i + 1] = kHexDigits[in[i] & 15];
    }
    return true;
}

bool CUtilities::HexDecodeW(const std::wstring& hex, std::string& out) {
    out.clear();
    if (hex.size() < 2 || hex.size() % 2 != 0) return false;
    std::string text = WideToMultiByte(hex);
    // Checked again after the locale conversion because a non-ASCII character can become several
    // bytes; such bytes then fail as hex digits, and out keeps the bytes decoded before the
    // failure.
    if (text.size() % 2 != 0) return false;
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        int high = HexDigitValue(text[i]);
        int low = HexDigitValue(text[i + 1]);
        if (high < 0 || low < 0) return false;
        out += static_cast<char>((high << 4) | low);
    }
    return true;
}

std::string CUtilities::UriEncoded(const std::string& text, const char* keep) {
    std::string out;
    out.reserve(text.size() * 3 / 2);
    for (unsigned char c : text) {
        const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '_' || c == '.' || c == '~';
        // The c != 0 test is needed because strchr also finds the terminator of keep, which would
        // keep a NUL byte; it becomes %00 instead. keep must not be null. With keep "/", "a b/c"
        // becomes "a%20b/c".
        if (unreserved || (c != 0 && std::strchr(keep, c) != nullptr)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHexDigits[c >> 4];
            out += kHexDigits[c & 15];
        }
    }
    return out;
}

bool CUtilities::Type1Encrypt(const char* in, long inLen, char* out, long outSize, uint16_t key,
                              bool hexOutput) {
    if (inLen < 0 || (inLen > 0 && (in == nullptr || out == nullptr))) return false;
    if (outSize < (hexOutput ? 2 * inLen : inLen)) return false;
    uint16_t r = key;
    for (long i = 0; i < inLen; ++i) {
        // Each byte is XORed with the high byte of r: r 0x1234 and input 0x41 give 0x41 ^ 0x12 =
        // 0x53.
        auto c = static_cast<unsigned char>(static_cast<unsigned char>(in[i]) ^ (r >> 8));
        // r advances from the output byte, so every output depends on all earlier bytes; the
        // uint16_t cast keeps the arithmetic modulo 65536.
        r = static_cast<uint16_t>((c + r) * 52845u + 22719u);
        if (hexOutput) {
            out[2 * i] = kHexDigits[c >> 4];
            out[2 * i + 1] = kHexDigits[c & 15];
        } else {
            out[i] = static_cast<char>(c);
        }
    }
    return true;
}
