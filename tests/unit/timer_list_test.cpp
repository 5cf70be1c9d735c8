/*
 * Steps the shared timer list by hand, one Tick at a time, with timers that count their own
 * firings. Tests set a timer's count directly. Tick lowers it and calls OnTimer on the step from 1
 * to 0. The list is a singleton that outlives each test, so the fixture's teardown takes its
 * timers off and checks that nothing is left behind.
 */
#include "engine/timer_list.h"
#include "case_names.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class CountingTimer : public hl::Timer {
public:
    int fired = 0;
    int32_t rearmTo = -1;  // count set again from OnTimer, -1 for none
    bool removeOnFire = false;
    void OnTimer() override {
        ++fired;
        // Runs inside Tick, so the new value survives only because the list writes nothing to
        // count after OnTimer returns.
        if (rearmTo >= 0) count = rearmTo;
        if (removeOnFire) hl::TimerList::Instance().Remove(this);
    }
};

class TimerListTest : public ::testing::Test {
protected:
    // Both are removed whichever the test added, since Remove ignores an unregistered timer. One
    // left registered would leave the singleton pointing into a destroyed fixture.
    void TearDown() override {
        hl::TimerList::Instance().Remove(&a);
        hl::TimerList::Instance().Remove(&b);
        EXPECT_EQ(hl::TimerList::Instance().Count(), 0);
    }
    hl::TimerList& list = hl::TimerList::Instance();
    CountingTimer a;
    CountingTimer b;
};

TEST_F(TimerListTest, NewTimerIsStopped) {
    EXPECT_EQ(a.count, -1);
}

TEST_F(TimerListTest, HoldsOneTimerOnly) {
    EXPECT_EQ(list.Add(&a), 1);
    EXPECT_EQ(list.Add(&b), 0);
    EXPECT_EQ(list.Count(), 1);
    a.count = 1;
    b.count = 1;
    list.Tick();
    EXPECT_EQ(a.fired, 1);
    EXPECT_EQ(b.fired, 0);
    EXPECT_EQ(b.count, 1);  // the refused timer was never ticked
}

TEST_F(TimerListTest, RemoveFreesTheEntry) {
    ASSERT_EQ(list.Add(&a), 1);
    list.Remove(&b);  // not registered: nothing changes
    EXPECT_EQ(list.Count(), 1);
    list.Remove(&a);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.Add(&b), 1);
}

TEST_F(TimerListTest, TickOnEmptyListDoesNothing) {
    a.count = 1;
    list.Tick();
    EXPECT_EQ(a.fired, 0);
    EXPECT_EQ(a.count, 1);
}

struct CountCase {
    int32_t start;
    std::vector<int> firedAfterTick;  // cumulative firings after each tick
    int32_t endCount;
};

class TimerCountTest : public TimerListTest, public ::testing::WithParamInterface<CountCase> {};

TEST_P(TimerCountTest, FiresWhenTheCountReachesZero) {
    const CountCase& c = GetParam();
    ASSERT_EQ(list.Add(&a), 1);
    a.count = c.start;
    std::vector<int> fired;
    for (size_t i = 0; i < c.firedAfterTick.size(); ++i) {
        list.Tick();
        fired.push_back(a.fired);
    }
    EXPECT_EQ(fired, c.firedAfterTick);
    EXPECT_EQ(a.count, c.endCount);
}

// A start of 3 fires on the third tick and rests at -1, so the fourth adds nothing. A start of 0
// also ends at -1 but without firing.
INSTANTIATE_TEST_SUITE_P(Counts, TimerCountTest,
                         ::testing::Values(CountCase{3, {0, 0, 1, 1}, -1}, CountCase{1, {1, 1}, -1},
                                           CountCase{0, {0, 0}, -1}, CountCase{-1, {0, 0}, -1}),
                         CaseByIndex());

TEST_F(TimerListTest, CountSetInOnTimerCountsFromTheNextTick) {
    ASSERT_EQ(list.Add(&a), 1);
    a.count = 1;
    a.rearmTo = 2;
    list.Tick();  // fires, re-armed to 2
    EXPECT_EQ(a.fired, 1);
    EXPECT_EQ(a.count, 2);
    list.Tick();
    EXPECT_EQ(a.fired, 1);
    list.Tick();
    EXPECT_EQ(a.fired, 2);
}

TEST_F(TimerListTest, TimerMayRemoveItselfWhileFiring) {
    ASSERT_EQ(list.Add(&a), 1);
    a.count = 1;
    a.removeOnFire = true;
    list.Tick();
    EXPECT_EQ(a.fired, 1);
    EXPECT_EQ(list.Count(), 0);
    list.Tick();
    EXPECT_EQ(a.fired, 1);
}

}  // namespace
