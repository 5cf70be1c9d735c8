// The application update against the scripted fake terminal: registration,
// the check after a request with its prompts, the fetch attempts and the
// explicit update.
#include "api/application_update.h"
#include "tests/support/cp932.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "api/port_flags.h"
#include "diag/trace_log.h"
#include "hostlink.h"
#include "platform/fake/fake_platform.h"

namespace {

using Lines = std::vector<std::string>;

// SetUp puts an empty file of this name on the fake terminal, and Trace reads the log back from
// it.
const char kLog[] = "__reqlog.l0g";
// The clock text expected in front of the "start" lines. The "end" lines are compared without it.
const char kStart[] = "2026/12/23 12:00:00 ";

// Converted when a test asks, not at start-up: a failed conversion then fails
// that test instead of the whole program.
std::string Title() {
    return Cp932("ｸｲｯｸｱｯﾌﾟﾃﾞｰﾄ");
}
std::string Failure() {
    return Cp932("アプリ更新に失敗しました");
}

// A prompt as the user should see it.
std::string Prompt(const std::string& head, const std::string& name, const std::string& version) {
    // Only the head is converted. The name and version are appended byte for byte, so callers pass
    // them exactly as the prompt must contain them, with the version already padded, such as
    // "01.05".
    return Cp932(head) + "\n\nTitle:" + name + "\n\nVer:" + version;
}

// What a prompt call handed over.
struct Shown {
    // Text and title are copied into strings, so a test can compare them after the prompt call has
    // returned and its buffers are gone.
    std::string text;
    int64_t style;
    std::string title;
    int64_t last;
};

// Each test stores a name and version with Register, sets up the terminal's replies with Offer,
// Answer or a script, runs one hl:: or hc call, and then compares what Trace and UpdateCalls read
// back. The hl:: state is global, so it has to be cleared around every test.
class UpdateTest : public ::testing::Test {
protected:
    // Some tests also call this directly to start a fresh case inside a loop, so it must work
    // without a TearDown before it. It does not clear shown_; a loop that records prompts has to
    // do that itself.
    void SetUp() override {
        fake::Reset();
        hl::TraceResetForTest();
        fake::PutFile(kLog, "");
        hl::gUpdateRegistered = 0;
        std::memset(hl::gAppName, 0, sizeof(hl::gAppName));
        std::memset(hl::gNewAppName, 0, sizeof(hl::gNewAppName));
        std::memset(hl::gAppVersion, 0, sizeof(hl::gAppVersion));
        std::memset(hl::gNewAppVersion, 0, sizeof(hl::gNewAppVersion));
        hl::gPortOpen = 0;
    }
    void TearDown() override {
        hl::TraceResetForTest();
        fake::Reset();
        hl::gPortOpen = 0;
        hl::gUpdateRegistered = 0;
    }

    static void Register(const char* name, int16_t version) {
        // A failed ASSERT in a helper leaves only the helper, so the calling test runs on with the
        // failure recorded.
        ASSERT_EQ(hcNotifyNebuSCBinfo(name, version), HC_OK);
    }

    // qxQuNotify reports this level, name and version on every call.
    static void Offer(int32_t level, const std::string& name, uint8_t major, uint8_t minor) {
        // The lambda captures by value because it runs long after Offer has returned and its name
        // argument may be gone. The name goes out with its terminator, so it can have at most 63
        // characters for a 64-byte buffer; the version goes out as two bytes, major first.
        fake::SetHook("qxQuNotify", [=](fake::CallContext& c) {
            std::strcpy(static_cast<char*>(c.pointers[0]), name.c_str());
            static_cast<uint8_t*>(c.pointers[2])[0] = major;
            static_cast<uint8_t*>(c.pointers[2])[1] = minor;
            return level;
        });
    }

    // Records every prompt and answers questions with answer.
    void Answer(int32_t answer) {
        // The hook keeps a pointer to this fixture, so it may only run while the test object
        // lives.
        fake::SetHook("qxMessageBox", [this, answer](fake::CallContext& c) {
            shown_.push_back({static_cast<const char*>(c.pointers[0]), c.call.args[1],
                              static_cast<const char*>(c.pointers[1]), c.call.args[3]});
            return answer;
        });
    }

    // The trace lines without their tick stamps and the version header.
    static Lines Trace() {
        Lines lines;
        std::istringstream in(fake::FileText(kLog));
        std::string line;
        // getline cuts at the line feed and leaves a carriage return behind, which is dropped
        // here. For example, "123\tcheck update\r" becomes "check update". Only the first tab
        // separates, so later tabs stay in the text.
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            size_t tab = line.find('\t');
            if (tab == std::string::npos) continue;  // the header
            lines.push_back(line.substr(tab + 1));
        }
        return lines;
    }

    // The update-related terminal calls with their numeric arguments that matter.
    static Lines UpdateCalls() {
        // Calls outside this set are skipped, so a test compares the order of the update's own
        // calls and is not upset by other terminal traffic. A new update call must be added here
        // before a test can see it.
        static const std::set<std::string> kWatched = {
            "qxQuRegister", "qxQuNotify",    "qxQuPrepare",  "qxRestart",
            "qxMessageBox", "qxShowMessage", "qxSleep",      "qxCommListen",
            "qxCommWait",   "qxGetSysValue", "qxSetSysValue"};
        Lines out;
        for (const fake::Call& c : fake::Calls()) {
            if (kWatched.count(c.name) == 0) continue;
            std::string s = c.name;
            // These calls show their first argument only, as in "qxSleep 10". Names without a
            // branch here, such as qxQuNotify and qxShowMessage, appear bare, and tests check
            // their details through ScratchSizes or LastCall.
            if (c.name == "qxSleep" || c.name == "qxCommListen" || c.name == "qxQuPrepare" ||
                c.name == "qxSetSysValue" || c.name == "qxRestart") {
                s += " " + std::to_string(c.args[0]);
            } else if (c.name == "qxCommWait" || c.name == "qxGetSysValue") {
                s += " " + std::to_string(c.args[0]);
                // Starts at 1 because the first argument is already written; the arguments 20, 0
                // and 0 give "qxCommWait 20,0,0".
                for (size_t i = 1; i < c.args.size(); ++i) s += "," + std::to_string(c.args[i]);
            } else if (c.name == "qxMessageBox") {
                s += " " + std::to_string(c.args[1]);
            } else if (c.name == "qxQuRegister") {
                // The two version bytes are printed as plain decimals, so 0x0102 reads
                // "qxQuRegister Picker 1.2", unlike the padded "01.02" of a prompt.
                s += " " + c.text + " " + std::to_string(c.bytes[0]) + "." +
                     std::to_string(c.bytes[1]);
            }
            out.push_back(s);
        }
        return out;
    }

    static fake::Call LastCall(const std::string& name) {
        fake::Call last;
        for (const fake::Call& c : fake::Calls()) {
            // Later matches overwrite earlier ones. If nothing matches, the result is a default
            // Call.
            if (c.name == name) last = c;
        }
        return last;
    }

    // The scratch sizes handed to qxQuNotify, call by call.
    static std::vector<int64_t> ScratchSizes() {
        std::vector<int64_t> sizes;
        for (const fake::Call& c : fake::Calls()) {
            if (c.name == "qxQuNotify") sizes.push_back(c.args[2]);
        }
        return sizes;
    }

    std::vector<Shown> shown_;
};

// Appends the calls of n fetch attempts.
void AddAttempts(Lines& calls, int n) {
    // One attempt is three calls in fixed order: prepare, listen, wait. Three attempts therefore
    // add nine lines.
    for (int i = 0; i < n; ++i) {
        calls.insert(calls.end(), {"qxQuPrepare 0", "qxCommListen 2", "qxCommWait 20,0,0"});
    }
}

// ------------------------------------------------------------ registration

TEST_F(UpdateTest, RegistrationAndWithdrawal) {
    Register("Picker", 0x0102);
    EXPECT_EQ(hl::gUpdateRegistered, 1u);
    EXPECT_STREQ(hl::gAppName, "Picker");
    EXPECT_EQ(hl::gAppVersion[0], 1);
    EXPECT_EQ(hl::gAppVersion[1], 2);

    // Without a name only -1 withdraws; the name and version stay.
    EXPECT_EQ(hcNotifyNebuSCBinfo(nullptr, 5), HC_E_ARG1);
    EXPECT_EQ(hl::gUpdateRegistered, 1u);
    EXPECT_EQ(hcNotifyNebuSCBinfo(nullptr, -1), HC_OK);
    EXPECT_EQ(hl::gUpdateRegistered, 0u);
    EXPECT_STREQ(hl::gAppName, "Picker");
    EXPECT_EQ(hl::gAppVersion[1], 2);
    // The same refusal once withdrawn: a null name with another version must not switch the
    // registration back on.
    EXPECT_EQ(hcNotifyNebuSCBinfo(nullptr, 5), HC_E_ARG1);
    EXPECT_EQ(hl::gUpdateRegistered, 0u);

    // A later registration overwrites both; the version's high byte is the major.
    Register("Sorter", static_cast<int16_t>(0xFE07));
    // As a signed 16-bit value 0xFE07 is -505. With a name given, a negative version is still a
    // version and not a withdrawal, and its high byte has to come out as 0xFE without sign
    // trouble.
    EXPECT_EQ(hl::gUpdateRegistered, 1u);
    EXPECT_STREQ(hl::gAppName, "Sorter");
    EXPECT_EQ(hl::gAppVersion[0], 0xFE);
    EXPECT_EQ(hl::gAppVersion[1], 0x07);
}

TEST_F(UpdateTest, NameOfMoreThan63CharactersIsRefusedAndChangesNothing) {
    Register("Old", 0x0304);
    // 63 characters and the terminator fill 64 bytes exactly, so this is the longest name accepted
    // and 64 characters is the first length refused.
    const std::string longest(63, 'n');
    const std::string tooLong(64, 'x');
    EXPECT_EQ(hcNotifyNebuSCBinfo(tooLong.c_str(), 0x0909), HC_E_ARG1);
    EXPECT_STREQ(hl::gAppName, "Old");
    EXPECT_EQ(hl::gAppVersion[0], 3);

    // Repeated after a withdrawal to show that a refused name does not set the registered flag
    // either.
    hcNotifyNebuSCBinfo(nullptr, -1);
    EXPECT_EQ(hcNotifyNebuSCBinfo(tooLong.c_str(), 0x0909), HC_E_ARG1);
    EXPECT_EQ(hl::gUpdateRegistered, 0u);

    Register(longest.c_str(), 0x0102);
    EXPECT_EQ(std::string(hl::gAppName), longest);
    Register("", 0x0001);  // an empty name is a name
    EXPECT_EQ(hl::gUpdateRegistered, 1u);
    EXPECT_STREQ(hl::gAppName, "");
}

TEST_F(UpdateTest, NewestInfoChecksPointersFirstThenReportsLastQuery) {
    char name[64];
    // The fill patterns make a write visible: after the refused calls both outputs must still hold
    // them.
    std::memset(name, 'z', sizeof(name));
    uint16_t version = 0xAAAA;
    // With both pointers null the error names the first argument, which fixes the order of the
    // checks.
    EXPECT_EQ(hcGetNewSCBinfo(nullptr, nullptr), HC_E_ARG1);
    EXPECT_EQ(hcGetNewSCBinfo(nullptr, &version), HC_E_ARG1);
    EXPECT_EQ(hcGetNewSCBinfo(name, nullptr), HC_E_ARG2);
    EXPECT_EQ(name[0], 'z');
    EXPECT_EQ(version, 0xAAAA);

    // Before any query the call still succeeds and reports the cleared state, an empty name and
    // version 0.
    EXPECT_EQ(hcGetNewSCBinfo(name, &version), HC_OK);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(version, 0);

    Offer(0, "Picker2", 2, 10);
    // Level 0 asks for no update, yet the query's name and version are kept for hcGetNewSCBinfo.
    EXPECT_EQ(hl::CheckUpdate(), 0);
    EXPECT_EQ(hcGetNewSCBinfo(name, &version), HC_OK);
    EXPECT_STREQ(name, "Picker2");
    // The major is the high byte: 2 * 256 + 10 = 522.
    EXPECT_EQ(version, 522);
}

TEST_F(UpdateTest, ServiceNameFillingTheBufferIsCutNotOverread) {
    fake::SetHook("qxQuNotify", [](fake::CallContext& c) {
        std::memset(c.pointers[0], 'q', 64);  // no terminator
        return 0;
    });
    (void)hl::CheckUpdate();
    // The last of the 64 bytes has to give way to a terminator, which leaves 63 characters.
    EXPECT_EQ(std::string(hl::gNewAppName), std::string(63, 'q'));
}

// ------------------------------------------------------------ the check

TEST_F(UpdateTest, CheckRetriesAFailedQueryThenFetchesAtMost) {
    Register("Picker", 0x0102);
    // The first query fails with -3, so the stored name is registered again and a sleep of 1
    // follows before the second query. That one returns 2, which decides for the fetch without a
    // prompt: no qxMessageBox is in the calls.
    fake::Script("qxQuNotify", {-3, 2});
    EXPECT_EQ(hl::CheckUpdate(), 1);
    EXPECT_EQ(UpdateCalls(),
              (Lines{"qxQuNotify", "qxQuRegister Picker 1.2", "qxSleep 1", "qxQuNotify"}));
    EXPECT_EQ(Trace(), (Lines{"check update", "qxQuNotify Retry (-3)", "QX_RF_APLIUPDATE_MOST"}));
    // Both queries use the 128-byte prompt buffer as scratch.
    EXPECT_EQ(ScratchSizes(), (std::vector<int64_t>{128, 128}));
}

TEST_F(UpdateTest, CheckGivesUpAfterTwoRetries) {
    // One query and two retries make three calls, so the 2 is not reached. The third failure, -9,
    // leaves no retry line because no retry follows it.
    fake::Script("qxQuNotify", {-7, -8, -9, 2});
    Answer(16);
    EXPECT_EQ(hl::CheckUpdate(), 0);
    EXPECT_EQ(fake::Count("qxQuNotify"), 3);
    EXPECT_EQ(Trace(), (Lines{"check update", "qxQuNotify Retry (-7)", "qxQuNotify Retry (-8)"}));
    EXPECT_TRUE(shown_.empty());
}

TEST_F(UpdateTest, LevelsThatAskForNothingShowNothing) {
    // Levels 2, 3 and 4 are the ones that lead to an update. The values around them, a large one
    // and a failure must all return 0 without a prompt.
    for (int32_t level : {0, 1, 5, 100, -1}) {
        SetUp();
        Answer(16);
        fake::Script("qxQuNotify", {level});
        EXPECT_EQ(hl::CheckUpdate(), 0) << level;
        EXPECT_TRUE(shown_.empty()) << level;
        EXPECT_EQ(Trace().back(), level < 0 ? "qxQuNotify Retry (-1)" : "check update") << level;
    }
}

TEST_F(UpdateTest, HighLevelShowsTheNoticeAndFetches) {
    Offer(3, "Picker", 1, 5);
    Answer(0);  // a notice's result does not matter
    EXPECT_EQ(hl::CheckUpdate(), 1);
    ASSERT_EQ(shown_.size(), 1u);
    // The bytes 1 and 5 are shown with two digits each, "01.05".
    EXPECT_EQ(shown_[0].text, Prompt("アプリ更新をおこないます", "Picker", "01.05"));
    EXPECT_EQ(shown_[0].style, 2);
    EXPECT_EQ(shown_[0].title, Title());
    EXPECT_EQ(shown_[0].last, 1);
    EXPECT_EQ(Trace(), (Lines{"check update", "QX_RF_APLIUPDATE_HIGH"}));
}

TEST_F(UpdateTest, NormalLevelAsksAndFetchesOnlyWhenAccepted) {
    struct Case {
        int32_t answer;
        int32_t decision;
    };
    // The answer counts as a signed 16-bit value.
    const Case cases[] = {{16, 1}, {0, 0}, {1, 0}, {6, 0}, {0x10010, 1}, {-16, 0}, {0x10000, 0}};
    // Only the low 16 bits count: 0x10010 leaves 16 and accepts, while 0x10000 leaves 0 and
    // refuses. -16 shows that the sign matters, and 16 is the only accepting value.
    for (const Case& c : cases) {
        SetUp();
        // SetUp leaves the earlier prompts in place, and the size check below expects exactly one.
        shown_.clear();
        Offer(4, "Picker", 1, 5);
        Answer(c.answer);
        EXPECT_EQ(hl::CheckUpdate(), c.decision) << c.answer;
        ASSERT_EQ(shown_.size(), 1u);
        EXPECT_EQ(shown_[0].text, Prompt("アプリ更新をおこないますか", "Picker", "01.05"));
        EXPECT_EQ(shown_[0].style, 68);
        EXPECT_EQ(shown_[0].title, Title());
        EXPECT_EQ(shown_[0].last, 1);
        Lines trace{"check update"};
        // The level is traced only after acceptance, so a refusal leaves just the opening line.
        if (c.decision == 1) trace.push_back("QX_RF_APLIUPDATE_NORM");
        EXPECT_EQ(Trace(), trace) << c.answer;
    }
}

TEST_F(UpdateTest, LongestNewNameFitsThePrompt) {
    // The longest case in CP932 is 26 bytes of question, 8 for the title label, 63 of name, 6 for
    // the version label and 5 of version. With the terminator that is 109 of the 128 bytes.
    const std::string name(63, 'N');
    Offer(4, name, 99, 99);
    Answer(16);
    EXPECT_EQ(hl::CheckUpdate(), 1);
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(shown_[0].text, Prompt("アプリ更新をおこないますか", name, "99.99"));
}

// ------------------------------------------------------------ the fetch

TEST_F(UpdateTest, FetchWithoutRegistrationEndsWithMinusOne) {
    // The missing registration shows only in the trace, as -1; the caller gets HC_OK and no
    // failure message appears.
    EXPECT_EQ(hl::RunUpdate(), HC_OK);
    EXPECT_TRUE(UpdateCalls().empty());
    EXPECT_EQ(Trace(), (Lines{std::string(kStart) + "hcUpdateApplication_sub start",
                              "hcUpdateApplication_sub end (-1)"}));
}

TEST_F(UpdateTest, FetchFailsAfterTwelveTransfersThatRunOutOfTime) {
    Register("Picker", 0x0102);
    fake::Script("qxCommWait", {-312});
    EXPECT_EQ(hl::RunUpdate(), HC_E_UPDATE);
    Lines calls;
    // Twelve is the limit of attempts. The failure message comes once, after the last of them.
    AddAttempts(calls, 12);
    calls.push_back("qxShowMessage");
    EXPECT_EQ(UpdateCalls(), calls);
    EXPECT_EQ(LastCall("qxShowMessage").text, Failure());
    EXPECT_EQ(LastCall("qxShowMessage").args[1], 2);
    EXPECT_EQ(Trace(), (Lines{std::string(kStart) + "hcUpdateApplication_sub start",
                              "hcUpdateApplication_sub end (-2023)"}));
}

TEST_F(UpdateTest, FetchStopsWhenTheFileIsNotFound) {
    Register("Picker", 0x0102);
    // Both -312 and -1 lead to another attempt, but -309 ends the loop at the third, so the final
    // 0 is not used.
    fake::Script("qxCommWait", {-312, -1, -309, 0});
    EXPECT_EQ(hl::RunUpdate(), HC_E_UPDATE);
    Lines calls;
    AddAttempts(calls, 3);
    calls.push_back("qxShowMessage");
    EXPECT_EQ(UpdateCalls(), calls);
    EXPECT_EQ(LastCall("qxShowMessage").text, Failure());
}

TEST_F(UpdateTest, ArrivalRegistersTheNewVersionAndRestartsAfterTheEndLine) {
    Register("Picker", 0x0102);
    // No query runs in this test, so the new name and version are set by hand; they are what the
    // arrival must register, not the 1.2 of the running application.
    std::strcpy(hl::gNewAppName, "Picker");  // as the last query reported it
    hl::gNewAppVersion[0] = 1;
    hl::gNewAppVersion[1] = 3;

    std::string traceAtRestart;
    fake::SetHook("qxRestart", [&](fake::CallContext&) {
        // Reads the log at the moment of the restart. A real restart does not come back, so the
        // end line has to be written before it.
        traceAtRestart = Trace().back();
        return fake::kDefault;
    });
    // The fake's restart comes back: the attempts go on until the file is not found.
    fake::Script("qxCommWait", {0, -309});
    EXPECT_EQ(hl::RunUpdate(), HC_E_UPDATE);
    // The new version is registered twice, with a sleep of 10 between, before the restart is asked
    // for.
    Lines calls{
        "qxQuPrepare 0", "qxCommListen 2",          "qxCommWait 20,0,0", "qxQuRegister Picker 1.3",
        "qxSleep 10",    "qxQuRegister Picker 1.3", "qxRestart 0"};
    AddAttempts(calls, 1);
    calls.push_back("qxShowMessage");
    EXPECT_EQ(UpdateCalls(), calls);
    EXPECT_EQ(traceAtRestart, "hcUpdateApplication end (0)");
    EXPECT_EQ(Trace(),
              (Lines{std::string(kStart) + "hcUpdateApplication_sub start",
                     "hcUpdateApplication end (0)", "hcUpdateApplication_sub end (-2023)"}));
}

// ------------------------------------------------------------ explicit update

TEST_F(UpdateTest, ExplicitUpdateOnClosedPortWritesOnlyItsLines) {
    Register("Picker", 0x0102);
    // The port check comes before all else, so even a registered application causes none of the
    // watched terminal calls.
    EXPECT_EQ(hcUpdateApplication(), HC_E_NOT_OPEN);
    EXPECT_TRUE(UpdateCalls().empty());
    EXPECT_EQ(Trace(), (Lines{std::string(kStart) + "hcUpdateApplication start",
                              "hcUpdateApplication end (-2016)"}));
}

TEST_F(UpdateTest, ExplicitUpdateQueriesThreeTimesAndFetchesWhateverTheLevel) {
    hl::gPortOpen = 1;
    // An unusual value, so that writing back what was read can be told apart from writing a fixed
    // 0.
    fake::GetState().sysValue = -7;
    Register("Picker", 0x0102);
    fake::Script("qxCommWait", {-309});
    EXPECT_EQ(hcUpdateApplication(), HC_E_UPDATE);  // level 0 from the fake's service
    // The system value is read and set to 0 first, and put back as the last call, even though the
    // fetch fails. One registration serves all three queries because none of them fails.
    Lines calls{"qxGetSysValue 5,0", "qxSetSysValue 0", "qxQuRegister Picker 1.2",
                "qxSleep 2",         "qxQuNotify",      "qxQuNotify",
                "qxQuNotify"};
    AddAttempts(calls, 1);
    calls.insert(calls.end(), {"qxShowMessage", "qxSetSysValue -7"});
    EXPECT_EQ(UpdateCalls(), calls);
    // These queries pass a 40-byte scratch, not the 128 bytes that CheckUpdate uses.
    EXPECT_EQ(ScratchSizes(), (std::vector<int64_t>{40, 40, 40}));
    EXPECT_EQ(Trace(),
              (Lines{std::string(kStart) + "hcUpdateApplication start",
                     std::string(kStart) + "hcUpdateApplication_sub start",
                     "hcUpdateApplication_sub end (-2023)", "hcUpdateApplication end (-2023)"}));
    EXPECT_TRUE(shown_.empty());
}

TEST_F(UpdateTest, ExplicitUpdateRegistersAgainAfterEachFailedQuery) {
    hl::gPortOpen = 1;
    Register("Picker", 0x0102);
    hcNotifyNebuSCBinfo(nullptr, -1);  // withdrawn: the queries run, the fetch does not
    fake::Script("qxQuNotify", {-1, 4, -2});
    EXPECT_EQ(hcUpdateApplication(), HC_OK);
    // The queries return -1, 4 and -2. Each failure is followed by a registration and a sleep of
    // 2, even the last one, after which no query comes. The success in the middle neither stops
    // the queries nor registers. The withdrawn name is still stored, so it is the one registered.
    EXPECT_EQ(UpdateCalls(),
              (Lines{"qxGetSysValue 5,0", "qxSetSysValue 0", "qxQuRegister Picker 1.2", "qxSleep 2",
                     "qxQuNotify", "qxQuRegister Picker 1.2", "qxSleep 2", "qxQuNotify",
                     "qxQuNotify", "qxQuRegister Picker 1.2", "qxSleep 2", "qxSetSysValue 0"}));
    // The retry lines carry no result code here, unlike those of CheckUpdate. The fetch ends with
    // -1 for want of a registration, and the call as a whole still returns 0.
    EXPECT_EQ(Trace(),
              (Lines{std::string(kStart) + "hcUpdateApplication start", "qxQuNotify Retry",
                     "qxQuNotify Retry", std::string(kStart) + "hcUpdateApplication_sub start",
                     "hcUpdateApplication_sub end (-1)", "hcUpdateApplication end (0)"}));
}

// ------------------------------------------------------------ request-call steps

TEST_F(UpdateTest, RegisterStepHandsWhateverIsStored) {
    hl::UpdateRegisterStep();
    Register("Picker", 0x0102);
    hcNotifyNebuSCBinfo(nullptr, -1);
    hl::UpdateRegisterStep();
    // The step does not look at the registered flag. The first call hands over the cleared state,
    // an empty name, hence the two spaces before 0.0; the second hands over a withdrawn name.
    EXPECT_EQ(UpdateCalls(), (Lines{"qxQuRegister  0.0", "qxQuRegister Picker 1.2"}));
}

TEST_F(UpdateTest, CheckStepRunsOnlyAfterSuccessWithARegistration) {
    Offer(2, "Picker", 1, 3);
    fake::Script("qxCommWait", {-309});

    hl::UpdateCheckStep(HC_OK);  // nothing registered
    Register("Picker", 0x0102);
    // Now the registration is there but the request failed, so the other condition stops the step.
    hl::UpdateCheckStep(HC_E_TIMEOUT);
    EXPECT_TRUE(UpdateCalls().empty());

    hl::UpdateCheckStep(HC_OK);
    // Level 2 goes straight from the query to the fetch, with no prompt. The scripted -309 ends it
    // after one attempt.
    Lines calls{"qxQuNotify"};
    AddAttempts(calls, 1);
    calls.push_back("qxShowMessage");
    EXPECT_EQ(UpdateCalls(), calls);

    // A refused question fetches nothing.
    fake::ClearCalls();
    Offer(4, "Picker", 1, 3);
    Answer(0);
    hl::UpdateCheckStep(HC_OK);
    EXPECT_EQ(UpdateCalls(), (Lines{"qxQuNotify", "qxMessageBox 68"}));
}

}  // namespace
