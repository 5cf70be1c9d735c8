// hcTimeOutSet, hcTimeOutGet and the unsupported calls.
#include <gtest/gtest.h>

#include "hostlink.h"

namespace {

// Exercises the time-outs held in the globals gReqTimeOut and gFTPTimeOut through hcTimeOutSet and
// hcTimeOutGet, and checks that two further calls report HC_E_NOT_SUPPORTED. As the globals
// outlive a test, the fixture stores 7 and 30 before and after it, and the table test does so
// again for each row.
class TimeOutTest : public ::testing::Test {
protected:
    void SetUp() override {
        gReqTimeOut = 7;
        gFTPTimeOut = 30;
    }
    void TearDown() override { SetUp(); }
};

TEST_F(TimeOutTest, SetChecksEachArgumentInTurn) {
    struct Case {
        int16_t request;
        int16_t file;
        HcResult result;
        int16_t requestAfter;
        int16_t fileAfter;
    };
    // Zero is accepted and keeps the stored value, 1 to 300 is stored, and 301 or a negative
    // number is refused: {10, 0} ends as 10 and 30.
    const Case cases[] = {
        {0, 0, HC_OK, 7, 30},       {1, 300, HC_OK, 1, 300},
        {300, 1, HC_OK, 300, 1},    {0, 10, HC_OK, 7, 10},
        {10, 0, HC_OK, 10, 30},     {301, 5, HC_E_ARG1, 7, 30},
        {-1, 5, HC_E_ARG1, 7, 30},  {-32768, 0, HC_E_ARG1, 7, 30},
        {5, 301, HC_E_ARG2, 5, 30},  // the valid first value stays stored
        {0, -1, HC_E_ARG2, 7, 30},  {301, 301, HC_E_ARG1, 7, 30},
    };
    for (const Case& c : cases) {
        SetUp();
        EXPECT_EQ(hcTimeOutSet(c.request, c.file), c.result) << c.request << "," << c.file;
        EXPECT_EQ(gReqTimeOut, c.requestAfter) << c.request << "," << c.file;
        EXPECT_EQ(gFTPTimeOut, c.fileAfter) << c.request << "," << c.file;
    }
}

TEST_F(TimeOutTest, GetChecksPointersBeforeWriting) {
    uint16_t request = 0xAAAA;
    uint16_t file = 0xBBBB;
    EXPECT_EQ(hcTimeOutGet(nullptr, nullptr), HC_E_ARG1);
    EXPECT_EQ(hcTimeOutGet(nullptr, &file), HC_E_ARG1);
    EXPECT_EQ(hcTimeOutGet(&request, nullptr), HC_E_ARG2);
    // The marker values survive the three failed calls, so a null in one place leaves the other
    // output unwritten.
    EXPECT_EQ(request, 0xAAAA);
    EXPECT_EQ(file, 0xBBBB);

    gReqTimeOut = 120;
    EXPECT_EQ(hcTimeOutGet(&request, &file), HC_OK);
    EXPECT_EQ(request, 120);
    EXPECT_EQ(file, 30);
}

TEST(UnsupportedCallsTest, ReportNotSupported) {
    EXPECT_EQ(hcFindTrouble(), HC_E_NOT_SUPPORTED);
    EXPECT_EQ(hcWaitFT(7), HC_E_NOT_SUPPORTED);
}

}  // namespace
