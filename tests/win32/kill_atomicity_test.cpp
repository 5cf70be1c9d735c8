// A settings rewrite killed at any moment leaves the old file or the new one,
// whole, and the next load removes what the killed writer left. The test
// starts its own program as the writer (HOSTLINK_REWRITER set: a loop of
// rewrites between two port pairs) and kills it with TerminateProcess at
// random moments.
#include <windows.h>

#include <stdlib.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/qx.h"
#include "platform/terminal/terminal_state.h"

namespace {

const char kFirst[] = "# kept\r\nhost_port = 1111\r\nfile_port = 2222\r\n";
const char kSecond[] = "# kept\r\nhost_port = 3333\r\nfile_port = 4444\r\n";

// The writer: rewrites the settings until it is killed.
struct Rewriter {
    Rewriter() {
        if (getenv("HOSTLINK_REWRITER") == nullptr) return;
        const uint8_t first[8] = {0x57, 0x04, 0, 0, 0, 0, 0xAE, 0x08};   // 1111, 2222
        const uint8_t second[8] = {0x05, 0x0D, 0, 0, 0, 0, 0x5C, 0x11};  // 3333, 4444
        HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, getenv("HOSTLINK_REWRITER"));
        for (uint32_t i = 0;; ++i) {
            qxSetHostPorts(i % 2 == 0 ? second : first);
            if (i == 0) SetEvent(ready);
        }
    }
};
const Rewriter gRewriter;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        std::string name = found.cFileName;
        if (name != "." && name != "..") names.push_back(name);
    } while (FindNextFileA(h, &found));
    FindClose(h);
    return names;
}

TEST(KillAtomicityTest, KilledRewriteLeavesAWholeFileAndTheNextLoadSweeps) {
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    const std::string folder =
        std::string(temp) + "hostlink_kill_" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(folder.c_str(), nullptr);
    const std::string settings = folder + "\\terminal.ini";
    std::ofstream(settings, std::ios::binary) << kFirst;
    char self[MAX_PATH];
    ASSERT_GT(GetModuleFileNameA(nullptr, self, sizeof self), 0u);

    std::mt19937 random(2027);
    constexpr int kTrials = 30;
    int killedInside = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
        const std::string event = "hostlink_rewriter_" + std::to_string(GetCurrentProcessId()) +
                                  "_" + std::to_string(trial);
        HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, event.c_str());
        SetEnvironmentVariableA("HOSTLINK_REWRITER", event.c_str());
        SetEnvironmentVariableA("HOSTLINK_TERMINAL", settings.c_str());
        STARTUPINFOA start = {};
        start.cb = sizeof start;
        start.dwFlags = STARTF_USESTDHANDLES;
        start.hStdError = INVALID_HANDLE_VALUE;  // its reports are of no interest here
        PROCESS_INFORMATION info = {};
        std::string command = std::string("\"") + self + "\" --gtest_list_tests";
        ASSERT_TRUE(CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr,
                                   nullptr, &start, &info));
        SetEnvironmentVariableA("HOSTLINK_REWRITER", nullptr);
        ASSERT_EQ(WaitForSingleObject(ready, 20000), WAIT_OBJECT_0) << "the writer never wrote";
        Sleep(std::uniform_int_distribution<int>(0, 40)(random));
        ASSERT_TRUE(TerminateProcess(info.hProcess, 9));
        WaitForSingleObject(info.hProcess, INFINITE);
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
        CloseHandle(ready);

        const std::string text = ReadAll(settings);
        EXPECT_TRUE(text == kFirst || text == kSecond) << "trial " << trial << ": " << text;
        if (Names(folder).size() > 1) ++killedInside;
    }
    // The next load of the settings removes the killed writers' temporary files.
    _putenv_s("HOSTLINK_TERMINAL", settings.c_str());
    ::testing::internal::CaptureStderr();
    hl::ResetTerminalForTest();
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Names(folder), std::vector<std::string>{"terminal.ini"});
    RecordProperty("killed_inside_a_rewrite", killedInside);
    DeleteFileA(settings.c_str());
    RemoveDirectoryA(folder.c_str());
    _putenv_s("HOSTLINK_TERMINAL", "");
    hl::ResetTerminalForTest();
}

}  // namespace
