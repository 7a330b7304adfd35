// Body scrambling: hand-worked cases with small constants, then the program's own constants.
#include <gtest/gtest.h>

#include "messaging/sip/body_scramble.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Small constants so that every step can be followed by hand:
// byte 2: 0x41 ^ 0x12 = 0x53; state (0x53 + 0x0100) * 2 + 1 = 0x02A7, byte 3: 0x42 ^ 0x02 = 0x40;
// state (0x40 + 0x02A7) * 2 + 1 = 0x05CF, byte 4: 0x43 ^ 0x05 = 0x46.
constexpr ScrambleParams kHand{0x12, 0x0100, 2, 1};

TEST(SipBodyScramble, HandWorkedStreamBothWays) {
    const Bytes plain{0x00, 0x05, 0x41, 0x42, 0x43};
    const Bytes scrambled{0x00, 0x05, 0x53, 0x40, 0x46};
    EXPECT_EQ(ScrambleStream(plain.data(), plain.size(), kHand), scrambled);
    EXPECT_EQ(UnscrambleStream(scrambled.data(), scrambled.size(), kHand), plain);
}

TEST(SipBodyScramble, PreviousByteEntersSigned) {
    // Byte 2 scrambles to 0x90, which counts as -112: state (-112 + 256) * 2 + 1 = 0x0121, so
    // byte 3 is 0x42 ^ 0x01 = 0x43 (read unsigned it would be 0x0321 and 0x41).
    const ScrambleParams params{0x00, 0x0100, 2, 1};
    const Bytes plain{0x00, 0x04, 0x90, 0x42};
    EXPECT_EQ(ScrambleStream(plain.data(), plain.size(), params), (Bytes{0x00, 0x04, 0x90, 0x43}));
    const Bytes back{0x00, 0x04, 0x90, 0x43};
    EXPECT_EQ(UnscrambleStream(back.data(), back.size(), params), plain);
}

TEST(SipBodyScramble, LengthBytesStayPlainAndShortBodiesPassUnchanged) {
    for (const Bytes& body : {Bytes{}, Bytes{0x7F}, Bytes{0x01, 0x02}}) {
        EXPECT_EQ(ScrambleStream(body.data(), body.size(), kHand), body);
        EXPECT_EQ(AppScrambleBody(body.data(), body.size()), body);
    }
    const Bytes one{0xAB, 0xCD, 0x00};
    EXPECT_EQ(ScrambleStream(one.data(), one.size(), kHand), (Bytes{0xAB, 0xCD, 0x12}));
}

TEST(SipBodyScramble, TwoFragmentsInOneBodyAreOneStream) {
    const Bytes first{0x00, 0x05, 0x10, 0x20, 0x30};
    const Bytes second{0x00, 0x04, 0x40, 0x50};
    Bytes body = first;
    body.insert(body.end(), second.begin(), second.end());
    const Bytes whole = AppScrambleBody(body.data(), body.size());
    Bytes separately = AppScrambleBody(first.data(), first.size());
    const Bytes tail = AppScrambleBody(second.data(), second.size());
    separately.insert(separately.end(), tail.begin(), tail.end());
    EXPECT_NE(whole, separately);
    EXPECT_NE(whole[5], 0x00) << "the second fragment's length bytes are scrambled too";
    // The gateway scrambles with the incoming constants; the client reads the whole body back.
    const ScrambleParams in = IncomingScrambleParams();
    const Bytes fromGateway = ScrambleStream(body.data(), body.size(), in);
    EXPECT_EQ(AppUnscrambleBody(fromGateway.data(), fromGateway.size()), body);
    // And the client's own direction undoes with the outgoing constants.
    EXPECT_EQ(UnscrambleStream(whole.data(), whole.size(), OutgoingScrambleParams()), body);
}

}  // namespace
