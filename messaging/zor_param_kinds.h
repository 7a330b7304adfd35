#pragma once
// The parameter kind table (private to messaging/): the high byte of a parameter identifier is
// its value kind, and kind and low byte together decide how the page's text becomes the
// parameter's bytes (WireForm) and how received bytes become the page's text (TextForm).
#include <cstdint>

enum class WireForm : uint8_t {
    None,           // no parameter
    Byte,           // decimal number, 1 byte
    Word,           // decimal number, 2 bytes big-endian
    DWord,          // decimal number, 4 bytes big-endian
    QWord,          // decimal number, 8 bytes big-endian
    VarNumber,      // unsigned decimal number in 1, 2, 4 or 8 bytes by its size
    Utf8,           // the text in UTF-8
    MultiByte,      // the text in the locale's multibyte form
    MultiByte17,    // exactly 17 characters, in the locale's multibyte form
    Mac,            // "hh:hh:hh:hh:hh:hh" as 6 bytes
    IPv4,           // dotted address as 4 bytes in network order
    Bytes4,         // up to four numbers split at '-' or ' ', 1 byte each, padded with 0 to 4
    ByteList,       // numbers split at '-' or ' ', 1 byte each
    DWordList,      // numbers split at '-' or ' ', 4 bytes each
    DWordWordList,  // numbers split at '-' or ' ', read in pairs: 4 bytes, then 2 bytes
    DotPair,        // "a.b": a in 4 bytes, b in 1 byte
    MonthDayTime,   // five numbers split at '-', ' ' or ':', 1 byte each
    Cipher,         // the locale's multibyte text under the Type 1 cipher
    Text,           // UTF-8 on the IPKTS path, else the server's code page
    FixedText,      // the text rules of kind 0x0D
};

enum class TextForm : uint8_t {
    Omit,           // not shown to the page
    FirstByte,      // the first byte as a number
    Utf8Of10,       // exactly 10 bytes of UTF-8, else omitted
    Number124,      // 1, 2 or 4 bytes as a big-endian number, else omitted
    ByLength,       // 1, 2 or 4 bytes as a number, 8 bytes unsigned, else omitted
    MonthDayTime,   // 5 bytes as "MM-DD hh:mm:ss", else omitted
    DotPair,        // 5 bytes as "a.b", else omitted
    Utf8,           // UTF-8 text
    MacQuoted,      // 6 bytes as a quoted MAC address, else empty
    Utf8Of17,       // exactly 17 bytes of UTF-8, else empty
    Dash4Quoted,    // the first four bytes as quoted "a-b-c-d", empty when fewer
    MultiByte,      // the locale's multibyte text
    MultiByteOf8,   // exactly 8 bytes of the locale's multibyte text, else omitted
    IPv4Quoted,     // 4 bytes as a quoted dotted address, else empty
    WordQuoted,     // 2 bytes as a quoted number, else empty
    Empty,          // always the empty text
    ByteList,       // every byte as "%d "
    DWordList,      // every 4 bytes as "%d ", empty unless a non-zero multiple of 4
    DWordWordList,  // every 6 bytes as "%d-%d ", empty unless a non-zero multiple of 6
    FixedText,      // the text rules of kind 0x0D
};

WireForm WireFormOf(uint16_t id);
TextForm TextFormOf(uint16_t id);
