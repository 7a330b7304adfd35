/*
 * Answers, for each direction, how a parameter's value is formed, using two tables of rules.
 * Lookup splits the identifier into its kind (high byte) and low byte. It takes the first rule of
 * that kind and returns the form of the first of its ranges that holds the low byte, or the rule's
 * fallback when none does. Kinds without a rule give None towards the server and Omit towards the
 * page.
 */
#include "messaging/zor_param_kinds.h"

#include <cstddef>

namespace {

// Low bytes first through last, both inclusive, share `form`.
template <class Form>
struct LowRange {
    uint8_t first;
    uint8_t last;
    Form form;
};

// One kind's rule: `count` ranges are tried in order, then `otherwise` applies; a rule built by
// Whole has no ranges, so every low byte of the kind gets `otherwise`.
template <class Form>
struct KindRule {
    uint8_t kind;
    const LowRange<Form>* ranges;
    size_t count;
    Form otherwise;
};

// The array is taken by reference so that the range count comes from its own size and cannot drift
// from it.
template <class Form, size_t N>
constexpr KindRule<Form> ByLowByte(uint8_t kind, const LowRange<Form> (&ranges)[N],
                                   Form otherwise) {
    return {kind, ranges, N, otherwise};
}

template <class Form>
constexpr KindRule<Form> Whole(uint8_t kind, Form form) {
    return {kind, nullptr, 0, form};
}

// Example: 0x040F has kind 0x04 and low byte 0x0F, which kWire04 lists as Byte; 0x0410 falls in no
// range of kWire04 and gets that rule's fallback, Word.
template <class Form, size_t N>
Form Lookup(const KindRule<Form> (&rules)[N], uint16_t id, Form unknown) {
    const auto kind = static_cast<uint8_t>(id >> 8);
    const auto low = static_cast<uint8_t>(id & 0xFF);
    for (const auto& rule : rules) {
        if (rule.kind != kind) continue;
        for (size_t i = 0; i < rule.count; ++i) {
            // The first range holding the low byte wins, so a range added after an overlapping one
            // would never be reached.
            if (low >= rule.ranges[i].first && low <= rule.ranges[i].last)
                return rule.ranges[i].form;
        }
        // Only the first rule of a kind is consulted; its fallback ends the search even if a later
        // rule has the same kind.
        return rule.otherwise;
    }
    // For instance, kind 0x06 has no rule in either table.
    return unknown;
}

using W = WireForm;
using T = TextForm;

// Kind 0x04 towards the server; low bytes not listed take 2 bytes.
constexpr LowRange<W> kWire04[] = {
    {0x00, 0x00, W::VarNumber},    {0x21, 0x21, W::VarNumber}, {0x80, 0x85, W::VarNumber},
    {0xAC, 0xFF, W::VarNumber},    {0x07, 0x08, W::Byte},      {0x0F, 0x0F, W::Byte},
    {0x11, 0x11, W::Byte},         {0x13, 0x13, W::Byte},      {0x15, 0x15, W::Byte},
    {0x17, 0x17, W::Byte},         {0x19, 0x1B, W::Byte},      {0x1F, 0x1F, W::Byte},
    {0x3D, 0x40, W::Byte},         {0x4B, 0x4B, W::Byte},      {0x62, 0x71, W::Byte},
    {0x7E, 0x7F, W::Byte},         {0x8A, 0x8A, W::Byte},      {0xA8, 0xA8, W::Byte},
    {0x0D, 0x0E, W::DWord},        {0x14, 0x14, W::DWord},     {0x39, 0x3A, W::DWord},
    {0x41, 0x4A, W::DWord},        {0x4D, 0x60, W::DWord},     {0x72, 0x7A, W::DWord},
    {0x86, 0x87, W::DWord},        {0x8C, 0x8C, W::DWord},     {0x94, 0x95, W::DWord},
    {0x97, 0x97, W::DWord},        {0x9A, 0xA7, W::DWord},     {0xA9, 0xAB, W::DWord},
    {0x8B, 0x8B, W::QWord},        {0x92, 0x93, W::QWord},     {0x96, 0x96, W::QWord},
    {0x98, 0x99, W::QWord},        {0x09, 0x09, W::Utf8},      {0x8D, 0x8E, W::DotPair},
    {0x8F, 0x8F, W::MonthDayTime}, {0x1C, 0x1D, W::None},
};
constexpr LowRange<W> kWire07[] = {{0x0A, 0x0A, W::Word}};
constexpr LowRange<W> kWire08[] = {{0x01, 0x01, W::MultiByte17}, {0x02, 0x02, W::Mac}};
constexpr LowRange<W> kWire09[] = {{0x05, 0x05, W::Bytes4}, {0x01, 0x01, W::Cipher}};
constexpr LowRange<W> kWire0E[] = {
    {0x01, 0x01, W::Mac}, {0x02, 0x02, W::IPv4}, {0x03, 0x04, W::Word}, {0x06, 0x07, W::Word}};
constexpr LowRange<W> kWire0F[] = {{0x05, 0x05, W::ByteList}};
constexpr LowRange<W> kWire40[] = {{0x80, 0x85, W::QWord}};
constexpr LowRange<W> kWire87[] = {{0x06, 0x06, W::DWordList},
                                   {0x0D, 0x0E, W::DWordList},
                                   {0x07, 0x07, W::DWordWordList},
                                   {0x0A, 0x0A, W::Word}};

// Kinds 0x08 and 0x0E fall back to None, so only their listed low bytes are sent. Under kind 0x09,
// low byte 0x01 is ciphered, 0x05 takes four bytes, and the rest are multibyte text.
constexpr KindRule<W> kWireRules[] = {
    Whole<W>(0x01, W::Byte),
    Whole<W>(0x02, W::Utf8),
    Whole<W>(0x03, W::Byte),
    ByLowByte<W>(0x04, kWire04, W::Word),
    Whole<W>(0x05, W::Text),
    ByLowByte<W>(0x07, kWire07, W::DWord),
    ByLowByte<W>(0x08, kWire08, W::None),
    ByLowByte<W>(0x09, kWire09, W::MultiByte),
    Whole<W>(0x0B, W::Utf8),
    Whole<W>(0x0D, W::FixedText),
    ByLowByte<W>(0x0E, kWire0E, W::None),
    ByLowByte<W>(0x0F, kWire0F, W::VarNumber),
    ByLowByte<W>(0x40, kWire40, W::VarNumber),
    ByLowByte<W>(0x87, kWire87, W::DWord),
};

// Kinds 0x04 and 0x40 towards the page.
constexpr LowRange<T> kText04[] = {{0x8F, 0x8F, T::MonthDayTime}, {0x8D, 0x8E, T::DotPair}};
constexpr LowRange<T> kText08[] = {{0x01, 0x01, T::Utf8Of17}, {0x02, 0x02, T::MacQuoted}};
constexpr LowRange<T> kText09[] = {{0x05, 0x05, T::Dash4Quoted}};
constexpr LowRange<T> kText0E[] = {{0x01, 0x01, T::MacQuoted},  {0x02, 0x02, T::IPv4Quoted},
                                   {0x03, 0x04, T::WordQuoted}, {0x05, 0x05, T::Empty},
                                   {0x06, 0x07, T::WordQuoted}, {0x08, 0x08, T::Empty}};
constexpr LowRange<T> kText0F[] = {{0x05, 0x05, T::ByteList}};
constexpr LowRange<T> kText87[] = {
    {0x06, 0x06, T::DWordList}, {0x0D, 0x0E, T::DWordList}, {0x07, 0x07, T::DWordWordList}};

// Kind 0x40 shares kText04 with kind 0x04, so both show low bytes 0x8D to 0x8F the same way.
constexpr KindRule<T> kTextRules[] = {
    Whole<T>(0x01, T::FirstByte),
    Whole<T>(0x02, T::Utf8Of10),
    Whole<T>(0x03, T::Number124),
    ByLowByte<T>(0x04, kText04, T::ByLength),
    Whole<T>(0x05, T::Utf8),
    Whole<T>(0x07, T::ByLength),
    ByLowByte<T>(0x08, kText08, T::Omit),
    ByLowByte<T>(0x09, kText09, T::MultiByte),
    Whole<T>(0x0B, T::MultiByteOf8),
    Whole<T>(0x0D, T::FixedText),
    ByLowByte<T>(0x0E, kText0E, T::Omit),
    ByLowByte<T>(0x0F, kText0F, T::ByLength),
    ByLowByte<T>(0x40, kText04, T::ByLength),
    ByLowByte<T>(0x87, kText87, T::ByLength),
};

}  // namespace

WireForm WireFormOf(uint16_t id) {
    return Lookup(kWireRules, id, W::None);
}

TextForm TextFormOf(uint16_t id) {
    return Lookup(kTextRules, id, T::Omit);
}
