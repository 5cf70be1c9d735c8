// time_scale shortens every wait of the emulated terminal: its sleeps, its
// selects and the file service's waits. Each wait here would take more than
// half an hour unscaled and takes 0.2 s scaled; one that ignores the scale is
// reported after a minute instead of holding the run.
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "platform/terminal/file_service.h"
#include "terminal_fixture.h"

namespace {

class TimeScaleTest : public TerminalTest {
protected:
    void SetUp() override {
        TerminalTest::SetUp();
        UseSettings("time_scale = 0.0001\nown_address = 127.0.0.1\nfile_port = 0\n");
    }
    void TearDown() override {
        hl::FileServiceReset();
        TerminalTest::TearDown();
    }
};

// The wait's result once it has ended, or nothing when it is still waiting
// after a minute (it is then left to run out in its own thread).
bool Ends(const std::function<int32_t()>& wait, int32_t* result) {
    auto done = std::make_shared<std::promise<int32_t>>();
    std::future<int32_t> ended = done->get_future();
    std::thread([wait, done] { done->set_value(wait()); }).detach();
    if (ended.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return false;
    *result = ended.get();
    return true;
}

TEST_F(TimeScaleTest, EveryWaitIsScaled) {
    struct Case {
        const char* what;
        std::function<int32_t()> wait;
        int32_t result;
    };
    const Case cases[] = {
        {"sleep of 2000 s",
         [] {
             qxSleep(20000, 0);
             return 0;
         },
         0},
        {"select of 2000 s",
         [] {
             QxTimeVal limit = {2000, 0};
             return qxSocketSelect(0, nullptr, nullptr, nullptr, &limit);
         },
         0},
        {"file service wait of 2000 s",
         [] {
             if (qxCommListen(2) != 0) return -1;
             return qxCommWait(2000, 0, 0);
         },
         QXCOMM_TIMEOUT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int32_t result = 1;
        ASSERT_TRUE(Ends(c.wait, &result)) << "still waiting after a minute";
        EXPECT_EQ(c.result, result);
    }
}

}  // namespace
