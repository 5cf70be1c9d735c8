// Shared setup for the message tests: a clean fake terminal, a counter that
// seeds afresh, and a check that every test gives back the pool slots it took.
#ifndef HOSTLINK_TESTS_UNIT_MESSAGE_TEST_SUPPORT_H
#define HOSTLINK_TESTS_UNIT_MESSAGE_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/byte_io.h"
#include "platform/fake/fake_platform.h"
#include "protocol/message_factory.h"
#include "protocol/message_pool.h"
#include "protocol/sequence.h"
#include "tests/support/wire_bytes.h"

class MessageTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake::Reset();
        hl::SetSequenceForTest(0);
        poolBefore = hl::MessagePool::InUse();
    }
    void TearDown() override {
        EXPECT_EQ(hl::MessagePool::InUse(), poolBefore) << "pool slots leaked";
    }

    uint32_t poolBefore = 0;
};

using hltest::Concat;
using hltest::Header;

// Packs m (rewound first) in one piece of its Size().
inline std::vector<uint8_t> PackWhole(hl::Message& m) {
    std::vector<uint8_t> out(m.Size());
    m.Rewind();
    EXPECT_EQ(m.Pack(out.data(), static_cast<uint32_t>(out.size())), 1);
    return out;
}

#endif  // HOSTLINK_TESTS_UNIT_MESSAGE_TEST_SUPPORT_H
