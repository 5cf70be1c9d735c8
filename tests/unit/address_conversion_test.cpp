// hcLong2StrIP and hcStrIP2Long.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "hostlink.h"
#include "platform/fake/fake_platform.h"

namespace {

TEST(AddressConversionTest, NumberToText) {
    struct Case {
        // The first octet sits in the top byte, so 0xC0A80001 reads C0.A8.00.01, giving
        // 192.168.0.1.
        uint32_t address;
        const char* text;
    };
    const Case cases[] = {
        {0xC0A80001u, "192.168.0.1"}, {0u, "0.0.0.0"},
        {0x0A00FF05u, "10.0.255.5"},  {0xFFFFFFFFu, "255.255.255.255"},
        {0x64090A63u, "100.9.10.99"},
    };
    for (const Case& c : cases) {
        // Room for the longest text, 15 characters, plus its terminator.
        char text[16];
        // A non-zero fill makes any byte the call leaves untouched fail the zero check below.
        std::memset(text, '#', sizeof text);
        // Compares pointers, not text: the result must be the caller's own buffer.
        EXPECT_EQ(hcLong2StrIP(c.address, text), text);
        EXPECT_STREQ(text, c.text) << std::hex << c.address;
        // All 16 bytes are written: the rest of the buffer is zero.
        for (size_t i = std::strlen(c.text); i < sizeof text; ++i) EXPECT_EQ(text[i], 0) << i;
    }
}

TEST(AddressConversionTest, NumberToTextWithoutBuffer) {
    // Starts from a clean record, so the emptiness check below covers this call alone.
    fake::Reset();
    EXPECT_EQ(hcLong2StrIP(0x01020304u, nullptr), nullptr);
    EXPECT_TRUE(fake::Calls().empty());
}

TEST(AddressConversionTest, TextToNumber) {
    struct Case {
        const char* text;
        // Groups fill from the top byte down, and missing or empty ones count as zero: "10.1"
        // gives 0A, 01, 00, 00.
        uint32_t address;
    };
    const Case cases[] = {
        {"192.168.0.1", 0xC0A80001u},
        {"10.1", 0x0A010000u},
        {"1..2.3", 0x01000203u},
        {"", 0u},
        {".", 0u},
        {"300.0.0.1", 0x2C000001u},  // 300 keeps its low 8 bits
        {"001.002.003.004", 0x01020304u},
        {"255.255.255.255", HC_IP_INVALID},  // the same value as unreadable text
        {"1.2.3.1234", HC_IP_INVALID},
        {"1234", HC_IP_INVALID},
        {"a.b", HC_IP_INVALID},
        {"1.2.3.-4", HC_IP_INVALID},
        {" 1.2.3.4", HC_IP_INVALID},
        {"1.2.3.4 ", HC_IP_INVALID},
        // A fifth group has no group byte to go to.
        {"1.2.3.4.5", HC_IP_INVALID},
        {"1.2.3.4.", HC_IP_INVALID},
        {"1.2.3.4.5.6.7.89", HC_IP_INVALID},
        {"1.2.3.4.5.6.7.8.9.10", HC_IP_INVALID},
    };
    for (const Case& c : cases) {
        // The quotes keep empty text and outer spaces visible in a failure message.
        EXPECT_EQ(hcStrIP2Long(c.text), c.address) << '"' << c.text << '"';
    }
    // Null counts as unreadable, unlike empty text, which gives 0.
    EXPECT_EQ(hcStrIP2Long(nullptr), HC_IP_INVALID);
}

}  // namespace
