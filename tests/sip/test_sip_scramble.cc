// Body scrambling: hand-worked cases with small constants, then the program's own constants.
#include <gtest/gtest.h>

#include "messaging/sip/body_scramble.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Small constants so that every step can be followed by hand. The previous scrambled byte feeds
// back as a signed number:
// byte 2: 0x41 ^ 0xC3 = 0x82
// byte 3: ((-126) + 0x1000) * 3 + 0x0100 = 0x2F86; 0x42 ^ 0x2F = 0x6D
// byte 4: ((109) + 0x2F86) * 3 + 0x0100 = 0x90D9; 0x43 ^ 0x90 = 0xD3
// byte 5: ((-45) + 0x90D9) * 3 + 0x0100 = 0xB304; 0x44 ^ 0xB3 = 0xF7
// byte 6: ((-9) + 0xB304) * 3 + 0x0100 = 0x19F1; 0x45 ^ 0x19 = 0x5C
// Feeding back the plain byte instead would give 82 73 D4 82 13, reading it unsigned 82 70 DA 95 33.
constexpr ScrambleParams kHand{0xC3, 0x1000, 3, 0x0100};

TEST(SipBodyScramble, HandWorkedStreamBothWays) {
    const Bytes plain{0x00, 0x07, 0x41, 0x42, 0x43, 0x44, 0x45};
    const Bytes scrambled{0x00, 0x07, 0x82, 0x6D, 0xD3, 0xF7, 0x5C};
    EXPECT_EQ(ScrambleStream(plain.data(), plain.size(), kHand), scrambled);
    // Undoing feeds back the input, which is the same scrambled byte.
    EXPECT_EQ(UnscrambleStream(scrambled.data(), scrambled.size(), kHand), plain);
}

TEST(SipBodyScramble, LengthBytesStayPlainAndShortBodiesPassUnchanged) {
    for (const Bytes& body : {Bytes{}, Bytes{0x7F}, Bytes{0x01, 0x02}}) {
        EXPECT_EQ(ScrambleStream(body.data(), body.size(), kHand), body);
        EXPECT_EQ(AppScrambleBody(body.data(), body.size()), body);
    }
    const Bytes one{0xAB, 0xCD, 0x00};
    EXPECT_EQ(ScrambleStream(one.data(), one.size(), kHand), (Bytes{0xAB, 0xCD, 0xC3}));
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
