// The emulated update service and prompts, driven by the settings file.
#include "platform/terminal/update_service.h"
#include "tests/support/cp932.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/qx.h"
#include "platform/terminal/terminal_settings.h"
#include "platform/terminal/terminal_state.h"

#include "exit_guard.h"

namespace {

// Standard input replaced for the lifetime of the object.
class StdinFrom {
public:
    // The old descriptor 0 is kept as a duplicate before dup2 replaces it, so the destructor can
    // put it back. The object does not take over fd; the caller still closes it.
    explicit StdinFrom(int fd) : saved_(dup(0)) { dup2(fd, 0); }
    ~StdinFrom() {
        dup2(saved_, 0);
        close(saved_);
    }

private:
    int saved_;
};

// Gives each test its own temporary directory and points the settings path at a file inside it. A
// test that never calls UseSettings runs without that file, which is how the defaults are checked.
class UpdateServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/hostlink_update_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // The variable is set before Reset, so that whatever is loaded after the reset comes from
        // this test's directory.
        setenv("HOSTLINK_TERMINAL", (dir_ + "/terminal.ini").c_str(), 1);
        Reset();
    }
    void TearDown() override {
        Reset();
        ASSERT_EQ(system(("rm -rf '" + dir_ + "'").c_str()), 0);
    }

    // Replaces the whole file, so settings from an earlier call do not carry over. The temporary
    // stream is destroyed at the end of its statement, which flushes and closes the file before
    // Reset runs. The reset also restarts the counts in UpdateRecord.
    void UseSettings(const std::string& content) {
        std::ofstream(dir_ + "/terminal.ini", std::ios::trunc) << content;
        Reset();
    }

    static void Reset() {
        hl::ResetTerminalForTest();
        hl::ResetUpdateServiceForTest();
    }

    // Result of a question (style 68) with nothing to answer it but the settings
    // and the console.
    static int32_t Ask(std::string* shown = nullptr) {
        ::testing::internal::CaptureStderr();
        int32_t r = qxMessageBox("?", 68, "T", 1);
        std::string err = ::testing::internal::GetCapturedStderr();
        if (shown != nullptr) *shown = err;
        return r;
    }

    std::string dir_;
};

struct Reported {
    int32_t level;
    std::string name;
    uint8_t major;
    uint8_t minor;
};

// Both outputs are filled with junk first. The name buffer starts with no terminator, so finding
// one proves that the call wrote it within the 64 bytes, and 0xEE in the version makes an expected
// 0 mean that a zero was really stored.
Reported Notify() {
    char name[64];
    std::memset(name, 'x', sizeof(name));
    uint8_t scratch[40];
    uint8_t version[2] = {0xEE, 0xEE};
    int32_t level = qxQuNotify(name, scratch, sizeof(scratch), version);
    EXPECT_NE(std::memchr(name, '\0', sizeof(name)), nullptr);
    return {level, name, version[0], version[1]};
}

TEST_F(UpdateServiceTest, NotifyReportsTheSettings) {
    Reported r = Notify();
    EXPECT_EQ(r.level, 0);
    EXPECT_EQ(r.name, "");
    EXPECT_EQ(r.major, 0);
    EXPECT_EQ(r.minor, 0);

    UseSettings("update_level = 3\nupdate_name = Picker\nupdate_version = 1.5\n");
    for (int i = 0; i < 3; ++i) {
        r = Notify();
        EXPECT_EQ(r.level, 3);
        EXPECT_EQ(r.name, "Picker");
        EXPECT_EQ(r.major, 1);
        EXPECT_EQ(r.minor, 5);
    }
    // Four calls were made in this test, but the first came before UseSettings and its reset, so 3
    // remain.
    EXPECT_EQ(hl::UpdateRecord().notifies, 3u);
}

TEST_F(UpdateServiceTest, NotifyResultListOverridesTheLevelCallByCall) {
    UseSettings("update_level = 3\nupdate_notify_results = -3,2,4\nupdate_version = 2.10\n");
    // The list gives one result for each call and its last entry then repeats: -3, 2, 4, 4, 4. The
    // update_level of 3 is not seen while the list is set.
    const int32_t expected[] = {-3, 2, 4, 4, 4};
    for (int32_t level : expected) EXPECT_EQ(Notify().level, level);
    // The part after the dot is a whole number, so 2.10 gives minor 10 and not 1.
    EXPECT_EQ(Notify().minor, 10);

    // A reset starts the list again.
    Reset();
    EXPECT_EQ(Notify().level, -3);
}

TEST_F(UpdateServiceTest, NameOfSixtyThreeCharactersIsReportedWhole) {
    // 63 characters and the terminator exactly fill the 64-byte buffer in Notify.
    const std::string name(63, 'n');
    UseSettings("update_name = " + name + "\n");
    EXPECT_EQ(Notify().name, name);
}

TEST_F(UpdateServiceTest, RegisterAndPrepareAreRecorded) {
    const uint8_t version[2] = {1, 2};
    EXPECT_EQ(qxQuRegister("Picker", version), 0);
    EXPECT_EQ(qxQuPrepare(0), 0);
    EXPECT_EQ(qxQuPrepare(0), 0);
    const std::string tooLong(80, 'L');
    EXPECT_EQ(qxQuRegister(tooLong.c_str(), version), 0);
    hl::UpdateRecordForTest r = hl::UpdateRecord();
    EXPECT_EQ(r.registers, 2u);
    // The record holds the latest registration, with its 80 characters cut to 63.
    EXPECT_EQ(std::string(r.name), std::string(63, 'L'));
    EXPECT_EQ(r.version[1], 2);
    EXPECT_EQ(r.prepares, 2u);

    // A null name and version are accepted, and the earlier name is replaced by an empty one
    // rather than kept.
    qxQuRegister(nullptr, nullptr);
    EXPECT_STREQ(hl::UpdateRecord().name, "");
}

TEST_F(UpdateServiceTest, RestartReturnsWhenTheSettingsSaySo) {
    UseSettings("restart = return\n");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(qxRestart(0), 0);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("restart"), std::string::npos);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    EXPECT_EQ(hl::UpdateRecord().restarts, 1u);
}

TEST_F(UpdateServiceTest, RestartByDefaultEndsTheProcessWithStatusZero) {
    // The statement runs in a child process, so the exit does not end the test run. The text is
    // matched against what the child wrote to stderr.
    EXPECT_EXIT(
        {
            ExpectProcessExit();
            qxRestart(0);
        },
        ::testing::ExitedWithCode(0), "terminal: restart");
}

TEST_F(UpdateServiceTest, PromptsAreShownInUtf8) {
    UseSettings("message_box_answer = 16\n");
    const std::string title = "ｸｲｯｸｱｯﾌﾟﾃﾞｰﾄ";
    const std::string text = "アプリ更新をおこないますか\n\nTitle:Picker\n\nVer:01.05";
    ::testing::internal::CaptureStderr();
    // The literals here are UTF-8 and Cp932 converts them for the call, so getting the same
    // literals back on stderr shows the conversion in the other direction. Style 68 is a question
    // and takes the configured 16.
    EXPECT_EQ(qxMessageBox(Cp932(text).c_str(), 68, Cp932(title).c_str(), 1), 16);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "terminal: question: " + title + "\n" + text + "\n");

    ::testing::internal::CaptureStderr();
    // Style 2 is a notice: it returns 1 although the settings still say 16.
    EXPECT_EQ(qxMessageBox(Cp932(text).c_str(), 2, Cp932(title).c_str(), 1), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "terminal: notice: " + title + "\n" + text + "\n");

    const std::string failure = "アプリ更新に失敗しました";
    ::testing::internal::CaptureStderr();
    qxShowMessage(Cp932(failure).c_str(), 2);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "terminal: message\n" + failure + "\n");
    // Two boxes and one message share a single count.
    EXPECT_EQ(hl::UpdateRecord().prompts, 3u);
}

// One write, so that nothing else written to stderr can land inside a prompt.
TEST_F(UpdateServiceTest, PromptIsOneWrite) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, pair), 0);  // one datagram per write
    const int saved = dup(2);
    dup2(pair[0], 2);
    qxMessageBox("line 1\nline 2", 2, "T", 1);
    // stderr is restored before the first check, so a failure report goes to the real stderr and
    // not into the socket.
    dup2(saved, 2);
    close(saved);
    char buf[512];
    // Without MSG_DONTWAIT, a missing datagram would block the test instead of failing it.
    const ssize_t first = recv(pair[1], buf, sizeof(buf), MSG_DONTWAIT);
    ASSERT_GT(first, 0);
    EXPECT_EQ(std::string(buf, first), "terminal: notice: T\nline 1\nline 2\n");
    EXPECT_EQ(recv(pair[1], buf, sizeof(buf), MSG_DONTWAIT), -1) << "a second write";
    close(pair[0]);
    close(pair[1]);
}

TEST_F(UpdateServiceTest, BytesThatDoNotConvertOrControlTheConsoleBecomeMarks) {
    // A lone lead byte, an escape sequence, and a lead byte cut by the end.
    ::testing::internal::CaptureStderr();
    // 0x83 followed by 0x01 is no valid pair and gives two marks. The escape byte gives one and
    // leaves "[2J" as plain text, and the final 0x82 gives one.
    qxShowMessage("a\x83\x01z \x1b[2J\x82", 2);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "terminal: message\na??z ?[2J?\n");
}

TEST_F(UpdateServiceTest, AnswerComesFromTheSettings) {
    struct Case {
        std::string settings;
        int32_t question;
    };
    const Case cases[] = {{"message_box_answer = 16\n", 16},
                          {"message_box_answer = 7\n", 7},
                          {"message_box_answer = -1\n", -1},
                          {"", 0}};  // unset, stdin not a terminal: nothing is read from it
    // A pipe with "yes" already waiting is not a terminal. If it were read, the unset case would
    // answer 16 instead of 0. The write end is closed so that a stray read would meet the end of
    // input rather than hang.
    int typed[2];
    ASSERT_EQ(pipe(typed), 0);
    ASSERT_EQ(write(typed[1], "yes\n", 4), 4);
    close(typed[1]);
    StdinFrom input(typed[0]);
    for (const Case& c : cases) {
        UseSettings(c.settings);
        EXPECT_EQ(Ask(), c.question) << c.settings;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(qxMessageBox("n", 2, "T", 1), 1) << c.settings;  // a notice asks nothing
        ::testing::internal::GetCapturedStderr();
    }
    close(typed[0]);
}

TEST_F(UpdateServiceTest, UnsetAnswerIsAskedOnTheConsole) {
    struct Case {
        const char* typed;
        int32_t answer;
    };
    // Case and trailing white space do not matter, but the whole word must match: "yesterday" is a
    // no, as is an empty line.
    const Case cases[] = {{"yes\n", 16}, {"Y\n", 16},        {"y \r\n", 16},
                          {"no\n", 0},   {"yesterday\n", 0}, {"\n", 0}};
    for (const Case& c : cases) {
        // The slave side of a pseudo-terminal counts as a terminal, unlike the pipe above, and
        // what is written to the master arrives there as typed input. O_NOCTTY keeps it from
        // becoming the controlling terminal of the test process.
        int master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
        ASSERT_GE(slave, 0);
        ASSERT_EQ(write(master, c.typed, strlen(c.typed)), static_cast<ssize_t>(strlen(c.typed)));
        std::string shown;
        {
            // The inner scope puts standard input back before the slave is closed.
            StdinFrom input(slave);
            EXPECT_EQ(Ask(&shown), c.answer) << c.typed;
        }
        EXPECT_NE(shown.find("yes or no"), std::string::npos);
        close(slave);
        close(master);
    }
}

}  // namespace
