// The emulated terminal when its system calls fail: transient errors on the
// settings file, and an interruption on every call that can be interrupted.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <functional>
#include <future>
#include <thread>

#include "platform/byte_io.h"
#include "platform/terminal/crc32.h"
#include "platform/terminal/file_service.h"
#include "platform/terminal/terminal_report.h"
#include "syscall_faults.h"
#include "tests/posix/terminal_fixture.h"
#include "tests/support/ended_process.h"
#include "tests/support/free_port.h"

namespace {

// Overlapping matches count too, because each search resumes one character after the last hit:
// "aa" occurs twice in "aaa".
int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The host port goes at offset 0 and the file port at offset 6 of the record; the bytes between
// stay zero. The tests below take 0 as stored and -1 as refused.
int32_t SetPorts(uint16_t host, uint16_t file) {
    uint8_t record[8] = {};
    hl::StoreU16(record, host);
    hl::StoreU16(record + 6, file);
    return qxSetHostPorts(record);
}

class TerminalFaultsTest : public TerminalTest {
protected:
    void TearDown() override {
        // Faults go first, so that one still armed, for example after a failed ASSERT left the
        // test early, cannot hit the calls of the base class's cleanup.
        ClearFaults();
        TerminalTest::TearDown();
    }

    // Reloads the settings under the faults set, and returns stderr.
    std::string LoadCapturingStderr() {
        ::testing::internal::CaptureStderr();
        hl::ReloadSettingsForTest();
        std::string reported = ::testing::internal::GetCapturedStderr();
        return reported;
    }
};

// More than one read buffer, so that a read can fail half way through.
const std::string kSettings =
    "colour = blue\nhost_port = 8300\n" + std::string(5000, '#') + "\nfile_port = 8301\n";

TEST_F(TerminalFaultsTest,
       SettingsFileIsReadAgainAfterATransientErrorAndNeverWrittenWhenUnreadable) {
    const struct {
        const char* name;
        Sys sys;
        int error;
        // Counted from 0, so 1 lets the first read through and fails the second, after part of the
        // file has already been taken in.
        uint32_t first;
        // 1000 stands for a fault that outlasts the retries, whereas the cases with 1 or 2 end
        // while the reader is still trying.
        uint32_t count;
        bool read;  // the file's values are in use afterwards
    } cases[] = {
        {"open fails once with EAGAIN", Sys::kOpen, EAGAIN, 0, 1, true},
        {"open fails twice with EIO", Sys::kOpen, EIO, 0, 2, true},
        {"the second read fails once", Sys::kRead, ECONNRESET, 1, 1, true},
        {"open keeps failing with EAGAIN", Sys::kOpen, EAGAIN, 0, 1000, false},
        {"reads keep failing with EIO", Sys::kRead, EIO, 0, 1000, false},
        {"open fails once with EACCES, which does not pass", Sys::kOpen, EACCES, 0, 1, false},
        {"the first read fails once with EISDIR, which does not pass", Sys::kRead, EISDIR, 0, 1,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(settingsPath_, kSettings);
        // Only opens are narrowed to the settings file. A read has no path argument, so giving it
        // a path ending would keep the fault from firing at all.
        FailCalls(c.sys, c.error, c.first, c.count, c.sys == Sys::kOpen ? "terminal.ini" : "");
        std::string reported = LoadCapturingStderr();
        // Has to come before ClearFaults, which also forgets the counts. Without it a case whose
        // fault never fired could pass as a successful recovery.
        ASSERT_GE(FaultsFired(c.sys), 1u);
        ClearFaults();  // the file reads well again from here on
        if (c.read) {
            EXPECT_EQ(8300, hl::Settings().hostPort);
            EXPECT_EQ(8301, hl::Settings().filePort);
            EXPECT_FALSE(hl::SettingsFileUnreadable());
            EXPECT_EQ(1, Count(reported, "terminal: ")) << reported;  // the unknown key, once
            // The host port is the one already in the file and the file port is new, so the
            // rewrite must keep the one line and change the other.
            EXPECT_EQ(0, SetPorts(8300, 6001));
            EXPECT_NE(std::string::npos, ReadFile(settingsPath_).find("host_port = 8300\n"));
            EXPECT_NE(std::string::npos, ReadFile(settingsPath_).find("file_port = 6001\n"));
            continue;
        }
        // 5000 is the built-in default, not the file's 8300, so nothing read before the failure
        // may have been applied.
        EXPECT_EQ(5000, hl::Settings().hostPort);
        EXPECT_TRUE(hl::SettingsFileUnreadable());
        // Together with the next check this pins the output to a single report, the one about the
        // unreadable file: retries must not each add their own.
        EXPECT_EQ(1, Count(reported, "terminal: ")) << reported;
        EXPECT_EQ(1, Count(reported, "cannot read " + settingsPath_)) << reported;
        // What hcPortOpen does with a port record: the in-memory defaults must
        // not go over the file, now readable again.
        ::testing::internal::CaptureStderr();
        // The faults are already cleared, so the refusal can only come from the remembered failed
        // load. Storing here would replace the user's file with defaults.
        EXPECT_EQ(-1, SetPorts(5000, 6001));
        reported = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(1, Count(reported, "ports not stored in " + settingsPath_)) << reported;
        EXPECT_EQ(kSettings, ReadFile(settingsPath_));
        // A refused store must not leave a temporary file next to the settings either.
        EXPECT_EQ(std::vector<std::string>{"terminal.ini"}, FolderNames());
    }
}

TEST_F(TerminalFaultsTest, RewriteReadsTheFileAgainAndWritesNothingWhenItCannot) {
    const struct {
        const char* name;
        Sys sys;
        int error;
        uint32_t count;
        bool stored;
    } cases[] = {
        {"a read fails once", Sys::kRead, EIO, 1, true},
        {"the open fails twice", Sys::kOpen, EAGAIN, 2, true},
        {"reads keep failing", Sys::kRead, EIO, 1000, false},
        {"the open fails with EACCES", Sys::kOpen, EACCES, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(settingsPath_, kSettings);
        // The load happens before any fault is armed, so the settings in memory are good and the
        // fault meets only the read that the rewrite itself makes.
        ReloadCapturingStderr();
        FailCalls(c.sys, c.error, 0, c.count, c.sys == Sys::kOpen ? "terminal.ini" : "");
        ::testing::internal::CaptureStderr();
        int32_t result = SetPorts(8300, 6001);
        std::string reported = ::testing::internal::GetCapturedStderr();
        EXPECT_GE(FaultsFired(c.sys), 1u);
        ClearFaults();
        if (c.stored) {
            EXPECT_EQ(0, result);
            std::string expected = kSettings;
            // 16 is the length of "file_port = 8301". Everything else, the unknown key and the
            // long comment line included, must survive the rewrite byte for byte.
            expected.replace(expected.find("file_port = 8301"), 16, "file_port = 6001");
            EXPECT_EQ(expected, ReadFile(settingsPath_));
        } else {
            EXPECT_EQ(-1, result);
            EXPECT_EQ(kSettings, ReadFile(settingsPath_));
            EXPECT_EQ(1, Count(reported, "ports not stored")) << reported;
            // A store that failed must not change the value in use either, or memory and file
            // would disagree.
            EXPECT_EQ(8301, hl::Settings().filePort);
        }
        EXPECT_EQ(std::vector<std::string>{"terminal.ini"}, FolderNames());
    }
}

// ------------------------------------------------------------ interruptions

using Bytes = std::vector<uint8_t>;

// Lowest byte first: 10000 (0x2710) in 2 bytes becomes 10 27. At most 8 bytes make sense, as the
// shift must stay below 64.
void Put(Bytes* b, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// With data the path is followed by an 8-byte size, the data and a CRC of the data alone; a null
// data ends the message after the path. Storing the 12 bytes "new contents" as "kept.txt" takes 6
// + 2 + 8 + 8 + 12 + 4 = 40 bytes.
Bytes Request(uint8_t op, const std::string& path, const std::string* data) {
    Bytes b = {'H', 'L', 'F', 'X', op, 0};
    Put(&b, path.size(), 2);
    b.insert(b.end(), path.begin(), path.end());
    if (data != nullptr) {
        Put(&b, data->size(), 8);
        b.insert(b.end(), data->begin(), data->end());
        Put(&b, hl::Crc32Update(0, reinterpret_cast<const uint8_t*>(data->data()), data->size()),
            4);
    }
    return b;
}

// The host's side of one transfer, on its own thread: sends, half-closes and
// reads the answer.
Bytes HostTransfer(uint16_t port, const Bytes& message) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    // Bounds each receive to ten seconds, so a terminal that never answers ends the loop below
    // instead of hanging the test.
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Bytes answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        // MSG_NOSIGNAL turns a connection closed by the terminal into an error result; otherwise
        // SIGPIPE would end the whole test program.
        send(fd, message.data(), message.size(), MSG_NOSIGNAL);
        // Closes only the sending direction: the terminal sees the end of the message while the
        // answer can still come back.
        shutdown(fd, SHUT_WR);
        uint8_t buf[4096];
        // Stops at the terminal's close (0) as well as on a timeout or error (-1), so the answer
        // may be partial and callers check its size.
        for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;)
            answer.insert(answer.end(), buf, buf + n);
    }
    close(fd);
    return answer;
}

// Listening comes before the host starts, so that its connect finds the port open. The result is
// that of the terminal's wait; the answer replaces what the caller's buffer held.
int32_t Transfer(uint16_t port, const Bytes& message, Bytes* answer) {
    EXPECT_EQ(0, qxCommListen(2));
    // The async policy is required: a deferred task would start only at get(), after the wait for
    // its connection had already ended. The separate thread also keeps the host's socket calls
    // clear of this thread's faults.
    std::future<Bytes> host = std::async(std::launch::async, HostTransfer, port, message);
    int32_t result = qxCommWait(200, 0, 0);
    *answer = host.get();
    return result;
}

TEST_F(TerminalFaultsTest, EveryInterruptedCallIsMadeAgain) {
    const uint16_t port = FreePort();
    mkdir((dir_ + "/root").c_str(), 0755);
    UseSettings("root = root\nfile_port = " + std::to_string(port) +
                "\nhost_port = 5100\ntime_scale = 0.05\n");
    // The name carries the id of a process that no longer runs, which marks the file as abandoned;
    // the check near the end expects it to be gone.
    const std::string stale = dir_ + "/root/.hlfx-" + std::to_string(EndedProcessId()) + "-0.tmp";
    WriteFile(stale, "left by a killed process");
    const std::string data(10000, 'd');
    Bytes answer;

    // Switched on only after the folder, settings and leftover file are in place, so the
    // preparation itself is not interrupted.
    InterruptEveryCall(true);
    hl::ReloadSettingsForTest();
    ASSERT_EQ(5100, hl::Settings().hostPort);  // the rest needs the file's port and root
    EXPECT_FALSE(hl::SettingsFileUnreadable());
    // Stores the ports the file already holds, so the settings text compared later must come back
    // unchanged.
    EXPECT_EQ(0, SetPorts(5100, port));
    int32_t log = qxFileOpen("log.txt", "a");
    EXPECT_GE(log, 0);
    EXPECT_EQ(6, qxFileWriteText(log, "line\r\n"));
    EXPECT_EQ(0, qxFileClose(log));
    // No folder "new" exists under the root yet, so this transfer has to create both levels, and
    // the backslashes must come out as path separators.
    int32_t put = Transfer(port, Request(1, "new\\dir\\file.bin", &data), &answer);
    // Overwrites the answer of the PUT, so the size and content checks below concern the GET.
    int32_t get = Transfer(port, Request(2, "new\\dir\\file.bin", nullptr), &answer);
    ::testing::internal::CaptureStderr();
    hl::TerminalReport("one whole line");
    std::string reported = ::testing::internal::GetCapturedStderr();
    // Off before the checks, whose own file reads should run normally. The fired counts are still
    // needed below, so ClearFaults is not called here.
    InterruptEveryCall(false);

    EXPECT_EQ(0, put);
    EXPECT_EQ(0, get);
    // 12 bytes precede the data and 4 follow it, 10016 in all. This must be an ASSERT, since the
    // next line does iterator arithmetic that a shorter answer would break.
    ASSERT_EQ(answer.size(), 4 + 8 + data.size() + 4);
    EXPECT_EQ(std::string(answer.begin() + 12, answer.end() - 4), data);
    EXPECT_EQ(ReadFile(dir_ + "/root/new/dir/file.bin"), data);
    EXPECT_EQ(ReadFile(dir_ + "/root/log.txt"), "line\r\n");
    EXPECT_EQ(ReadFile(settingsPath_), "root = root\nfile_port = " + std::to_string(port) +
                                           "\nhost_port = 5100\ntime_scale = 0.05\n");
    EXPECT_FALSE(TerminalTest::ReadFile(stale).size() > 0);
    EXPECT_EQ(reported, "terminal: one whole line\n");
    // Walks the whole enum, so a function added to Sys fails here until this session makes a call
    // that reaches it.
    for (int i = 0; i < static_cast<int>(Sys::kCount); ++i) {
        EXPECT_GE(FaultsFired(static_cast<Sys>(i)), 1u)
            << SysName(static_cast<Sys>(i)) << " was never reached";
    }
}

// ------------------------------------------------------------ durability

// The new file is synced before it is renamed over the old one: when the real
// fsync of a PUT or of a settings rewrite fails, the old file is still in
// place; a failed rename leaves it too, and no temporary file stays.
TEST_F(TerminalFaultsTest, FailedSyncOrRenameLeavesTheOldFile) {
    const uint16_t port = FreePort();
    mkdir((dir_ + "/root").c_str(), 0755);
    const std::string settings =
        "root = root\nfile_port = " + std::to_string(port) + "\ntime_scale = 0.05\n";
    const std::string kept = dir_ + "/root/kept.txt";
    const std::string data = "new contents";
    // Differs from the "old" written for each case, so a replaced file cannot be mistaken for the
    // kept one.
    auto put = [&] {
        Bytes answer;
        return Transfer(port, Request(1, "kept.txt", &data), &answer);
    };
    // The host port 6000 is not in the settings text, so a store that wrongly went through would
    // show in the file. Stderr is captured only to keep the expected report out of the test
    // output.
    auto store = [&] {
        ::testing::internal::CaptureStderr();
        int32_t result = SetPorts(6000, port);
        ::testing::internal::GetCapturedStderr();
        return result;
    };
    const struct {
        const char* name;
        Sys sys;
        std::function<int32_t()> write;
        std::string file;
        std::string old;
    } cases[] = {
        {"PUT, fsync fails", Sys::kFsync, put, kept, "old"},
        {"PUT, renameat fails", Sys::kRenameat, put, kept, "old"},
        {"settings, fsync fails", Sys::kFsync, store, settingsPath_, settings},
        {"settings, rename fails", Sys::kRename, store, settingsPath_, settings},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files are restored before the fault is armed; armed earlier, the single fault could
        // be used up by this preparation.
        UseSettings(settings);
        WriteFile(kept, "old");
        FailCalls(c.sys, EIO, 0, 1);
        const int32_t result = c.write();
        const uint32_t fired = FaultsFired(c.sys);
        ClearFaults();
        // Exactly one: the call was reached, and the count is taken before ClearFaults erases it.
        EXPECT_EQ(1u, fired) << SysName(c.sys) << " was never called";
        EXPECT_EQ(-1, result);
        EXPECT_EQ(c.old, ReadFile(c.file));
        EXPECT_EQ((std::vector<std::string>{"root", "terminal.ini"}), FolderNames());
        // The -A matters because temporary names start with a dot, as in ".hlfx-", and a plain ls
        // would hide them. Any second name makes the listing differ from "kept.txt", and system()
        // then returns nonzero.
        EXPECT_EQ(0, system(("test \"$(ls -A '" + dir_ + "/root')\" = kept.txt").c_str()))
            << "a temporary file is left in the root";
    }
}

}  // namespace
