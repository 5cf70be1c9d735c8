// The emulated terminal's file service against a host played by a thread of
// this test: real sockets, a temporary root folder and a settings file.
#include "platform/terminal/file_service.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/qx.h"
#include "platform/terminal/crc32.h"
#include "platform/terminal/terminal_os.h"
#include "platform/terminal/terminal_settings.h"
#include "tests/support/ended_process.h"
#include "tests/support/free_port.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Goes into the settings file as file_max_bytes, so the limit the service enforces and the sizes
// the tests send come from one number. A PUT of 100000 bytes must pass and one announcing 100001
// must be refused.
constexpr uint64_t kMaxBytes = 100000;
// Enough for every transfer here even under sanitizers; a wait ends as soon as
// its transfer does, so this is no delay.
constexpr int32_t kLongWait = 200;

// Set once per suite. The tests share this folder and its root, and files stay there between
// tests, so a test that checks for a file must use a name of its own or put the file into a known
// state first.
std::string gBase;      // temporary folder: settings file, root, outside
std::string gSettings;  // settings file
uint16_t gPort = 0;

std::string Root() {
    return gBase + "/root";
}
std::string Outside() {
    return gBase + "/outside";
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// False means the file could not be opened, and text is then left as it was. An empty file still
// returns true with an empty text: inserting an empty buffer marks the string stream as failed,
// but that state is not consulted.
bool ReadFile(const std::string& path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::stringstream s;
    s << in.rdbuf();
    *text = s.str();
    return true;
}

bool Exists(const std::string& path) {
    struct stat st;
    // lstat looks at the entry itself, so a symbolic link counts as present even when its target
    // is gone.
    return lstat(path.c_str(), &st) == 0;
}

// Names of temporary files the service left in a folder.
std::vector<std::string> TempFiles(const std::string& folder) {
    std::vector<std::string> names;
    DIR* d = opendir(folder.c_str());
    if (d == nullptr) return names;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        // rfind with start position 0 can match only at the beginning, which makes this a prefix
        // test. A folder that cannot be opened gives an empty list as well, so callers name
        // folders that exist.
        if (name.rfind(".hlfx-", 0) == 0) names.push_back(name);
    }
    closedir(d);
    return names;
}

uint32_t Crc(const Bytes& data) {
    return hl::Crc32Update(0, data.data(), static_cast<uint32_t>(data.size()));
}
uint32_t Crc(const std::string& s) {
    return Crc(Bytes(s.begin(), s.end()));
}

// Lowest byte first whatever the machine's own byte order: 0x12345678 is appended as 78 56 34 12.
void Put32(Bytes* b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put64(Bytes* b, uint64_t v) {
    for (int i = 0; i < 8; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// The top byte is widened to unsigned before its shift because a byte of 0x80 or more shifted by
// 24 would not fit an int; the lower three always fit. The caller must make sure that four bytes
// are present from at on.
uint32_t Get32(const Bytes& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
uint64_t Get64(const Bytes& b, size_t at) {
    return Get32(b, at) | (static_cast<uint64_t>(Get32(b, at + 4)) << 32);
}

// Builds the 8 fixed bytes (magic, operation, a zero byte, path length with the low byte first)
// followed by the path. A path of 259 bytes gives the length bytes 3 and 1, since 259 = 1 * 256 +
// 3. The length is a parameter of its own and is not checked against path.
Bytes Head(uint8_t op, const std::string& path, uint16_t pathLength) {
    Bytes b = {'H',
               'L',
               'F',
               'X',
               op,
               0,
               static_cast<uint8_t>(pathLength),
               static_cast<uint8_t>(pathLength >> 8)};
    b.insert(b.end(), path.begin(), path.end());
    return b;
}
Bytes Head(uint8_t op, const std::string& path) {
    return Head(op, path, static_cast<uint16_t>(path.size()));
}

// A whole PUT is the head, an 8-byte size, the data and a 4-byte CRC, so the data starts at 8 +
// path length + 8. Tests that cut a message short compute their offsets from this. Passing crc
// explicitly allows one that does not match the data.
Bytes PutMessage(const std::string& path, const std::string& data, uint32_t crc) {
    Bytes b = Head(1, path);
    Put64(&b, data.size());
    b.insert(b.end(), data.begin(), data.end());
    Put32(&b, crc);
    return b;
}
Bytes PutMessage(const std::string& path, const std::string& data) {
    return PutMessage(path, data, Crc(data));
}
Bytes GetMessage(const std::string& path) {
    return Head(2, path);
}
// An abort has an empty path and four status bytes after the head, 12 bytes in all. Negative
// statuses travel as their two's complement pattern and come back through the cast in
// Outcome::status.
Bytes AbortMessage(int32_t status) {
    Bytes b = Head(3, "");
    Put32(&b, static_cast<uint32_t>(status));
    return b;
}

// The host's end of one connection, with a receive time-out so a fault in
// the service fails the test instead of hanging it.
class Host {
public:
    // from: the host's own address; any 127.x.y.z address works on loopback.
    explicit Host(uint32_t from = INADDR_LOOPBACK) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        timeval tv{10, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        // Binding before connecting fixes the source address the terminal sees. The default host
        // skips this and leaves the choice to the system.
        if (from != INADDR_LOOPBACK) {
            sockaddr_in self{};
            self.sin_family = AF_INET;
            self.sin_addr.s_addr = htonl(from);
            bind(fd_, reinterpret_cast<sockaddr*>(&self), sizeof self);
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(gPort);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // On loopback the kernel completes the connection as soon as a listener has room in its
        // queue, before the service accepts it. A test can therefore connect and send on its own
        // thread and call qxCommWait afterwards. With no listener the connect is refused and
        // connected_ stays false.
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Host() { Close(); }
    bool connected() const { return connected_; }
    // One send may take just part of the bytes, hence the loop. The terminal may close while bytes
    // are still going out, as when it refuses a size; MSG_NOSIGNAL turns that into an error
    // return, where SIGPIPE would end the test process. The rest is then dropped silently and the
    // test judges by the answer.
    void Send(const Bytes& b) {
        size_t done = 0;
        while (done < b.size()) {
            ssize_t n = send(fd_, b.data() + done, b.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }
    // Ends the sending direction alone: the service reads an end of data, while its answer can
    // still travel back to ReadAll.
    void HalfClose() { shutdown(fd_, SHUT_WR); }
    // Everything the terminal sends until it closes.
    Bytes ReadAll() {
        Bytes out;
        uint8_t buf[4096];
        for (;;) {
            ssize_t n = recv(fd_, buf, sizeof buf, 0);
            // An orderly close, a reset and the 10-second receive time-out all end the loop here,
            // and what arrived until then is returned.
            if (n <= 0) return out;
            out.insert(out.end(), buf, buf + n);
        }
    }
    // Closes with a reset, as a host that dies does.
    void Reset() {
        // Lingering switched on with a time of zero makes close drop the connection with a reset,
        // not the usual orderly end.
        linger l{1, 0};
        setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        Close();
    }
    // Clearing fd_ makes a second call do nothing, so the destructor can follow Reset without
    // closing a descriptor number that another thread may have been given meanwhile.
    void Close() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

struct Outcome {
    int32_t wait = 1;  // what qxCommWait returned
    Bytes answer;      // what the host received
    int32_t status() const {
        // Fewer than four bytes give 1, which matches neither success (0) nor refusal (-1), so a
        // missing answer fails those checks. The bytes FF FF FF FF read as -1.
        return answer.size() >= 4 ? static_cast<int32_t>(Get32(answer, 0)) : 1;
    }
};

// One transfer: the host sends message, half-closes and reads the answer
// while the terminal waits.
Outcome Transfer(const Bytes& message, int32_t seconds = kLongWait) {
    // The listener must be open before the host thread starts, or its connect could be refused.
    // The check is an EXPECT because the fatal ASSERT form works only in functions returning void.
    EXPECT_EQ(qxCommListen(2), 0);
    std::promise<Bytes> answer;
    std::thread host([&] {
        Host h;
        h.Send(message);
        h.HalfClose();
        answer.set_value(h.ReadAll());
    });
    Outcome o;
    o.wait = qxCommWait(seconds, 0, 0);
    // Blocks until the host has read up to the terminal's close. The receive time-out in Host
    // bounds this, so the join that follows cannot hang on a silent service.
    o.answer = answer.get_future().get();
    host.join();
    return o;
}

class FileServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // mkdtemp writes the chosen name over the X characters, so the pattern has to be a
        // writable array and not a pointer to a literal.
        char pattern[] = "/tmp/hlfx_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        gBase = pattern;
        gSettings = gBase + "/terminal.ini";
        gPort = FreePort();
        mkdir(Root().c_str(), 0755);
        mkdir(Outside().c_str(), 0755);
        // The settings tie the service to this suite: the loopback address, the port just found,
        // the temporary root and the size limit. The time scale of 0.05 shortens waits to a
        // twentieth, so qxCommWait(1) gives up after 50 ms of silence and kLongWait after 10
        // seconds.
        std::ostringstream s;
        s << "# file service test\nown_address = 127.0.0.1\nfile_port = " << gPort
          << "\nroot = " << Root() << "\ntime_scale = 0.05\nfile_max_bytes = " << kMaxBytes << "\n";
        WriteFile(gSettings, s.str());
    }
    static void TearDownTestSuite() { std::system(("rm -rf '" + gBase + "'").c_str()); }
    void SetUp() override {
        // The variable has to hold the path before the reload, so that the settings read next are
        // those of this suite.
        setenv("HOSTLINK_TERMINAL", gSettings.c_str(), 1);
        hl::ReloadSettingsForTest();
    }
    // Some tests end with the listener open or a transfer unfinished. Resetting after each one
    // keeps that state, and the port, from reaching the next test.
    void TearDown() override { hl::FileServiceReset(); }
};

TEST_F(FileServiceTest, PutThenGetRoundTripsForEveryPathForm) {
    // Both slashes separate parts, and empty parts and "." are dropped, so "//twice//slashed.txt"
    // lands in twice/slashed.txt below the root and not at the top of the file system. The folders
    // sub/deeper and twice are not made here: the PUT has to create them.
    struct Case {
        std::string path;
        std::string stored;  // below the root
    } cases[] = {
        {".\\DL_10.1.2.3.txt", "DL_10.1.2.3.txt"},
        {"\\DL_10.1.2.4.txt", "DL_10.1.2.4.txt"},
        {"sub\\deeper/./file.bin", "sub/deeper/file.bin"},
        {"//twice//slashed.txt", "twice/slashed.txt"},
    };
    ::testing::internal::CaptureStderr();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string data = "contents of " + c.stored;
        Outcome put = Transfer(PutMessage(c.path, data));
        EXPECT_EQ(put.wait, 0);
        EXPECT_EQ(put.answer, Bytes({0, 0, 0, 0}));
        std::string stored;
        ASSERT_TRUE(ReadFile(Root() + "/" + c.stored, &stored));
        EXPECT_EQ(stored, data);

        Outcome get = Transfer(GetMessage(c.path));
        EXPECT_EQ(get.wait, 0);
        // A GET answer is status (4), size (8), data and CRC (4). For the first case the data is
        // 27 bytes, so the answer has 43, with the data from offset 12 and the CRC at 39.
        ASSERT_EQ(get.answer.size(), 4 + 8 + data.size() + 4);
        EXPECT_EQ(get.status(), 0);
        EXPECT_EQ(Get64(get.answer, 4), data.size());
        EXPECT_EQ(std::string(get.answer.begin() + 12, get.answer.end() - 4), data);
        EXPECT_EQ(Get32(get.answer, 12 + data.size()), Crc(data));
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "transfers that work print nothing";
}

TEST_F(FileServiceTest, FileOfTheLargestSizeMovesInManyChunksBothWays) {
    std::string data(kMaxBytes, '\0');
    // i * 7 alone repeats every 256 bytes; adding i >> 9 shifts the pattern by one for each
    // 512-byte block. The blocks would repeat only after 256 * 512 = 131072 bytes, beyond the
    // 100000 used here, so a block lost, doubled or swapped changes the contents.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + (i >> 9));
    EXPECT_EQ(Transfer(PutMessage("big.bin", data)).wait, 0);
    Outcome get = Transfer(GetMessage("big.bin"));
    EXPECT_EQ(get.wait, 0);
    ASSERT_EQ(get.answer.size(), 16 + data.size());
    EXPECT_EQ(std::string(get.answer.begin() + 12, get.answer.end() - 4), data);
    EXPECT_EQ(Get32(get.answer, 12 + data.size()), Crc(data));
}

TEST_F(FileServiceTest, OnlyTheHostMayTransfer) {
    // Someone at another address connects first: turned away without a word,
    // and the wait goes on until the host's own transfer completes.
    ASSERT_EQ(qxCommListen(2), 0);
    ::testing::internal::CaptureStderr();
    std::promise<Bytes> stranger;
    std::promise<Bytes> host;
    // One thread plays both peers in turn. The stranger's ReadAll returns once the terminal has
    // dropped it, so the real host connects afterwards and the order is fixed.
    std::thread peers([&] {
        Host other(0x7F000002);  // 127.0.0.2
        other.Send(PutMessage("stranger.txt", "not from the host"));
        other.HalfClose();
        stranger.set_value(other.ReadAll());
        Host h;
        h.Send(PutMessage("host.txt", "from the host"));
        h.HalfClose();
        host.set_value(h.ReadAll());
    });
    EXPECT_EQ(qxCommWait(kLongWait, 0, 0), 0);
    const std::string reported = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(
        reported.find(
            "terminal: file service: refused a connection from 127.0.0.2, which is not the host"),
        std::string::npos)
        << reported;
    // No bytes at all sets a stranger apart from a host whose request is refused, which receives
    // the four status bytes of -1.
    EXPECT_EQ(stranger.get_future().get(), Bytes());
    EXPECT_EQ(host.get_future().get(), Bytes({0, 0, 0, 0}));
    peers.join();
    std::string stored;
    EXPECT_FALSE(ReadFile(Root() + "/stranger.txt", &stored));
    ASSERT_TRUE(ReadFile(Root() + "/host.txt", &stored));
    EXPECT_EQ(stored, "from the host");
}

TEST_F(FileServiceTest, PutReplacesAnEmptyOrExistingFile) {
    // The old text is longer than the new, empty one, so anything left of it would show. stored
    // starts as "x" to prove that the empty result below was really read from the file.
    WriteFile(Root() + "/replace.txt", "old contents that are longer");
    EXPECT_EQ(Transfer(PutMessage("replace.txt", "")).wait, 0);
    std::string stored = "x";
    ASSERT_TRUE(ReadFile(Root() + "/replace.txt", &stored));
    EXPECT_EQ(stored, "");
    EXPECT_TRUE(TempFiles(Root()).empty());
}

TEST_F(FileServiceTest, RefusedPathsTouchNothing) {
    // "\\" and "./." leave no file name once separators and dots are dropped. The NUL case needs
    // its explicit length of 12, as a plain literal would end at the NUL. The name of 256 bytes is
    // within the 259 allowed for a path, so it is the length of the single part that refuses it.
    const std::string cases[] = {
        "..\\escape.txt",
        "a/../../escape.txt",
        "made/../x.txt",  // refused as a whole: not even "made" is created
        "C:\\x",
        "dir\\name:stream",
        std::string("bad\x01name.txt"),
        std::string("del\x7Fname.txt"),
        std::string("nul\0name.txt", 12),
        "\\",
        "./.",
        std::string(256, 'n'),  // longer than a file name can be
    };
    for (const std::string& path : cases) {
        SCOPED_TRACE(path);
        Outcome o = Transfer(PutMessage(path, "should not land"));
        EXPECT_EQ(o.wait, -1);
        EXPECT_EQ(o.answer, Bytes({0xFF, 0xFF, 0xFF, 0xFF}));
        EXPECT_EQ(Transfer(GetMessage(path)).wait, -1);
    }
    // The place where both escaping paths would land: the root is gBase/root, so one step up from
    // it is gBase.
    EXPECT_FALSE(Exists(gBase + "/escape.txt"));
    EXPECT_FALSE(Exists(Root() + "/made"));
    EXPECT_FALSE(Exists(Root() + "/a"));
    EXPECT_TRUE(TempFiles(Root()).empty());
}

TEST_F(FileServiceTest, SymbolicLinksNeverLeadOutOfTheRoot) {
    WriteFile(Outside() + "/secret.txt", "outside");
    // Two kinds of link are tried: "out" leads to a folder and could carry a path or a newly made
    // folder outside, while secret_link.txt leads straight to a file.
    ASSERT_EQ(symlink(Outside().c_str(), (Root() + "/out").c_str()), 0);
    ASSERT_EQ(symlink((Outside() + "/secret.txt").c_str(), (Root() + "/secret_link.txt").c_str()),
              0);

    EXPECT_EQ(Transfer(PutMessage("out\\planted.txt", "x")).wait, -1);
    EXPECT_EQ(Transfer(PutMessage("out\\new\\planted.txt", "x")).wait, -1);
    EXPECT_FALSE(Exists(Outside() + "/planted.txt"));
    EXPECT_FALSE(Exists(Outside() + "/new"));

    Outcome get = Transfer(GetMessage("out/secret.txt"));
    EXPECT_EQ(get.wait, -1);
    EXPECT_EQ(get.answer, Bytes({0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(Transfer(GetMessage("secret_link.txt")).wait, -1);

    // A PUT onto a link replaces the link itself, inside the root.
    EXPECT_EQ(Transfer(PutMessage("secret_link.txt", "inside")).wait, 0);
    std::string text;
    ASSERT_TRUE(ReadFile(Outside() + "/secret.txt", &text));
    EXPECT_EQ(text, "outside");
    // lstat again, because stat would follow a link that had survived and report the regular file
    // behind it.
    struct stat st;
    ASSERT_EQ(lstat((Root() + "/secret_link.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(FileServiceTest, BadHeadsAreRefused) {
    // The three altered heads start from a well-formed GET and change one byte (3 is in the magic,
    // 4 is the operation, 5 the reserved byte), so just the rule under test can refuse them.
    Bytes badMagic = GetMessage("f.txt");
    badMagic[3] = 'Y';
    Bytes badOp = GetMessage("f.txt");
    badOp[4] = 4;
    Bytes reserved = GetMessage("f.txt");
    reserved[5] = 1;
    Bytes abortWithPath = Head(3, "f.txt");
    Put32(&abortWithPath, static_cast<uint32_t>(-309));
    const std::pair<const char*, Bytes> cases[] = {
        {"bad magic", badMagic},
        {"op 4", badOp},
        {"reserved byte", reserved},
        {"no path", Head(2, "", 0)},
        {"path over 259", Head(2, std::string(260, 'p'))},
        {"abort with a path", abortWithPath},
        {"nothing at all", Bytes()},
        {"head cut short", Bytes({'H', 'L', 'F'})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        Outcome o = Transfer(c.second);
        EXPECT_EQ(o.wait, -1);
        EXPECT_EQ(o.status(), -1);
    }
}

TEST_F(FileServiceTest, FailedPutsLeaveTheOldFileAndNoTemporaryFile) {
    const std::string old = "the old contents";
    const std::string data = "new contents";
    Bytes shortData = PutMessage("dir/keep.txt", data);
    // The whole message is 8 + 12 + 8 + 12 + 4 = 44 bytes. Cutting 6 leaves 38, which is 10 of the
    // 12 data bytes and no CRC; the half-close then tells the service that no more will come.
    shortData.resize(shortData.size() - 6);  // two bytes of data and the CRC missing
    Bytes overLimit = Head(1, "dir/keep.txt");
    // Nothing follows the size: the announced 100001 must be enough for the refusal, before a byte
    // of data is sent.
    Put64(&overLimit, kMaxBytes + 1);
    struct {
        const char* what;
        Bytes message;
        bool statusArrives;  // false: the terminal may reset the bytes it did not read
    } cases[] = {
        {"CRC mismatch", PutMessage("dir/keep.txt", data, Crc(data) ^ 1), true},
        {"short data", shortData, true},
        {"size over the limit", overLimit, true},
        {"one byte over the limit, bytes and all",
         PutMessage("dir/keep.txt", std::string(kMaxBytes + 1, 'x')), false},
    };
    mkdir((Root() + "/dir").c_str(), 0755);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Written anew for each case, so a case that damaged the file cannot affect the next.
        // WriteFile makes no folders, which is why dir is created before the loop.
        WriteFile(Root() + "/dir/keep.txt", old);
        Outcome o = Transfer(c.message);
        EXPECT_EQ(o.wait, -1);
        // A socket closed with received bytes still unread sends a reset, and a reset can discard
        // an answer the host has not read yet. For the case that sends everything, only the wait's
        // result and the files are certain.
        if (c.statusArrives) {
            EXPECT_EQ(o.status(), -1);
        }
        std::string stored;
        ASSERT_TRUE(ReadFile(Root() + "/dir/keep.txt", &stored));
        EXPECT_EQ(stored, old);
        EXPECT_TRUE(TempFiles(Root() + "/dir").empty());
    }
}

// Each refusal writes one line naming the transfer and why.
TEST_F(FileServiceTest, RefusalsAreReportedWithTheirReason) {
    Bytes overLimit = Head(1, "big.bin");
    Put64(&overLimit, kMaxBytes + 1);
    const std::string data = "new contents";
    const struct {
        const char* name;
        Bytes message;
        std::string reported;
    } cases[] = {
        {"size over the limit", overLimit,
         "refused PUT \"big.bin\": " + std::to_string(kMaxBytes + 1) +
             " bytes, over file_max_bytes (" + std::to_string(kMaxBytes) + ")"},
        {"CRC mismatch", PutMessage("crc.txt", data, 0x12345678),
         "refused PUT \"crc.txt\": CRC mismatch (sent 12345678, data gives "},
        {"path leaving the root", GetMessage("..\\escape.txt"),
         "refused GET \"..\\escape.txt\": a path with \"..\""},
        {"bad head", Bytes({'H', 'L', 'F', 'Y', 2, 0, 1, 0, 'f'}),
         "refused a transfer: not a file request"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(Transfer(c.message).wait, -1);
        const std::string reported = ::testing::internal::GetCapturedStderr();
        // Together the three checks pin the prefix, the reason and a single newline. The CRC
        // case's expected text stops just before the computed value, so that value is not checked.
        EXPECT_EQ(reported.rfind("terminal: file service: ", 0), 0u) << reported;
        EXPECT_NE(reported.find(c.reported), std::string::npos) << reported;
        EXPECT_EQ(std::count(reported.begin(), reported.end(), '\n'), 1) << reported;
    }
}

// A port already taken is named with its address and the system's reason.
TEST_F(FileServiceTest, ListenOnATakenPortIsReported) {
    int holder = socket(AF_INET, SOCK_STREAM, 0);
    // Earlier transfers may leave the port in TIME_WAIT; a listening socket
    // takes it all the same and still keeps every other listener off it.
    int on = 1;
    setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(gPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(qxCommListen(2), -1);
    const std::string reported = ::testing::internal::GetCapturedStderr();
    // Released before the checks, so the port is free when the last line listens again.
    close(holder);
    EXPECT_NE(reported.find("terminal: file service: cannot bind on 127.0.0.1:" +
                            std::to_string(gPort) + " (Address already in use)"),
              std::string::npos)
        << reported;
    EXPECT_EQ(qxCommListen(2), 0) << "the port is free again";
}

// The file is synced before it is renamed over the old one: a sync that fails
// refuses the PUT while the old file is still in place.
TEST_F(FileServiceTest, PutWhoseSyncOrRenameFailsLeavesTheOldFile) {
    const std::pair<const char*, hl::FileServiceFault> cases[] = {
        {"fsync fails", hl::FileServiceFault::kFsync},
        {"rename fails", hl::FileServiceFault::kRename},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        WriteFile(Root() + "/durable.txt", "old");
        hl::SetFileServiceFaultForTest(c.second);
        Outcome o = Transfer(PutMessage("durable.txt", "new"));
        // Cleared right after the transfer: the ASSERT further down leaves the test when it fails,
        // and the fault would then stay set for whatever runs next.
        hl::SetFileServiceFaultForTest(hl::FileServiceFault::kNone);
        EXPECT_EQ(o.wait, -1);
        EXPECT_EQ(o.status(), -1);
        std::string stored;
        ASSERT_TRUE(ReadFile(Root() + "/durable.txt", &stored));
        EXPECT_EQ(stored, "old");
        EXPECT_TRUE(TempFiles(Root()).empty());
    }
    EXPECT_EQ(Transfer(PutMessage("durable.txt", "new")).wait, 0) << "without a fault";
}

// 259 bytes is the longest path; the parts stay below the name limit.
TEST_F(FileServiceTest, PathOfTheLongestLengthMovesAndOneByteMoreIsRefused) {
    // 128 + 1 + 130 = 259. A single part of that length would break the limit on names, so the
    // path is split into a folder and a file.
    const std::string longest = std::string(128, 'a') + "/" + std::string(130, 'b');
    ASSERT_EQ(longest.size(), 259u);
    Outcome put = Transfer(PutMessage(longest, "at the limit"));
    EXPECT_EQ(put.wait, 0);
    std::string stored;
    ASSERT_TRUE(ReadFile(Root() + "/" + longest, &stored));
    EXPECT_EQ(stored, "at the limit");
    Outcome get = Transfer(GetMessage(longest));
    EXPECT_EQ(get.wait, 0);
    EXPECT_EQ(get.status(), 0);

    // One more letter in front makes 260 bytes and also gives the folder a new name, so the last
    // check can tell whether the refused PUT created it.
    const std::string over = "c" + longest;
    EXPECT_EQ(Transfer(PutMessage(over, "over")).wait, -1);
    EXPECT_EQ(Transfer(GetMessage(over)).wait, -1);
    EXPECT_FALSE(Exists(Root() + "/c" + std::string(128, 'a')));
}

TEST_F(FileServiceTest, HostThatDiesMidPutLeavesTheOldFile) {
    WriteFile(Root() + "/interrupted.txt", "old");
    const std::string data(20000, 'n');
    Bytes message = PutMessage("interrupted.txt", data);
    // 8 + 15 + 8 = 31 bytes come before the data, so the host sends 9000 of the 20000 announced
    // bytes and then resets the connection.
    message.resize(8 + 15 + 8 + 9000);
    ASSERT_EQ(qxCommListen(2), 0);
    std::thread host([&] {
        Host h;
        h.Send(message);
        h.Reset();
    });
    EXPECT_EQ(qxCommWait(kLongWait, 0, 0), -1);
    host.join();
    std::string stored;
    ASSERT_TRUE(ReadFile(Root() + "/interrupted.txt", &stored));
    EXPECT_EQ(stored, "old");
    EXPECT_TRUE(TempFiles(Root()).empty());
}

TEST_F(FileServiceTest, GetOfAMissingFileAnswersNotFound) {
    // The second path lacks its folder as well. A GET must answer in the same way and, unlike a
    // PUT, must not create the folder.
    for (const char* path : {"missing.txt", "no_such_dir\\missing.txt"}) {
        SCOPED_TRACE(path);
        Outcome o = Transfer(GetMessage(path));
        EXPECT_EQ(o.wait, QXCOMM_FILENOTFOUND);
        EXPECT_EQ(o.answer.size(), 4u);
        EXPECT_EQ(o.status(), QXCOMM_FILENOTFOUND);
    }
    EXPECT_FALSE(Exists(Root() + "/no_such_dir"));
}

TEST_F(FileServiceTest, AbortEndsTheWaitWithTheHostsStatus) {
    Outcome o = Transfer(AbortMessage(QXCOMM_FILENOTFOUND));
    EXPECT_EQ(o.wait, QXCOMM_FILENOTFOUND);
    // The answer acknowledges the abort with 0, while the wait hands the host's status to the
    // caller: the two directions carry different values here.
    EXPECT_EQ(o.answer, Bytes({0, 0, 0, 0}));
    // An abort never passes for a completed transfer or for the wait's own time-out.
    EXPECT_EQ(Transfer(AbortMessage(0)).wait, -1);
    EXPECT_EQ(Transfer(AbortMessage(QXCOMM_TIMEOUT)).wait, -1);
    EXPECT_EQ(Transfer(AbortMessage(-7)).wait, -7);
}

TEST_F(FileServiceTest, ListenerClosesAfterATransferAndStaysAfterATimeOut) {
    ASSERT_EQ(qxCommListen(2), 0);
    // A time-out leaves the listener open, so wait after wait can follow one listen. Once a
    // transfer has ended, by an abort too, the listener is gone and a wait returns -1 at once,
    // where an open one would give QXCOMM_TIMEOUT.
    EXPECT_EQ(qxCommWait(0, 0, 0), QXCOMM_TIMEOUT);
    EXPECT_EQ(qxCommWait(1, 0, 0), QXCOMM_TIMEOUT);
    {
        Host still;  // the listener is still open
        EXPECT_TRUE(still.connected());
        still.Send(AbortMessage(-5));
        EXPECT_EQ(qxCommWait(kLongWait, 0, 0), -5);
    }
    Host late;
    EXPECT_FALSE(late.connected());
    EXPECT_EQ(qxCommWait(0, 0, 0), -1);  // nothing listens
}

TEST_F(FileServiceTest, SilentHostDoesNotHoldTheWaitAndANewTransferStillCompletes) {
    // Silent from the start, and silent after part of its head.
    for (size_t sent : {size_t{0}, size_t{5}}) {
        SCOPED_TRACE(sent);
        ASSERT_EQ(qxCommListen(2), 0);
        Host silent;
        ASSERT_TRUE(silent.connected());
        const Bytes late = PutMessage("late.txt", "x");
        silent.Send(Bytes(late.begin(), late.begin() + sent));
        EXPECT_EQ(qxCommWait(1, 0, 0), QXCOMM_TIMEOUT);

        std::thread host([] {
            Host h;
            h.Send(PutMessage("after_silence.txt", "arrived"));
            h.HalfClose();
            h.ReadAll();
        });
        int32_t r = QXCOMM_TIMEOUT;
        // The service may still be holding the silent connection when the new host arrives, so a
        // wait may time out once more before that host is served. Five waits of 20, a second each
        // under the time scale, bound the attempt, and any other result ends it.
        for (int i = 0; i < 5 && r == QXCOMM_TIMEOUT; ++i) r = qxCommWait(20, 0, 0);
        host.join();
        EXPECT_EQ(r, 0);
        std::string stored;
        ASSERT_TRUE(ReadFile(Root() + "/after_silence.txt", &stored));
        EXPECT_EQ(stored, "arrived");
        EXPECT_FALSE(Exists(Root() + "/late.txt"));
        EXPECT_TRUE(TempFiles(Root()).empty());
        // The second round uses the same name; without this its check could pass on the file from
        // the first.
        unlink((Root() + "/after_silence.txt").c_str());
    }
}

TEST_F(FileServiceTest, TransferStillMovingWhenAWaitEndsIsFinishedByTheNextWait) {
    const std::string data = "sent in two halves";
    const Bytes message = PutMessage("halves.txt", data);
    // The path has 10 bytes, so 8 + 10 + 8 = 26 bytes precede the data and 5 of its 18 bytes go
    // out with the first half.
    const size_t half = 8 + 10 + 8 + 5;
    ASSERT_EQ(qxCommListen(2), 0);
    // The two promises keep both threads in step: the first wait begins after the first half has
    // been sent, and the second half goes out only once that wait has timed out.
    std::promise<void> firstHalfSent, firstWaitOver;
    std::thread host([&] {
        Host h;
        h.Send(Bytes(message.begin(), message.begin() + half));
        firstHalfSent.set_value();
        firstWaitOver.get_future().wait();
        h.Send(Bytes(message.begin() + half, message.end()));
        h.HalfClose();
        h.ReadAll();
    });
    firstHalfSent.get_future().wait();
    EXPECT_EQ(qxCommWait(1, 0, 0), QXCOMM_TIMEOUT);
    firstWaitOver.set_value();
    EXPECT_EQ(qxCommWait(kLongWait, 0, 0), 0);
    host.join();
    std::string stored;
    ASSERT_TRUE(ReadFile(Root() + "/halves.txt", &stored));
    EXPECT_EQ(stored, data);
}

// A wait's time counts silence (time_scale 0.05: a wait of 4 is 200 ms). The
// host sends a PUT in pieces 20 ms apart, three times as long as the wait,
// and stalls, with the last pieces held back, when `stall` is set.
struct Trickle {
    int32_t wait = 1;
    std::chrono::steady_clock::time_point lastByte;
    std::chrono::steady_clock::time_point waitEnded;
};
Trickle TrickledPut(const std::string& name, const std::string& data, bool stall) {
    const Bytes message = PutMessage(name, data);
    const size_t pieces = 30;
    // Holding back 6 bytes keeps the 4-byte CRC and the last two data bytes, so a stalled PUT can
    // never be complete.
    const size_t sent = stall ? message.size() - 6 : message.size();
    EXPECT_EQ(qxCommListen(2), 0);
    Trickle t;
    std::promise<void> waitOver;
    std::thread host([&] {
        Host h;
        for (size_t i = 0; i < pieces; ++i) {
            // Each piece ends where the next begins and the last ends at sent, so rounding loses
            // nothing. For the 3028 bytes of slow.txt the first pieces are 0 to 100 and 100 to
            // 201.
            const size_t from = sent * i / pieces, to = sent * (i + 1) / pieces;
            h.Send(Bytes(message.begin() + static_cast<long>(from),
                         message.begin() + static_cast<long>(to)));
            // Read after Send returns, so the service may have seen the piece a moment earlier;
            // the stall test's bound of 195 ms, below the wait's 200, leaves room for that. The
            // host thread writes this field alone, and the caller reads it after the join.
            t.lastByte = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!stall) {
            h.HalfClose();
            h.ReadAll();
        }
        // Keeps the socket open until the wait is over. If a stalled host closed it, the service
        // would see the data end and not a silence.
        waitOver.get_future().wait();
    });
    t.wait = qxCommWait(4, 0, 0);
    t.waitEnded = std::chrono::steady_clock::now();
    waitOver.set_value();
    host.join();
    return t;
}

TEST_F(FileServiceTest, SlowTransferThatKeepsMovingOutlastsItsWait) {
    const std::string data(3000, 's');
    // The pieces take about 600 ms. Were the wait of 200 ms counted from its start, it would time
    // out with roughly a third of them sent.
    const Trickle t = TrickledPut("slow.txt", data, false);
    EXPECT_EQ(t.wait, 0);
    std::string stored;
    ASSERT_TRUE(ReadFile(Root() + "/slow.txt", &stored));
    EXPECT_EQ(stored, data);
}

TEST_F(FileServiceTest, StalledTransferEndsAWaitAfterItsLastByteAndLeavesTheOldFile) {
    WriteFile(Root() + "/stalled.txt", "old");
    const Trickle t = TrickledPut("stalled.txt", std::string(3000, 'n'), true);
    EXPECT_EQ(t.wait, QXCOMM_TIMEOUT);
    // The wait ran past its own length, and ended no sooner than its
    // silence after the host's last byte.
    EXPECT_GE(t.waitEnded - t.lastByte, std::chrono::milliseconds(195));
    qxSetSysValue(0);  // the request call ends: the transfer is dropped
    EXPECT_TRUE(TempFiles(Root()).empty());
    std::string stored;
    ASSERT_TRUE(ReadFile(Root() + "/stalled.txt", &stored));
    EXPECT_EQ(stored, "old");
}

TEST_F(FileServiceTest, NewListenDropsAnUnfinishedPut) {
    WriteFile(Root() + "/unfinished.txt", "old");
    const Bytes message = PutMessage("unfinished.txt", "never completed");
    ASSERT_EQ(qxCommListen(2), 0);
    Host stalled;
    // 8 + 14 + 8 = 30 bytes come before the data, so three data bytes arrive: enough for the
    // service to have begun its temporary file.
    stalled.Send(Bytes(message.begin(), message.begin() + 8 + 14 + 8 + 3));
    EXPECT_EQ(qxCommWait(1, 0, 0), QXCOMM_TIMEOUT);
    ASSERT_EQ(qxCommListen(2), 0);
    EXPECT_TRUE(TempFiles(Root()).empty());
    EXPECT_TRUE(stalled.ReadAll().empty());  // the terminal closed it
    std::string stored;
    ASSERT_TRUE(ReadFile(Root() + "/unfinished.txt", &stored));
    EXPECT_EQ(stored, "old");
}

// The library's waits for one transfer follow each other directly; any other
// terminal call in between means the request call is ending. A transfer its
// waits left unfinished must not outlive it with its temporary file.
TEST_F(FileServiceTest, AnyOtherTerminalCallDropsATransferItsWaitsLeftUnfinished) {
    const struct {
        const char* name;
        std::function<void()> call;
    } calls[] = {
        {"restoring the sys value, as every request call does last", [] { qxSetSysValue(0); }},
        {"closing a socket, as the port close does", [] { qxSocketClose(-1); }},
        {"the tick count", [] { qxGetTickCount(); }},
        {"a link close", [] { qxRfClose(); }},
    };
    WriteFile(Root() + "/unfinished.txt", "old");
    const Bytes message = PutMessage("unfinished.txt", "never completed");
    for (const auto& c : calls) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(qxCommListen(2), 0);
        Host stalled;
        stalled.Send(Bytes(message.begin(), message.begin() + 8 + 14 + 8 + 3));
        EXPECT_EQ(qxCommWait(1, 0, 0), QXCOMM_TIMEOUT);
        // Without this check the empty list after the call would prove nothing, as there might
        // have been no temporary file to remove.
        ASSERT_EQ(TempFiles(Root()).size(), 1u);  // the PUT had begun
        c.call();
        EXPECT_TRUE(TempFiles(Root()).empty());
        EXPECT_TRUE(stalled.ReadAll().empty());  // the terminal closed it
        Host late;
        EXPECT_FALSE(late.connected());  // and listens no more
        EXPECT_EQ(qxCommWait(0, 0, 0), -1);
        std::string stored;
        ASSERT_TRUE(ReadFile(Root() + "/unfinished.txt", &stored));
        EXPECT_EQ(stored, "old");
    }
}

TEST_F(FileServiceTest, TemporaryFilesOfEndedProcessesAreRemovedWhenListeningStarts) {
    const std::string ended = std::to_string(EndedProcessId());
    // The parent process is certain to be alive while this test runs, and EndedProcessId supplies
    // the number of one that is not.
    const std::string running = std::to_string(getppid());
    mkdir((Root() + "/sub").c_str(), 0755);
    mkdir((Root() + "/sub/deeper").c_str(), 0755);
    mkdir((Outside() + "/linked").c_str(), 0755);
    ASSERT_EQ(symlink((Outside() + "/linked").c_str(), (Root() + "/link").c_str()), 0);
    const std::vector<std::string> stale = {
        Root() + "/.hlfx-" + ended + "-0.tmp",
        Root() + "/sub/deeper/.hlfx-" + ended + "-12.tmp",
    };
    const std::vector<std::string> kept = {
        Root() + "/.hlfx-" + running + "-0.tmp",          // its writer still runs
        Root() + "/sub/.hlfx-" + ended + "-1.tmp.keep",   // not a name a PUT makes
        Root() + "/sub/hlfx-" + ended + "-1.tmp",         // nor this
        Outside() + "/linked/.hlfx-" + ended + "-0.tmp",  // reached only through a link
        Outside() + "/.hlfx-" + ended + "-0.tmp",         // outside the root
    };
    for (const std::string& path : stale) WriteFile(path, "half");
    for (const std::string& path : kept) WriteFile(path, "half");
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(qxCommListen(2), 0);
    const std::string reported = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(reported,
              "terminal: file service: removed 2 temporary files of ended processes below " +
                  Root() + "\n");
    for (const std::string& path : stale) EXPECT_FALSE(Exists(path)) << path;
    for (const std::string& path : kept) {
        EXPECT_TRUE(Exists(path)) << path;
        // The kept file named after a running process would otherwise appear in the TempFiles
        // checks of other tests, which expect the root to hold none.
        unlink(path.c_str());
    }
    unlink((Root() + "/link").c_str());
}

// A terminal runs as an ordinary user, who may not signal another user's
// processes: a writer the sweep may not signal still runs, and keeps its
// file. The tests run as root, so the sweep runs in a child that drops to
// nobody; run as anyone else, the other user's process is process 1.
TEST_F(FileServiceTest, SweepKeepsTheFileOfAnotherUsersRunningWriter) {
    constexpr uid_t kNobody = 65534;
    constexpr int kCannotDrop = 100;
    constexpr int kMaySignal = 101;
    const bool root = geteuid() == 0;
    // Run as root, the writer is this very process, which the child may not signal once it has
    // become nobody.
    const pid_t writer = root ? getpid() : 1;
    std::string pattern = gBase + "/other_user_XXXXXX";
    ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
    const std::string folder = pattern;
    if (root) {
        // mkdtemp makes the folder for its owner alone. The child must own it to enter it and
        // delete files there after giving up root.
        ASSERT_EQ(chown(folder.c_str(), kNobody, kNobody), 0);
    }
    const std::string running = folder + "/.hlfx-" + std::to_string(writer) + "-0.tmp";
    const std::string ended = folder + "/.hlfx-" + std::to_string(EndedProcessId()) + "-0.tmp";
    WriteFile(running, "half");
    WriteFile(ended, "half");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The folder is reached from inside it: the folders above may be closed to nobody.
        if (chdir(folder.c_str()) != 0) _exit(kCannotDrop);
        // The order matters: after setuid the process no longer has the right to change its
        // groups, so they have to go first.
        if (root && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
            _exit(kCannotDrop);
        // Only a check refused for want of permission shows the case.
        if (kill(writer, 0) == 0 || errno != EPERM) _exit(kMaySignal);
        // The exit status carries the number of files removed, at most 2 here, so it cannot be
        // mistaken for 100 or 101. _exit ends the child without running the exit handlers
        // inherited from the test program.
        _exit(static_cast<int>(hl::OsRemoveStaleFiles(".", ".hlfx-", ".tmp", false)));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kCannotDrop) GTEST_SKIP() << "cannot drop to user " << kNobody;
    if (WEXITSTATUS(status) == kMaySignal) {
        GTEST_SKIP() << "no process of another user that this test may not signal";
    }
    EXPECT_EQ(WEXITSTATUS(status), 1) << "files removed";
    EXPECT_TRUE(Exists(running)) << "its writer runs under another user";
    EXPECT_FALSE(Exists(ended));
}

}  // namespace
