#pragma once
// Which reading and which writing applies to an element, by element id and message type.
// Private to ipkts/interface/.
#include <cstdint>

// How the value of a received element becomes text.
enum class ReadKind : uint8_t {
    None,               // no text
    Number,             // big-endian unsigned number of the whole value (1-4 or 8 bytes)
    Text,               // UTF-8
    DisplayText,        // the server's display character set
    DisplayIfType7,     // display text on servers of system type 7, UTF-8 otherwise
    Mac,                // 6 bytes as twelve lower-case hex digits
    IPv4,               // 4 bytes as a dotted address
    Bytes,              // each byte in decimal followed by a blank
    DialDigits,         // telephone digits, only "0"-"9", "*" and "#" kept
    KindedNumber,       // a kind byte, then a number (kind 1) or 4-byte groups
    ServerVersion,      // 4 bytes: kind, major, minor, patch
    CountryCode,        // BCD country code; sets the display language
    SmsText,            // validated UTF-8 of a short message
    SmsDateTime,        // 8 ASCII digits of month, day, hour, minute
    SmsNumber,          // number of a short message: packed digits up to a zero byte
    SmsName,            // validated UTF-8 of a short message's name
    PairBlankEnd,       // 2 bytes as "%d %d "
    PairOrNumber,       // 1 byte as a number, an even length as "%d-%d" of its first 2 bytes
    PortRange,          // 4 bytes as "%d-%d %d-%d", 1 byte as "%d"
    PairBlank,          // 2 bytes as "%d %d"
    HexGroups8,         // L counts 8-byte groups, each as 16 hex digits and a blank
    HexGroups9,         // 9-byte groups, each as 18 hex digits and a blank
    NumberGroups,       // 4-byte big-endian groups, each in decimal and a blank
    DisplayList,        // L counts entries of a length byte and display text; joined by ","
    BytePairs,          // byte pairs as "%d-%d "
    HexBytes,           // "x" and two upper-case hex digits per byte
    SystemType,         // a number whose first byte is the server's system type
    Escape,             // inner elements, each an element of its own
    EverySecondByte,    // bytes 0, 2, 4, ... in decimal, each followed by a blank
    AddressList,        // 4-byte groups as dotted addresses joined by a blank ("0.0.0.0" if short)
    FirstAddress,       // the first 4 bytes as a dotted address
    AddressPort,        // 6 bytes: dotted address, ":", big-endian port
    DigitPairs,         // whole body: 2-byte groups as four digits, joined by a blank
    SevenByteTexts,     // whole body: 7-byte groups of UTF-8, joined by a blank
    NumberNameEntries,  // whole body: entries of packed digits and UTF-8 as "digits-text"
    FirstByteNumber,    // the first byte in decimal
};
inline constexpr int READ_KIND_COUNT = static_cast<int>(ReadKind::FirstByteNumber) + 1;

// How the text of an element to send becomes its value.
enum class WriteKind : uint8_t {
    NotSent,              // the element is left out
    Empty,                // id and length 0
    Text,                 // UTF-8
    CodePageText,         // the server's code page when the encoder is set, else UTF-8
    Mac,                  // 12 hex digits as 6 bytes
    IPv4,                 // dotted address, 4 bytes in network order
    Number1,              // decimal number, low byte
    Number2,              // decimal number, 2 bytes big-endian
    Number4,              // decimal number, 4 bytes big-endian
    ServerVersion,        // version text as kind, major, minor, patch
    DialWords,            // words at blanks, each a length byte and text or packed digits
    DateTime,             // 8 ASCII digits of month, day, hour, minute (now, when not given)
    SmsNumber,            // text on servers of system type 7, packed digits otherwise
    TripleNumbers,        // parts at blanks: 1-byte, 2-byte, 2-byte; L = parts / 3 * 5
    FiveByteTriple,       // parts at blanks: 1-byte, 2-byte, 2-byte
    BlankNumbers1,        // parts at blanks, 1 byte each
    DashNumbers1,         // parts at "-" and blanks, 1 byte each
    DashNumbers4,         // parts at "-" and blanks, 4 bytes each
    Enciphered,           // 0xFA and the enciphered UTF-8 text
    Escape,               // one inner element from the text
    SecondNumber1,        // inner: the second part as 1 byte
    SecondNumber2,        // inner: the second part as 2 bytes
    FurtherNumbers1,      // inner: every part after the first as 1 byte
    SecondText,           // inner: the second part as UTF-8
    EncipheredAfterDash,  // inner: 0xFA and the text after the first "-", enciphered
    AddressPort,          // inner: dotted address and port, 6 bytes
};

ReadKind GeneralReadKind(uint8_t id, uint8_t msgType);
ReadKind InnerReadKind(uint8_t innerId);
ReadKind LongReadKind(uint8_t id);
ReadKind TextMessageReadKind(uint8_t id);
ReadKind BareReadKind(uint8_t id);
// By message type: the reading of a whole body, and of a two-byte tail.
ReadKind WholeBodyReadKind(uint8_t msgType);
ReadKind TailReadKind(uint8_t msgType);

WriteKind GeneralWriteKind(uint8_t id, uint8_t msgType);
WriteKind InnerWriteKind(uint8_t innerId);
WriteKind LongWriteKind(uint8_t id);
WriteKind TextMessageWriteKind(uint8_t id);

// Element ids with a special meaning in the general coding.
inline constexpr uint8_t IE_ESCAPE_7D = 0x7D;
inline constexpr uint8_t IE_ESCAPE_7F = 0x7F;
inline constexpr bool IsEscapeId(uint8_t id) {
    return id == IE_ESCAPE_7D || id == IE_ESCAPE_7F;
}
