/*
 * Maps element ids, or message types, to the ReadKind or WriteKind used to render or build them.
 * Each table is a list of Rows: an id set, a default kind, and up to two choices that apply only
 * for certain message types. IndexRows turns each table at compile time into a 256-entry array
 * holding the first row that names each id. Lookup uses that array, trying the first choice, then
 * the second, then the default. Ids in no row get the fallback that each public function passes.
 */
#include "ipkts/interface/ie_rules.h"

#include <array>
#include <cstddef>
#include <initializer_list>

namespace {

// A set of element ids (0-255).
struct IdSet {
    // Bit id & 63 of word id >> 6: id 0x7D (125) is bit 61 of bits[1]. Ids must lie in 0-255.
    uint64_t bits[4] = {};

    constexpr IdSet(std::initializer_list<int> ids) {
        for (int id : ids) Add(id);
    }
    // Returns an extended copy, so ranges chain onto a list, as in IdSet{}.Range(a, b).Range(c,
    // d).
    constexpr IdSet Range(int first, int last) const {
        IdSet copy = *this;
        for (int id = first; id <= last; ++id) copy.Add(id);
        return copy;
    }
    constexpr void Add(int id) { bits[id >> 6] |= uint64_t{1} << (id & 63); }
    constexpr bool Has(int id) const { return (bits[id >> 6] >> (id & 63)) & 1; }
};

// Message types that a rule can depend on.
enum class Types : uint8_t { Never, C1ToC3, BC, B5, B4B5, C5Or4B, A2, T48 };

constexpr bool InTypes(Types types, uint8_t t) {
    switch (types) {
        case Types::Never:
            return false;
        case Types::C1ToC3:
            return t == 0xC1 || t == 0xC2 || t == 0xC3;
        case Types::BC:
            return t == 0xBC;
        case Types::B5:
            return t == 0xB5;
        case Types::B4B5:
            return t == 0xB4 || t == 0xB5;
        case Types::C5Or4B:
            return t == 0xC5 || t == 0x4B;
        case Types::A2:
            return t == 0xA2 || t == 0xA4 || t == 0xBD;
        case Types::T48:
            return t == 0x48 || t == 0x49;
    }
    return false;
}

template <class Kind>
struct Choice {
    // Never by default, so a row without choices always yields its otherwise kind.
    Types when = Types::Never;
    Kind kind{};
};

// One line of a rule table: for these ids, the first choice whose message types match, else
// `otherwise`.
template <class Kind>
struct Row {
    IdSet ids;
    Kind otherwise;
    Choice<Kind> first{};
    Choice<Kind> second{};
};

constexpr uint8_t NO_ROW = 0xFF;

// Row index per id; the first row naming an id wins.
template <class Kind, size_t N>
constexpr std::array<uint8_t, 256> IndexRows(const Row<Kind> (&rows)[N]) {
    // Keeps every real row index below NO_ROW, so NO_ROW never names a row.
    static_assert(N < NO_ROW, "row index fits a byte");
    std::array<uint8_t, 256> index{};
    for (auto& entry : index) entry = NO_ROW;
    for (size_t r = 0; r < N; ++r) {
        for (int id = 0; id < 256; ++id) {
            // The NO_ROW test keeps the earliest row when two rows share an id.
            if (rows[r].ids.Has(id) && index[id] == NO_ROW) index[id] = static_cast<uint8_t>(r);
        }
    }
    return index;
}

template <class Kind>
Kind Lookup(const Row<Kind>* rows, const std::array<uint8_t, 256>& index, uint8_t id,
            uint8_t msgType, Kind fallback) {
    // Example: GeneralReadKind(0x01, 0xBC) gives DialDigits, (0x01, 0xC2) gives Text and (0x01,
    // 0x48) the default Mac. An id with no row, such as 0x0A, gives None.
    if (index[id] == NO_ROW) return fallback;
    const Row<Kind>& row = rows[index[id]];
    if (InTypes(row.first.when, msgType)) return row.first.kind;
    if (InTypes(row.second.when, msgType)) return row.second.kind;
    return row.otherwise;
}

using R = ReadKind;
using W = WriteKind;

// Rows that default to None render their ids only for the listed message types: 0x10 reads as a
// number only in types 0xC5 and 0x4B.
constexpr Row<ReadKind> GENERAL_READ[] = {
    {{0x01}, R::Mac, {Types::BC, R::DialDigits}, {Types::C1ToC3, R::Text}},
    {{0x02}, R::IPv4, {Types::BC, R::DialDigits}, {Types::C1ToC3, R::Number}},
    {{0x03}, R::KindedNumber, {Types::C1ToC3, R::Number}},
    {{0x04}, R::IPv4, {Types::C1ToC3, R::Text}},
    {{0x05}, R::IPv4, {Types::C1ToC3, R::Number}},
    {{0x06, 0x09}, R::Number, {Types::C1ToC3, R::Text}},
    {{0x07, 0x08, 0x0E, 0x13, 0x19, 0x25, 0x2B, 0x2D, 0x32, 0x33, 0x3F, 0x43, 0x48, 0x4D,
      0x52, 0x53, 0x54, 0x56, 0x59, 0x5B, 0x5C, 0x5D, 0x5E, 0x66, 0x67, 0x68, 0x77},
     R::Number},
    {{0x0C}, R::ServerVersion},
    {{0x10, 0x11}, R::None, {Types::C5Or4B, R::Number}},
    {{0x12}, R::CountryCode},
    {{0x14}, R::None, {Types::B5, R::Number}},
    {{0x15}, R::None, {Types::B5, R::SmsText}},
    {{0x16}, R::Bytes, {Types::B5, R::SmsDateTime}},
    {{0x17}, R::Number, {Types::B5, R::SmsNumber}},
    {{0x18}, R::Number, {Types::B5, R::SmsName}},
    {{0x1A}, R::PairBlankEnd},
    {{0x1B}, R::Bytes},
    {{0x1C}, R::PairOrNumber},
    {{0x1F, 0x20}, R::None, {Types::B4B5, R::Number}},
    {{0x23}, R::Mac, {Types::B5, R::Text}},
    {{0x24}, R::IPv4, {Types::B4B5, R::Number}},
    {{0x26, 0x27, 0x38, 0x4C, 0x62, 0x63, 0x64}, R::IPv4},
    {{0x2C}, R::PortRange},
    {{0x2E, 0x37, 0x4A, 0x69, 0x6A, 0x6B, 0x6C}, R::Text},
    {{0x31}, R::PairBlank},
    {{0x34}, R::HexGroups8},
    {{0x35}, R::HexGroups9},
    {{0x36}, R::NumberGroups},
    {{0x3B}, R::DisplayList},
    {{0x47}, R::BytePairs},
    {{0x55}, R::HexBytes},
    {{0x70}, R::SystemType},
    {{0x7D, 0x7F}, R::Escape},
};

// Keyed by the inner id; unlisted inner ids read as None.
constexpr Row<ReadKind> INNER_READ[] = {
    {{0x01, 0x02, 0x05, 0x07, 0x0E, 0x33, 0x60, 0x65, 0x68, 0x6D, 0x6E, 0x7E, 0x7F}, R::Number},
    {{0x16}, R::EverySecondByte},
    {{0x31}, R::AddressList},
    {{0x32}, R::FirstAddress},
    {{0x35, 0x36}, R::Mac},
    {{0x66}, R::Text},
    {{0x67, 0x74}, R::AddressPort},
};

constexpr Row<ReadKind> LONG_READ[] = {
    {{0x02, 0x70, 0x76, 0xFE}, R::Number},
    {{0x05, 0x77, 0x79, 0x7A, 0x81}, R::DisplayText},
    {{0x09, 0x10, 0x71, 0x72, 0x73, 0x75, 0x80}, R::Text},
};

// Every id not named here reads as a number.
constexpr Row<ReadKind> TEXT_MESSAGE_READ[] = {
    {IdSet{}.Range(0x00, 0x09).Range(0x5B, 0x60).Range(0x62, 0xFF), R::None},
    {{0x0A, 0x0F, 0x16, 0x1F, 0x21, 0x2D, 0x2E, 0x30, 0x31, 0x33, 0x34}, R::Text},
    {{0x15}, R::DisplayText},
    {{0x25, 0x26}, R::DisplayIfType7},
};

constexpr Row<ReadKind> BARE_READ[] = {
    {{0x00, 0x01, 0x03, 0x05, 0x06, 0x07}, R::Number},
    {{0x02, 0x04}, R::IPv4},
};

// Keyed by message type.
constexpr Row<ReadKind> WHOLE_BODY_READ[] = {
    {{0xB3}, R::DigitPairs},
    {{0xB7}, R::SevenByteTexts},
    {{0xBB}, R::NumberNameEntries},
};

// Keyed by message type, which is passed to Lookup in place of an id.
constexpr Row<ReadKind> TAIL_READ[] = {
    {{0xBA}, R::FirstByteNumber},
};

// Unlisted ids give NotSent, while the Empty rows list ids whose default is empty. Example: 0x10
// gives Number1 for types 0xC5 and 0x4B, Text for 0xA2, 0xA4 and 0xBD, and Empty otherwise.
constexpr Row<WriteKind> GENERAL_WRITE[] = {
    {{0x01}, W::Mac, {Types::T48, W::Text}},
    {{0x02, 0x04, 0x24, 0x26, 0x27, 0x38, 0x4C, 0x62, 0x63, 0x64}, W::IPv4},
    {{0x03, 0x0E, 0x52, 0x53, 0x5E}, W::Number4},
    {{0x05}, W::IPv4, {Types::T48, W::Number1}},
    {{0x06, 0x08, 0x13, 0x19, 0x1C, 0x2D, 0x32, 0x43, 0x54, 0x56, 0x59, 0x66, 0x67, 0x70, 0x77,
      0xAA, 0xAB},
     W::Number1},
    {{0x07}, W::Number2, {Types::T48, W::Number1}},
    {{0x09}, W::Number1, {Types::T48, W::Text}},
    {{0x0C}, W::ServerVersion},
    {{0x10}, W::Empty, {Types::C5Or4B, W::Number1}, {Types::A2, W::Text}},
    {{0x11}, W::Empty, {Types::C5Or4B, W::Number1}, {Types::A2, W::DialWords}},
    {{0x12}, W::Empty, {Types::A2, W::Number2}},
    {{0x14, 0x20}, W::Empty, {Types::A2, W::Number1}},
    {{0x15, 0x21, 0x22}, W::Empty, {Types::A2, W::Text}},
    {{0x16}, W::BlankNumbers1, {Types::A2, W::DateTime}},
    {{0x17}, W::TripleNumbers, {Types::A2, W::SmsNumber}},
    {{0x18}, W::FiveByteTriple},
    {{0x1A, 0x1B}, W::BlankNumbers1},
    {{0x23}, W::Mac},
    {{0x25, 0x2B, 0x3F, 0x48, 0x4D, 0x5B, 0x5C, 0x5D, 0x68}, W::Number2},
    {{0x2C, 0x31, 0x34, 0x35, 0x47, 0x55}, W::DashNumbers1},
    {{0x2E, 0x37, 0x4A, 0x69, 0x6C}, W::Text},
    {{0x36}, W::DashNumbers4},
    {{0x6A, 0x6B}, W::Enciphered},
    {{0x7D, 0x7F}, W::Escape},
    {IdSet{0x0A, 0x0B, 0x0D, 0x0F, 0x1F, 0x28, 0x29, 0x2F, 0x30, 0x33, 0x3B, 0x40, 0x41,
           0x42, 0x44, 0x46, 0x49, 0x4E, 0x4F, 0x50, 0x51, 0x58, 0x5A, 0x5F, 0x60, 0x61}
         .Range(0x71, 0x75),
     W::Empty},
};

constexpr Row<WriteKind> INNER_WRITE[] = {
    {{0x02, 0x05, 0x07, 0x60, 0x61, 0x65, 0x68, 0x7E, 0x7F}, W::SecondNumber1},
    {{0x0E}, W::SecondNumber2},
    {{0x16}, W::FurtherNumbers1},
    {{0x62}, W::SecondText},
    {{0x66}, W::EncipheredAfterDash},
    {{0x67}, W::AddressPort},
};

constexpr Row<WriteKind> LONG_WRITE[] = {
    {{0x02, 0x05, 0x76, 0xFE}, W::Number1},
    {{0x09, 0x10, 0x71, 0x72, 0x73, 0x75}, W::Text},
    {{0x70}, W::Number4},
};

// Ids in no row, such as 0x09 or 0x5B and above except 0x61, give NotSent.
constexpr Row<WriteKind> TEXT_MESSAGE_WRITE[] = {
    {{0x0A, 0x0F, 0x16, 0x1F, 0x21, 0x25, 0x26, 0x2D, 0x2E, 0x30, 0x31, 0x33, 0x34}, W::Text},
    {{0x15}, W::CodePageText},
    {IdSet{0x20, 0x2F, 0x32, 0x61}
         .Range(0x0B, 0x0E)
         .Range(0x10, 0x14)
         .Range(0x17, 0x1E)
         .Range(0x22, 0x24)
         .Range(0x27, 0x2C)
         .Range(0x35, 0x5A),
     W::Number1},
};

// Evaluated at compile time, so a table of 255 rows or more fails the build through the
// static_assert in IndexRows.
constexpr auto GENERAL_READ_INDEX = IndexRows(GENERAL_READ);
constexpr auto INNER_READ_INDEX = IndexRows(INNER_READ);
constexpr auto LONG_READ_INDEX = IndexRows(LONG_READ);
constexpr auto TEXT_MESSAGE_READ_INDEX = IndexRows(TEXT_MESSAGE_READ);
constexpr auto BARE_READ_INDEX = IndexRows(BARE_READ);
constexpr auto WHOLE_BODY_READ_INDEX = IndexRows(WHOLE_BODY_READ);
constexpr auto TAIL_READ_INDEX = IndexRows(TAIL_READ);
constexpr auto GENERAL_WRITE_INDEX = IndexRows(GENERAL_WRITE);
constexpr auto INNER_WRITE_INDEX = IndexRows(INNER_WRITE);
constexpr auto LONG_WRITE_INDEX = IndexRows(LONG_WRITE);
constexpr auto TEXT_MESSAGE_WRITE_INDEX = IndexRows(TEXT_MESSAGE_WRITE);

}  // namespace

ReadKind GeneralReadKind(uint8_t id, uint8_t msgType) {
    return Lookup(GENERAL_READ, GENERAL_READ_INDEX, id, msgType, R::None);
}
ReadKind InnerReadKind(uint8_t innerId) {
    // Tables without choices pass message type 0, which is never tested because their rows hold
    // only Never choices.
    return Lookup(INNER_READ, INNER_READ_INDEX, innerId, 0, R::None);
}
ReadKind LongReadKind(uint8_t id) {
    return Lookup(LONG_READ, LONG_READ_INDEX, id, 0, R::None);
}
// The first TEXT_MESSAGE_READ row maps 0x00-0x09, 0x5B-0x60 and 0x62-0xFF to None. So the Number
// fallback reaches only ids in 0x0A-0x5A and 0x61 that are named nowhere, e.g. 0x0B.
ReadKind TextMessageReadKind(uint8_t id) {
    return Lookup(TEXT_MESSAGE_READ, TEXT_MESSAGE_READ_INDEX, id, 0, R::Number);
}
ReadKind BareReadKind(uint8_t id) {
    return Lookup(BARE_READ, BARE_READ_INDEX, id, 0, R::None);
}
ReadKind WholeBodyReadKind(uint8_t msgType) {
    // The message type serves as the id here and in TailReadKind; other types give None.
    return Lookup(WHOLE_BODY_READ, WHOLE_BODY_READ_INDEX, msgType, 0, R::None);
}
ReadKind TailReadKind(uint8_t msgType) {
    return Lookup(TAIL_READ, TAIL_READ_INDEX, msgType, 0, R::None);
}

WriteKind GeneralWriteKind(uint8_t id, uint8_t msgType) {
    return Lookup(GENERAL_WRITE, GENERAL_WRITE_INDEX, id, msgType, W::NotSent);
}
WriteKind InnerWriteKind(uint8_t innerId) {
    // Falls back to Empty, where the other write lookups give NotSent.
    return Lookup(INNER_WRITE, INNER_WRITE_INDEX, innerId, 0, W::Empty);
}
WriteKind LongWriteKind(uint8_t id) {
    return Lookup(LONG_WRITE, LONG_WRITE_INDEX, id, 0, W::NotSent);
}
WriteKind TextMessageWriteKind(uint8_t id) {
    return Lookup(TEXT_MESSAGE_WRITE, TEXT_MESSAGE_WRITE_INDEX, id, 0, W::NotSent);
}
