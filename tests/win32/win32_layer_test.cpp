// The Win32 layer of the emulated terminal under Windows (wine in CI): the
// promises of the posix layer in Windows' forms. Paths stay below the root
// and every refusal is one terminal: line; files are binary; the settings
// rewrite and a PUT replace their file whole, also when a write, flush or
// rename fails or the disk is full (faults through the layer's own table of
// system calls); a failed connect shows as writable with its error kept;
// empty selects wait; CP932 prompts reach the console as UTF-8.
// Winsock 2 before windows.h, which would bring in the old Winsock.
#include <winsock2.h>

#include <windows.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/qx.h"
#include "platform/terminal/crc32.h"
#include "platform/terminal/terminal_state.h"
#include "platform/win32/system_calls.h"
#include "tests/support/cp932.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A missing file reads as an empty string, so found is the way to tell it from a file that is
// there but empty. Binary mode keeps each CR LF pair as stored, which the line-end checks need.
std::string ReadAll(const std::string& path, bool* found = nullptr) {
    std::ifstream in(path, std::ios::binary);
    if (found != nullptr) *found = static_cast<bool>(in);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Binary mode stops the runtime from turning "\r\n" into "\r\r\n". The temporary stream closes at
// the end of the statement, so the text is complete on disk before the next call looks at it.
void WriteAll(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Every name below folder, '\' separated, recursively.
void ListBelow(const std::string& folder, const std::string& prefix,
               std::vector<std::string>* out) {
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA((folder + "\\*").c_str(), &found);
    // A folder that is missing or cannot be listed adds nothing to out, so RemoveTree can be
    // called on a folder that does not exist yet.
    if (h == INVALID_HANDLE_VALUE) return;
    do {
        std::string name = found.cFileName;
        if (name == "." || name == "..") continue;
        // A folder goes into the list before the names inside it. RemoveTree depends on this
        // order.
        out->push_back(prefix + name);
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            ListBelow(folder + "\\" + name, prefix + name + "\\", out);
    } while (FindNextFileA(h, &found));
    FindClose(h);
}

// Walks the list backwards so that a folder is empty when its turn comes: for "root" and
// "root\DL.txt" the file goes first. DeleteFileA fails on a folder, and that failure selects
// RemoveDirectoryA.
void RemoveTree(const std::string& folder) {
    std::vector<std::string> names;
    ListBelow(folder, "", &names);
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        std::string path = folder + "\\" + *it;
        if (!DeleteFileA(path.c_str())) RemoveDirectoryA(path.c_str());
    }
    RemoveDirectoryA(folder.c_str());
}

// Binding to port 0 lets the system choose a port, and getsockname reads the choice back. The
// socket is closed before returning, so nothing listens on the port, but nothing reserves it
// either.
uint16_t FreePort() {
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    int len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    closesocket(s);
    return ntohs(a.sin_port);
}

class Win32LayerTest : public ::testing::Test {
protected:
    // Runs once before the first SetUp, which already needs Winsock because it calls FreePort.
    static void SetUpTestSuite() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }

    void SetUp() override {
        char temp[MAX_PATH];
        GetTempPathA(sizeof temp, temp);
        // The process id separates test programs running side by side, and the counter separates
        // the tests of one program. A folder left under the same name by an earlier process is
        // cleared before the new one is made.
        base_ = std::string(temp) + "hostlink_win32_" + std::to_string(GetCurrentProcessId()) +
                "_" + std::to_string(++counter_);
        RemoveTree(base_);
        ASSERT_TRUE(CreateDirectoryA(base_.c_str(), nullptr));
        root_ = base_ + "\\root";
        ASSERT_TRUE(CreateDirectoryA(root_.c_str(), nullptr));
        // The settings file lies beside the root, not in it. Below(root_) therefore lists served
        // files only, while Below(base_) has two names, root and terminal.ini, when a test has
        // added nothing else.
        settings_ = base_ + "\\terminal.ini";
        filePort_ = FreePort();
        UseSettings("");
    }

    void TearDown() override {
        // The real system calls come back first, so a test that stops at a failed ASSERT with a
        // fault armed does not hand the fault on to the next test.
        hl::ResetSystemCallsForTest();
        hl::ResetTerminalForTest();
        RemoveTree(base_);
    }

    // The settings file: root, time scale and file port first, then extra.
    void UseSettings(const std::string& extra) {
        // The root is given relative to the settings file's folder: "root" there is base_\root,
        // where the tests look for their files. filePort_ must be set before this call.
        WriteAll(settings_, "root = root\r\ntime_scale = 0.1\r\nfile_port = " +
                                std::to_string(filePort_) + "\r\n" + extra);
        _putenv_s("HOSTLINK_TERMINAL", settings_.c_str());
        ::testing::internal::CaptureStderr();
        // The reset follows the new file and the new variable, so the terminal's next load finds
        // these settings and not those of an earlier call.
        hl::ResetTerminalForTest();
        ::testing::internal::GetCapturedStderr();
    }

    std::vector<std::string> Below(const std::string& folder) const {
        std::vector<std::string> names;
        ListBelow(folder, "", &names);
        return names;
    }

    // Static because GoogleTest builds a new fixture object for each test; a plain member would
    // start again at 0 every time.
    static int counter_;
    std::string base_;
    std::string root_;
    std::string settings_;
    uint16_t filePort_ = 0;
};
int Win32LayerTest::counter_ = 0;

// ------------------------------------------------------------------ files

TEST_F(Win32LayerTest, NamesOutsideThePlainFilesBelowTheRootAreRefusedWithOneLine) {
    // Several of these look harmless but are not plain files to Windows. "sub\..\..\escape.txt"
    // goes down one level and up two, "c:escape.txt" is relative to the drive's current folder, a
    // device name stays a device with an extension added, and a trailing dot or space is dropped,
    // so "trailing." would open "trailing".
    const char* names[] = {
        "..\\escape.txt",
        "sub\\..\\..\\escape.txt",
        "/absolute.txt",
        "\\absolute.txt",
        "C:\\escape.txt",
        "c:escape.txt",
        "\\\\server\\share\\escape.txt",
        "log.txt:stream",
        "log.txt::$DATA",
        "CON",
        "con.txt",
        "Nul.log",
        "aux",
        "PRN.x.y",
        "COM1",
        "com9.txt",
        "LPT1",
        "lpt9.log",
        "CON .txt",
        "sub\\NUL\\file.txt",
        "trailing.",
        "trailing ",
        "sub.\\file.txt",
        "tab\tname.txt",
    };
    // Lists base_ rather than root_, so a file that escapes one level above the root shows up as
    // well.
    const std::vector<std::string> before = Below(base_);
    for (const char* name : names) {
        SCOPED_TRACE(name);
        ::testing::internal::CaptureStderr();
        // Mode "a" creates a missing file, as the next test shows, so a name that slipped through
        // would leave a trace in the final listing.
        EXPECT_EQ(qxFileOpen(name, "a"), -1);
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.rfind("terminal: ", 0), 0u) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
    EXPECT_EQ(Below(base_), before) << "nothing is created anywhere";
}

TEST_F(Win32LayerTest, FilesAreBinaryAndNamesAreCaseInsensitive) {
    ASSERT_TRUE(CreateDirectoryA((root_ + "\\Sub").c_str(), nullptr));
    // The slash and the letter case both differ from the folder made above, and the file is read
    // back below under yet another spelling.
    int32_t h = qxFileOpen("sub/Trace.LOG", "a");
    ASSERT_GE(h, 0);
    // Five bytes: a, CR, LF, b, LF. Text mode would expand the lone LF and move the position past
    // 5.
    EXPECT_EQ(qxFileWriteText(h, "a\r\nb\n"), 5);
    EXPECT_EQ(qxFileTell(h), 5);
    // A write in mode "a" goes to the current position, not always to the end: after this seek,
    // "A" replaces the first byte and the file keeps its length of 5.
    EXPECT_EQ(qxFileSeek(h, 0, 0), 0);
    EXPECT_EQ(qxFileWriteText(h, "A"), 1);
    EXPECT_EQ(qxFileClose(h), 0);
    EXPECT_EQ(ReadAll(root_ + "\\SUB\\trace.log"), "A\r\nb\n");
    EXPECT_EQ(qxFileOpen("missing.txt", "r"), -1);
}

// ---------------------------------------------------------------- settings

TEST_F(Win32LayerTest, SettingsRewriteKeepsOtherLinesAndTheirLineEnds) {
    UseSettings("# host\r\nhost_port = 5000\r\nsys_value = 3\r\n");
    const uint8_t ports[8] = {0x39, 0x30, 0, 0, 0, 0, 0x3A, 0x30};  // 12345, 12346
    // The record holds the host port in bytes 0 and 1 and the file port in bytes 6 and 7, low byte
    // first: 0x39 + 0x30 * 256 = 57 + 12288 = 12345.
    ASSERT_EQ(qxSetHostPorts(ports), 0);
    const std::string text = ReadAll(settings_);
    EXPECT_NE(text.find("host_port = 12345\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("file_port = 12346\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("# host\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("\r\r\n"), std::string::npos) << text;
    EXPECT_EQ(Below(base_).size(), 2u) << "no temporary file is left";
    uint8_t back[8] = {};
    // Drops what the terminal holds in memory, so the port read back next has to come from the
    // rewritten file.
    hl::ResetTerminalForTest();
    qxGetHostPorts(back);
    EXPECT_EQ(back[0] | (back[1] << 8), 12345);
}

// The three failing calls below follow the Windows convention: set the thread's last error, then
// return FALSE. They touch no file, so whatever remains on disk is the work of the layer's own
// clean-up.
BOOL WINAPI DiskFull(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED) {
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
}
BOOL WINAPI FlushFails(HANDLE) {
    SetLastError(ERROR_IO_DEVICE);
    return FALSE;
}
BOOL WINAPI RenameFails(LPCWSTR, LPCWSTR, DWORD) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

// One way for a whole-file replacement to fail. The name labels a failing pass of the loop, and
// arm puts the failing call into the table, where it stays until ResetSystemCallsForTest.
struct FileFault {
    const char* name;
    void (*arm)();
};
const FileFault kFileFaults[] = {
    {"a full disk", [] { hl::SystemCalls().writeFile = DiskFull; }},
    {"a failed flush", [] { hl::SystemCalls().flushFileBuffers = FlushFails; }},
    {"a failed rename", [] { hl::SystemCalls().moveFileExW = RenameFails; }},
};

TEST_F(Win32LayerTest, FailedRewriteLeavesTheOldSettingsAndNoTemporaryFile) {
    for (const FileFault& fault : kFileFaults) {
        SCOPED_TRACE(fault.name);
        // Each pass starts from a fresh file and a reset terminal, so one fault cannot hide the
        // effect of another.
        UseSettings("host_port = 5000\r\n");
        const std::string before = ReadAll(settings_);
        fault.arm();
        const uint8_t ports[8] = {0x39, 0x30, 0, 0, 0, 0, 0x3A, 0x30};
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(qxSetHostPorts(ports), -1);
        std::string err = ::testing::internal::GetCapturedStderr();
        hl::ResetSystemCallsForTest();
        EXPECT_NE(err.find("terminal: ports not stored"), std::string::npos) << err;
        EXPECT_EQ(ReadAll(settings_), before);
        EXPECT_EQ(Below(base_).size(), 2u) << "no temporary file is left";
        uint8_t back[8] = {};
        // There is no terminal reset before this read, unlike in the test above, so it checks the
        // ports held in memory after the failure rather than a new load of the file.
        qxGetHostPorts(back);
        EXPECT_EQ(back[0] | (back[1] << 8), 5000) << "the loaded ports stay as stored";
    }
}

// ------------------------------------------------------------ file service

Bytes PutRequest(const std::string& path, const std::string& data) {
    // A request is this 8-byte head, the path, the data size in 8 bytes, the data and a 4-byte
    // CRC, with numbers low byte first. For "DL.txt" the length bytes are 6 and 0.
    Bytes b = {'H',
               'L',
               'F',
               'X',
               1,
               0,
               static_cast<uint8_t>(path.size()),
               static_cast<uint8_t>(path.size() >> 8)};
    b.insert(b.end(), path.begin(), path.end());
    // The cast to 64 bits keeps shifts of up to 56 valid where size_t has 32 bits. A size of 70000
    // (0x11170) gives 0x70, 0x11, 0x01 and five zero bytes.
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(uint64_t(data.size()) >> (8 * i)));
    b.insert(b.end(), data.begin(), data.end());
    // The CRC covers the data only, not the head or the path.
    uint32_t crc = hl::Crc32Update(0, reinterpret_cast<const uint8_t*>(data.data()),
                                   static_cast<uint32_t>(data.size()));
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    return b;
}

// Runs one PUT as the host (on a thread) against qxCommWait; gives the
// wait's result and the status word the host read (or 1 when none came).
std::pair<int32_t, int32_t> RunPut(uint16_t port, const Bytes& request) {
    // Listening begins before the host thread exists, so its connect cannot arrive too early.
    EXPECT_EQ(qxCommListen(2), 0);
    std::atomic<int32_t> status{1};
    std::thread host([&] {
        SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            send(s, reinterpret_cast<const char*>(request.data()), static_cast<int>(request.size()),
                 0);
            uint8_t word[4];
            int got = 0;
            // TCP may deliver the four bytes in pieces, so reading goes on until all are there or
            // the connection ends.
            while (got < 4) {
                int n = recv(s, reinterpret_cast<char*>(word) + got, 4 - got, 0);
                if (n <= 0) break;
                got += n;
            }
            // A partial word leaves status at 1, distinct from the 0 and -1 the tests expect. The
            // top byte is shifted as unsigned to avoid signed overflow; four bytes of 0xFF give
            // -1.
            if (got == 4)
                status = static_cast<int32_t>(word[0] | (word[1] << 8) | (word[2] << 16) |
                                              (static_cast<uint32_t>(word[3]) << 24));
        }
        closesocket(s);
    });
    int32_t result = qxCommWait(50, 0, 0);
    // The join must come before status is read, since qxCommWait can return before the host has
    // taken in its answer.
    host.join();
    return {result, status.load()};
}

TEST_F(Win32LayerTest, PutReplacesTheFileWhole) {
    WriteAll(root_ + "\\DL.txt", "old");
    ::testing::internal::CaptureStderr();
    // This path would end at the existing DL.txt inside the root, yet it is refused for containing
    // ".." at all. The "." step in the next request is accepted.
    auto outcome = RunPut(filePort_, PutRequest("in\\..\\DL.txt", "new"));
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(outcome.first, -1) << "a path with .. is refused";
    outcome = RunPut(filePort_, PutRequest(".\\DL.txt", std::string("a\r\nb\n", 5)));
    EXPECT_EQ(outcome.first, 0);
    EXPECT_EQ(outcome.second, 0);
    EXPECT_EQ(ReadAll(root_ + "\\DL.txt"), std::string("a\r\nb\n", 5));
    EXPECT_EQ(Below(root_), std::vector<std::string>{"DL.txt"});
}

TEST_F(Win32LayerTest, PutRefusesWindowsNamesAndWritesNothing) {
    for (const char* path : {"CON", "sub\\nul.txt", "x.txt:stream", "trailing.", "C:\\x.txt"}) {
        SCOPED_TRACE(path);
        ::testing::internal::CaptureStderr();
        auto outcome = RunPut(filePort_, PutRequest(path, "data"));
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(outcome.first, -1);
        EXPECT_EQ(outcome.second, -1);
        EXPECT_NE(err.find("terminal: file service: refused PUT"), std::string::npos) << err;
        // An empty root also shows that no "sub" folder was made on the way to refusing
        // "sub\nul.txt".
        EXPECT_TRUE(Below(root_).empty());
    }
}

TEST_F(Win32LayerTest, FailedPutLeavesTheOldFileAndNoTemporaryFile) {
    for (const FileFault& fault : kFileFaults) {
        SCOPED_TRACE(fault.name);
        // Puts the old content back for each fault, so every pass can tell an untouched file from
        // a replaced one.
        WriteAll(root_ + "\\DL.txt", "old");
        fault.arm();
        ::testing::internal::CaptureStderr();
        auto outcome = RunPut(filePort_, PutRequest("DL.txt", std::string(70000, 'n')));
        std::string err = ::testing::internal::GetCapturedStderr();
        hl::ResetSystemCallsForTest();
        EXPECT_EQ(outcome.first, -1);
        EXPECT_EQ(outcome.second, -1) << "the host is told";
        EXPECT_NE(err.find("terminal: file service: refused PUT \"DL.txt\""), std::string::npos)
            << err;
        EXPECT_EQ(ReadAll(root_ + "\\DL.txt"), "old");
        EXPECT_EQ(Below(root_), std::vector<std::string>{"DL.txt"});
    }
}

// A link or junction below the root is never followed.
TEST_F(Win32LayerTest, LinksBelowTheRootAreNotFollowed) {
    // The link's target is outside the root but still below base_, so TearDown removes it too.
    const std::string outside = base_ + "\\outside";
    ASSERT_TRUE(CreateDirectoryA(outside.c_str(), nullptr));
    const std::string link = root_ + "\\link";
    // Wine reports success and makes nothing: only a link that is there counts.
    const BOOL made =
        CreateSymbolicLinkA(link.c_str(), outside.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY);
    // For a symbolic link this call gives the attributes of the link itself, which is why the
    // reparse flag can prove that the link exists.
    const DWORD attributes = GetFileAttributesA(link.c_str());
    if (!made || attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        GTEST_SKIP() << "this system makes no symbolic links";
    }
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(qxFileOpen("link\\escape.txt", "a"), -1);
    auto put = RunPut(filePort_, PutRequest("link\\escape.txt", "data"));
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(put.first, -1);
    EXPECT_EQ(put.second, -1);
    EXPECT_TRUE(Below(outside).empty());
}

// ---------------------------------------------------------------- sockets

void Address(uint8_t record[16], uint16_t port) {
    memset(record, 0, 16);
    record[0] = 2;
    record[2] = static_cast<uint8_t>(port >> 8);
    record[3] = static_cast<uint8_t>(port);
    record[4] = 127;
    record[7] = 1;
}

TEST_F(Win32LayerTest, FailedConnectShowsWritableWithItsErrorKept) {
    int32_t s = qxSocketOpen(2, 1, 0);
    ASSERT_GE(s, 0);
    uint8_t to[16];
    Address(to, FreePort());  // nobody listens there
    int32_t c = qxSocketConnect(s, to, 16);
    // Either outcome is accepted here: the connect reports success at once, or it is still under
    // way and says so. The refusal itself is checked after the select.
    if (c != 0) {
        EXPECT_EQ(qxSocketGetLastError(), QX_WSA_WOULDBLOCK);
    }
    QxFdSet read = {};
    QxFdSet write = {};
    qxSocketFdSet(s, &write);
    QxTimeVal wait = {50, 0};  // 5 s at time_scale 0.1; a refusal comes at once
    // Winsock's own select reports a failed connect in the except set. None is passed here, so the
    // layer has to show it in the write set, and the result 1 counts that socket alone.
    EXPECT_EQ(qxSocketSelect(0, &read, &write, nullptr, &wait), 1);
    EXPECT_EQ(qxSocketFdIsSet(s, &write), 1);
    // An empty send probes the connection without moving data: it fails with the kept connect
    // error here, and gives 0 on a connected socket in the receive test below.
    EXPECT_EQ(qxSocketSend(s, "", 0, 0), -1);
    EXPECT_EQ(qxSocketGetLastError(), 10061);  // refused
    ::testing::internal::CaptureStderr();
    qxSocketShutdown(s, 2);
    EXPECT_EQ(qxSocketClose(s), 0);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("failed after 1 attempt"), std::string::npos) << err;
}

TEST_F(Win32LayerTest, EmptySetsWaitAndNothingIsReady) {
    QxFdSet read = {};
    QxFdSet write = {};
    QxTimeVal wait = {1, 0};  // 100 ms at time_scale 0.1
    // Winsock's own select rejects a call with no sockets at once instead of waiting, so the layer
    // cannot simply pass empty sets on; a result of 0 means the time ran out.
    EXPECT_EQ(qxSocketSelect(0, &read, &write, nullptr, &wait), 0);
    qxSocketFdSet(-1, &read);
    EXPECT_EQ(qxSocketSelect(0, &read, &write, nullptr, &wait), -1) << "-1 in a set fails";
}

int WSAAPI ConnectFails(SOCKET, const sockaddr*, int) {
    WSASetLastError(WSAENETUNREACH);
    return SOCKET_ERROR;
}
int WSAAPI SelectFails(int, fd_set*, fd_set*, fd_set*, PTIMEVAL) {
    WSASetLastError(WSAENETDOWN);
    return SOCKET_ERROR;
}

TEST_F(Win32LayerTest, FailedConnectAndSelectGiveTheirCodes) {
    int32_t s = qxSocketOpen(2, 1, 0);
    ASSERT_GE(s, 0);
    uint8_t to[16];
    Address(to, FreePort());
    // Armed only after the socket is open. The code must come through as the failed call set it,
    // not as the would-block code of a connect under way.
    hl::SystemCalls().connect = ConnectFails;
    EXPECT_EQ(qxSocketConnect(s, to, 16), -1);
    EXPECT_EQ(qxSocketGetLastError(), 10051);
    hl::SystemCalls().select = SelectFails;
    QxFdSet read = {};
    qxSocketFdSet(s, &read);
    QxTimeVal wait = {1, 0};
    EXPECT_EQ(qxSocketSelect(0, &read, nullptr, nullptr, &wait), -1);
    EXPECT_EQ(qxSocketGetLastError(), 10050);
    hl::ResetSystemCallsForTest();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(qxSocketClose(s), 0);
    ::testing::internal::GetCapturedStderr();
}

TEST_F(Win32LayerTest, ReceiveWithNothingWaitingWouldBlock) {
    // The listener never accepts. The system completes the connection from the backlog, which
    // gives a connected socket on which no byte ever arrives.
    SOCKET listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listener, 1);
    int len = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    int32_t s = qxSocketOpen(2, 1, 0);
    uint8_t to[16];
    Address(to, ntohs(a.sin_port));
    qxSocketConnect(s, to, 16);
    QxFdSet write = {};
    qxSocketFdSet(s, &write);
    QxTimeVal wait = {50, 0};
    // An ASSERT, because a receive on a socket that is not yet connected would fail for another
    // reason and prove nothing.
    ASSERT_EQ(qxSocketSelect(0, nullptr, &write, nullptr, &wait), 1);
    EXPECT_EQ(qxSocketSend(s, "", 0, 0), 0) << "connected";
    char byte;
    EXPECT_EQ(qxSocketRecv(s, &byte, 1, 0), -1);
    EXPECT_EQ(qxSocketGetLastError(), QX_WSA_WOULDBLOCK);
    qxSocketClose(s);
    closesocket(listener);
}

// ----------------------------------------------------------------- prompts

TEST_F(Win32LayerTest, Cp932PromptsReachTheConsoleAsUtf8AndAreAnsweredBySettings) {
    // The answer comes from the settings, so the prompt returns without anyone at the keyboard;
    // the test expects 16 to come back as QX_MB_ACCEPTED.
    UseSettings("message_box_answer = 16\r\n");
    // The literals are UTF-8 and are converted to CP932 for the call. Finding the same UTF-8 bytes
    // in the output proves the way back.
    const std::string text =
        Cp932("\xe6\x9b\xb4\xe6\x96\xb0\xe3\x81\x97\xe3\x81\xbe\xe3\x81\x99\xe3\x81\x8b");
    const std::string title = Cp932("\xe7\xa2\xba\xe8\xaa\x8d");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(qxMessageBox(text.c_str(), 68, title.c_str(), 1), QX_MB_ACCEPTED);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("\xe6\x9b\xb4\xe6\x96\xb0\xe3\x81\x97\xe3\x81\xbe\xe3\x81\x99\xe3\x81\x8b"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("question: \xe7\xa2\xba\xe8\xaa\x8d"), std::string::npos) << err;
    const char broken[] = {'\x82', '\0'};  // a lead byte without its second byte
    ::testing::internal::CaptureStderr();
    // The conversion must cope with text that ends in the middle of a character: the incomplete
    // byte has to appear as "?".
    qxShowMessage(broken, 2);
    err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("?"), std::string::npos) << err;
}

}  // namespace
