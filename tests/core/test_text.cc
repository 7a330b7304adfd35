/*
 * Checks the CUtilities text helpers: UTF-8 and wide conversion with strict errors, locale-based
 * multibyte conversion, printf-style formatting, case-blind comparison, splitting, tokenising and
 * trimming, and two configuration constants. The multibyte tests switch the process locale and set
 * it back to "C" so that later tests run under a known locale.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <stdexcept>

#include "core/constants.h"
#include "core/utilities.h"
#include "tests/common/test_support.h"

namespace {

// Mixes ASCII with multi-byte UTF-8 sequences; its wide form is spelled out in the next test.
const std::string kMixed = "Gr\xC3\xBC\xC3\x9F" "e \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x98\x80 \xD7\xA9\xD7\x9C";

TEST(Utf8, RoundTripsEveryPlane) {
    std::wstring wide = CUtilities::Utf8ToWide(kMixed);
    EXPECT_EQ(wide, L"Gr\u00fc\u00dfe \u6771\u4eac \U0001F600 \u05e9\u05dc");
    EXPECT_EQ(CUtilities::WideToUtf8(wide), kMixed);
    // A count of 0 converts up to the terminator. A count of 4 converts only the first four bytes,
    // which here end on a whole character. A null pointer gives empty text.
    EXPECT_EQ(CUtilities::Utf8ToWideN(kMixed.c_str(), 0), wide);
    EXPECT_EQ(CUtilities::Utf8ToWideN(kMixed.c_str(), 4), L"Gr\u00fc");
    EXPECT_EQ(CUtilities::Utf8ToWideN(nullptr, 3), L"");
    // A byte-order mark is an ordinary character.
    EXPECT_EQ(CUtilities::Utf8ToWide("\xEF\xBB\xBFx"), L"\ufeffx");
}

TEST(Utf8, InvalidInputRaisesRangeError) {
    // Each malformed sequence throws range_error instead of being replaced or skipped.
    for (const char* bad : {"\xFF", "\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80"}) {
        EXPECT_THROW(CUtilities::Utf8ToWide(bad), std::range_error) << bad;
    }
    EXPECT_THROW(CUtilities::WideToUtf8(std::wstring(1, wchar_t(0xD800))), std::range_error);
    EXPECT_THROW(CUtilities::WideToUtf8(std::wstring(1, wchar_t(0x110000))), std::range_error);
}

TEST(MultiByte, KeepsNonAsciiInTheUtf8Locale) {
    // ASSERT ends the test before any conversion if no UTF-8 locale can be selected, because the
    // non-ASCII text would not survive in another locale.
    ASSERT_TRUE(CUtilities::SelectUtf8Locale());
    std::wstring wide = CUtilities::Utf8ToWide(kMixed);
    EXPECT_EQ(CUtilities::WideToMultiByte(wide), kMixed);
    EXPECT_EQ(CUtilities::MultiByteToWide(kMixed), wide);
    EXPECT_EQ(CUtilities::MultiByteToUtf8(kMixed), kMixed);
    EXPECT_EQ(CUtilities::MultiByteToUtf8(""), "");
    std::string copy;
    CUtilities::CopyWideAsMultiByte(copy, wide);
    EXPECT_EQ(copy, kMixed);
    std::setlocale(LC_ALL, "C");
}

TEST(MultiByte, CLocaleStopsAtTheFirstUnrepresentableCharacter) {
    std::setlocale(LC_ALL, "C");
    // Conversion keeps what it has converted up to the first character the C locale can't
    // represent, instead of failing.
    EXPECT_EQ(CUtilities::WideToMultiByte(L"ab\u00e9cd"), "ab");
}

// FormatString returns the written length and grows to any size. FormatStringW takes at most 2047
// characters; one more returns -1 and leaves the output empty.
TEST(Format, NarrowHasNoLimitWideStopsAt2047) {
    std::string out;
    EXPECT_EQ(CUtilities::FormatString(out, "%s-%d", std::string(5000, 'x').c_str(), 7), 5002);
    EXPECT_EQ(out.size(), 5002u);
    EXPECT_EQ(CUtilities::FormatString(out, "%s", ""), 0);
    EXPECT_TRUE(out.empty());

    std::wstring wide;
    std::wstring fits(2047, L'a');
    EXPECT_EQ(CUtilities::FormatStringW(wide, L"%ls", fits.c_str()), 2047);
    EXPECT_EQ(wide, fits);
    std::wstring tooLong(2048, L'a');
    EXPECT_EQ(CUtilities::FormatStringW(wide, L"%ls", tooLong.c_str()), -1);
    EXPECT_TRUE(wide.empty());
}

// Null sorts before any string and equals null. The count limits how many characters are compared,
// so 'Hello' and 'help' match in 3. A proper prefix sorts first.
TEST(Compare, NoCaseRules) {
    struct Case { const char* a; const char* b; long n; int sign; };
    const Case cases[] = {
        {nullptr, nullptr, 5, 0}, {nullptr, "a", 5, -1}, {"a", nullptr, 5, 1},
        {"Hello", "hELLO", 5, 0}, {"Hello", "help", 3, 0}, {"ab", "abc", 5, -1},
        {"abc", "ab", 5, 1},      {"abc", "abd", 5, -1}, {"", "", 3, 0},
    };
    for (const auto& c : cases) {
        int r = CUtilities::CompareNoCase(c.a, c.b, c.n);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << (c.a ? c.a : "null") << " " << (c.b ? c.b : "null");
    }
    EXPECT_EQ(CUtilities::ToLower("MiXeD 1"), "mixed 1");
}

TEST(Split, PiecesAndTokens) {
    std::vector<std::string> out;
    // SplitString keeps empty pieces, turns empty input into one empty piece, and returns the
    // whole text for an empty separator. Each call replaces the output rather than appending to
    // it. The last flag of split says whether empty pieces are kept, the trailing one included.
    CUtilities::SplitString("a,,b", ",", out);
    EXPECT_EQ(out, (std::vector<std::string>{"a", "", "b"}));
    CUtilities::SplitString("", ",", out);
    EXPECT_EQ(out, (std::vector<std::string>{""}));
    CUtilities::SplitString("a,b", "", out);
    EXPECT_EQ(out, (std::vector<std::string>{"a,b"}));
    CUtilities::split(std::string("a,,b"), std::string(","), out, false);
    EXPECT_EQ(out, (std::vector<std::string>{"a", "b"}));
    CUtilities::split(std::string("a::b::"), std::string("::"), out, true);
    EXPECT_EQ(out, (std::vector<std::string>{"a", "b", ""}));

    std::vector<std::wstring> wout;
    // tokenize splits at any one of the separator characters.
    CUtilities::tokenize(std::wstring(L"x;y z"), std::wstring(L"; "), wout);
    EXPECT_EQ(wout, (std::vector<std::wstring>{L"x", L"y", L"z"}));

    std::string rest;
    // Only the first separator splits; without one, the whole text is the token and rest is
    // emptied.
    EXPECT_EQ(CUtilities::GetFirstToken(std::string("key=value=x"), std::string("="), rest), "key");
    EXPECT_EQ(rest, "value=x");
    EXPECT_EQ(CUtilities::GetFirstToken(std::string("novalue"), std::string("="), rest), "novalue");
    EXPECT_EQ(rest, "");

    std::locale c = std::locale::classic();
    EXPECT_EQ(CUtilities::trim(std::wstring(L" \t a b \n"), c), L"a b");
    EXPECT_EQ(CUtilities::trim(std::wstring(L"   "), c), L"");
}

TEST(Constants, StartPageLiesUnderTheOriginAndPassphraseIsASetting) {
    EXPECT_EQ(std::string(MAIN_PAGE_URL), std::string(CLIENT_ORIGIN_URL) + "ui/index.html");
    EXPECT_EQ(std::string(CLIENT_ORIGIN_URL).back(), '/');
    {
        // The passphrase is read from its environment variable on each Value call; when that
        // variable is unset, it falls back to a 12-character default.
        zor_test::ScopedEnv unset(COMMON_DB_PASSPHRASE.EnvName(), nullptr);
        EXPECT_EQ(COMMON_DB_PASSPHRASE.Value().size(), 12u);
    }
    zor_test::ScopedEnv set(COMMON_DB_PASSPHRASE.EnvName(), "another-secret");
    EXPECT_EQ(COMMON_DB_PASSPHRASE.Value(), "another-secret");
}

}  // namespace
