#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>

#include "core/utilities.h"

namespace {

TEST(Sleep, SleepsAndRefusesNegative) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(CUtilities::SleepMs(30), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
    EXPECT_EQ(CUtilities::SleepMs(-1), -1);
}

TEST(Clock, TickCountIsWallClockMilliseconds) {
    int64_t ms = CUtilities::GetTickCountMs();
    EXPECT_NEAR(static_cast<double>(ms / 1000), static_cast<double>(time(nullptr)), 2.0);
    int64_t a = CUtilities::GetMonotonicMs();
    EXPECT_GE(CUtilities::GetMonotonicMs(), a);
}

TEST(Clock, IsTimeElapsed) {
    time_t zero = 0, now = time(nullptr), ten = 10, past = now - 20;
    EXPECT_FALSE(CUtilities::IsTimeElapsed(&zero, &ten));
    EXPECT_FALSE(CUtilities::IsTimeElapsed(&now, &zero));
    EXPECT_FALSE(CUtilities::IsTimeElapsed(&now, &ten));
    EXPECT_TRUE(CUtilities::IsTimeElapsed(&past, &ten));
}

TEST(Address, ConversionsAndResolution) {
    EXPECT_EQ(CUtilities::TextToIPv4("10.1.2.3"), inet_addr("10.1.2.3"));
    EXPECT_EQ(CUtilities::TextToIPv4("localhost"), 0u);
    EXPECT_EQ(CUtilities::WideToIPv4(L"192.168.0.9"), inet_addr("192.168.0.9"));
    EXPECT_EQ(CUtilities::ResolveHostIPv4(""), 0u);
    EXPECT_EQ(CUtilities::ResolveHostIPv4("x"), 0u);
    EXPECT_EQ(CUtilities::ResolveHostIPv4("127.0.0.2"), inet_addr("127.0.0.2"));
    // A malformed dotted address is no address, never the broadcast value.
    EXPECT_EQ(CUtilities::ResolveHostIPv4("1.2.3.999"), 0u);
    EXPECT_EQ(CUtilities::ResolveHostIPv4("12"), 0u);
    EXPECT_EQ(CUtilities::ResolveHostIPv4("255.255.255.255"), 0xFFFFFFFFu);
    EXPECT_EQ(CUtilities::ResolveHostIPv4("localhost"), inet_addr("127.0.0.1"));
    EXPECT_EQ(CUtilities::ResolveHostIPv4("no-such-host.invalid"), 0u);
}

TEST(Interfaces, LoopbackIsLeftOutWhenAnyInterfaceHasALinkAddress) {
    std::multimap<std::string, InterfaceAddressInfo> list;
    int count = CUtilities::GetNetworkInterfaces(list);
    EXPECT_EQ(count, static_cast<int>(list.size()));
    bool anyMac = false;
    for (const auto& [name, info] : list) anyMac |= !info.m_strMac.empty();
    for (const auto& [name, info] : list) {
        EXPECT_TRUE(info.m_nFamily == AF_INET || info.m_nFamily == AF_INET6);
        EXPECT_NE(info.m_strAddress, "0.0.0.0");
        if (anyMac) {
            EXPECT_EQ(info.m_strMac.size(), 12u) << name;
            EXPECT_NE(name, "lo");
        }
    }
}

TEST(Version, ParsesLongAndShortForms) {
    struct Case {
        const char* text;
        bool ok;
        const char* textAfter;
        bool shortForm;
        int major, minor, patch;
        char kind;
    };
    const Case cases[] = {
        {"R6.1.5", true, "6.1.5", false, 6, 1, 5, 'R'},
        {"r10.20.30.4", true, "10.20.30.4", false, 10, 20, 30, 'R'},
        {"6.1.15", true, "6.1.15", false, 6, 1, 15, '?'},
        {"C.234", true, "3.234", true, 3, -1, -1, 'T'},
        {"5.234", true, "5.234", true, 5, -1, -1, 'R'},
        {"R6015x", true, "R6015x", false, -1, -1, -1, '?'},
        {"R6.x.5", false, "R6.x.5", false, 6, -1, -1, 'R'},
        {".1.2.3", false, ".1.2.3", false, -1, -1, -1, '?'},
        {"R6.1", false, "R6.1", false, -1, -1, -1, '?'},
        {"R99999999999.1.2", false, "R99999999999.1.2", false, -1, -1, -1, 'R'},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        bool shortForm = false;
        int major = -1, minor = -1, patch = -1;
        char kind = '?';
        EXPECT_EQ(CUtilities::ParseVersionText(text, &shortForm, &major, &minor, &patch, &kind), c.ok)
            << c.text;
        EXPECT_EQ(text, c.textAfter) << c.text;
        EXPECT_EQ(shortForm, c.shortForm) << c.text;
        EXPECT_EQ(major, c.major) << c.text;
        EXPECT_EQ(minor, c.minor) << c.text;
        EXPECT_EQ(patch, c.patch) << c.text;
        EXPECT_EQ(kind, c.kind) << c.text;
    }
}

TEST(TextTests, DigitsAndWhiteSpace) {
    EXPECT_TRUE(CUtilities::IsDigitString("0123"));
    EXPECT_FALSE(CUtilities::IsDigitString(""));
    EXPECT_FALSE(CUtilities::IsDigitString("12a"));
    std::string text = " \t a b \n";
    CUtilities::RemoveWhiteSpace(text, true);
    EXPECT_EQ(text, "a b \n");
    CUtilities::RemoveWhiteSpace(text, false);
    EXPECT_EQ(text, "ab");
}

}  // namespace
