// Sockets over the loopback interface: the non-blocking connect and its
// outcome in the select, the error codes callers test, and the set records.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/byte_io.h"
#include "terminal_fixture.h"

namespace {

// Drives the qxSocket calls over real loopback TCP and checks both what each call returns and the
// code qxSocketGetLastError gives after a failure. In the usual flow a Listener made with host
// calls supplies a port, a qx handle connects to it through ConnectAndWait, and the accepted peer
// is a plain descriptor that the test writes to, reads or closes. The SocketsTest fixture scales
// time by 0.01, which is why the select limits look long. The set and address tests at the end
// need no connection and run without the fixture.
constexpr int32_t kWouldBlock = 10035;
// These are Winsock error numbers, not the host's errno values, so they can't be swapped for
// ENOTSOCK and the like.
constexpr int32_t kNotSocket = 10038;
constexpr int32_t kRefused = 10061;
constexpr int32_t kReset = 10054;
constexpr int32_t kInvalid = 10022;

// The 16-byte address record for 127.0.0.1:port.
std::vector<uint8_t> LoopbackRecord(uint16_t port) {
    std::vector<uint8_t> record(QX_SOCKADDR_SIZE, 0);
    hl::StoreU16(record.data(), 2);
    // The port is already in network order, so it is copied as raw bytes: port 8080 (0x1F90) puts
    // 0x1F at offset 2 and 0x90 at offset 3. Storing it as a number could swap the two.
    uint16_t netPort = qxSocketHtons(port);
    memcpy(record.data() + 2, &netPort, 2);
    uint32_t address = qxSocketInetAddr("127.0.0.1");
    memcpy(record.data() + 4, &address, 4);
    return record;
}

// A listening socket made with the host's own calls, on a free port.
class Listener {
public:
    Listener() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        // The zeroed record leaves the port at 0, which makes bind pick a free one; getsockname
        // then reads back which it was.
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(0, bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
        // With a backlog the kernel completes the handshake before anyone accepts. That lets one
        // thread finish ConnectAndWait first and call Accept afterwards.
        EXPECT_EQ(0, listen(fd_, 4));
        socklen_t len = sizeof(addr);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~Listener() { Close(); }
    void Close() {
        if (fd_ >= 0) close(fd_);
        // Marks the descriptor as gone, so the destructor can't close a number that the process
        // has since reused.
        fd_ = -1;
    }
    // Blocks until a connection is queued, so connect first. The returned descriptor belongs to
    // the caller.
    int Accept() { return accept(fd_, nullptr, nullptr); }
    uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

class SocketsTest : public TerminalTest {
protected:
    // The base set-up comes first because it creates the folder that UseSettings writes into.
    void SetUp() override {
        TerminalTest::SetUp();
        UseSettings("time_scale = 0.01\n");  // a one-second select waits 10 ms
    }

    // Starts a connection and waits (5 s at most, scaled) until the select
    // reports the socket writable.
    static void ConnectAndWait(int32_t s, uint16_t port) {
        std::vector<uint8_t> record = LoopbackRecord(port);
        // A loopback connect may finish at once, stay pending or be refused at once; which one
        // happens is up to timing, so each is accepted here.
        int32_t c = qxSocketConnect(s, record.data(), 16);
        if (c != 0) {
            EXPECT_EQ(-1, c);
            int32_t e = qxSocketGetLastError();
            EXPECT_TRUE(e == kWouldBlock || e == kRefused) << e;
            // After an immediate refusal there is no pending outcome, and the select below has
            // nothing to wait for.
            if (e == kRefused) return;
        }
        QxFdSet w;
        qxSocketFdZero(&w);
        qxSocketFdSet(s, &w);
        QxTimeVal limit = {500, 0};
        EXPECT_EQ(1, qxSocketSelect(0, nullptr, &w, nullptr, &limit));
        EXPECT_TRUE(qxSocketFdIsSet(s, &w));
    }

    // A terminal socket connected to the listener, and the accepted peer (-1 when none).
    static std::pair<int32_t, int> Connected(Listener& listener) {
        int32_t s = qxSocketOpen(2, 1, 0);
        EXPECT_GE(s, 0);
        ConnectAndWait(s, listener.port());
        // Accept would block with no connection on its way, so a handle that failed to open skips
        // it and yields -1.
        return {s, s >= 0 ? listener.Accept() : -1};
    }
};

TEST_F(SocketsTest, ConnectsWithoutBlockingAndMovesBytes) {
    Listener listener;
    int32_t s = qxSocketOpen(2, 1, 0);
    ASSERT_GE(s, 0);
    ConnectAndWait(s, listener.port());
    EXPECT_EQ(0, qxSocketSend(s, "", 0, 0));  // the adapter's test of a made connection
    int peer = listener.Accept();
    ASSERT_GE(peer, 0);

    char buf[16];
    // Nothing has been sent yet, so a non-blocking socket must fail at once instead of waiting for
    // data.
    EXPECT_EQ(-1, qxSocketRecv(s, buf, sizeof(buf), 0));
    EXPECT_EQ(kWouldBlock, qxSocketGetLastError());

    ASSERT_EQ(5, write(peer, "hello", 5));
    QxFdSet r;
    qxSocketFdZero(&r);
    qxSocketFdSet(s, &r);
    QxTimeVal limit = {500, 0};
    // The peer's bytes arrive on their own schedule; waiting for readability keeps the next read
    // from meeting an empty buffer.
    EXPECT_EQ(1, qxSocketSelect(0, &r, nullptr, nullptr, &limit));
    EXPECT_EQ(1, qxSocketRecv(s, buf, 1, 2));  // a peek leaves the byte
    EXPECT_EQ('h', buf[0]);
    // Getting all five bytes, 'h' included, proves that the peek above consumed nothing.
    EXPECT_EQ(5, qxSocketRecv(s, buf, sizeof(buf), 0));
    EXPECT_EQ("hello", std::string(buf, 5));

    EXPECT_EQ(4, qxSocketSend(s, "ping", 4, 0));
    char got[4];
    ASSERT_EQ(4, read(peer, got, 4));
    EXPECT_EQ("ping", std::string(got, 4));

    close(peer);  // the peer goes: readable, and the read gives 0
    // The set is filled anew because select also uses it to hand back its result.
    qxSocketFdZero(&r);
    qxSocketFdSet(s, &r);
    EXPECT_EQ(1, qxSocketSelect(0, &r, nullptr, nullptr, &limit));
    EXPECT_EQ(0, qxSocketRecv(s, buf, 1, 2));
    EXPECT_EQ(0, qxSocketShutdown(s, 1));
    EXPECT_EQ(0, qxSocketClose(s));
}

TEST_F(SocketsTest, RefusedConnectionIsReported) {
    uint16_t port;
    {
        // The listener lives just long enough to learn a free port; leaving the block closes it,
        // so a connect there is refused.
        Listener gone;
        port = gone.port();
    }  // nothing listens there any more
    int32_t s = qxSocketOpen(2, 1, 0);
    ASSERT_GE(s, 0);
    std::vector<uint8_t> record = LoopbackRecord(port);
    int32_t c = qxSocketConnect(s, record.data(), 16);
    ASSERT_EQ(-1, c);
    int32_t e = qxSocketGetLastError();
    // The refusal may come straight from the connect or later through the select. Both paths must
    // end with the same code in e.
    if (e == kWouldBlock) {
        // The outcome arrives through the select: writable and in the error set.
        QxFdSet w;
        QxFdSet x;
        qxSocketFdZero(&w);
        qxSocketFdSet(s, &w);
        qxSocketFdZero(&x);
        qxSocketFdSet(s, &x);
        QxTimeVal limit = {500, 0};
        // The result is 2 for a single socket because it is counted once in each set that reports
        // it.
        EXPECT_EQ(2, qxSocketSelect(0, nullptr, &w, &x, &limit));
        EXPECT_TRUE(qxSocketFdIsSet(s, &w));
        EXPECT_TRUE(qxSocketFdIsSet(s, &x));
        // An empty send transfers nothing but brings out the stored outcome of the connect,
        // replacing the would-block code.
        EXPECT_EQ(-1, qxSocketSend(s, "", 0, 0));
        e = qxSocketGetLastError();
    }
    EXPECT_EQ(kRefused, e);
    qxSocketClose(s);
}

TEST_F(SocketsTest, FullSendBufferWouldBlock) {
    Listener listener;
    const auto [s, peer] = Connected(listener);
    ASSERT_GE(peer, 0);
    std::vector<char> chunk(65536, 'x');
    int32_t n = 0;
    // The peer never reads, so the buffers on both sides fill up. 1000 chunks of 65536 bytes are
    // about 65 MB, a bound that keeps the loop finite; a partial send is still positive and goes
    // on.
    for (int i = 0; i < 1000 && n >= 0; ++i)
        n = qxSocketSend(s, chunk.data(), static_cast<int32_t>(chunk.size()), 0);
    EXPECT_EQ(-1, n);
    EXPECT_EQ(kWouldBlock, qxSocketGetLastError());
    close(peer);
}

TEST_F(SocketsTest, SendToAGonePeerFailsWithoutASignal) {
    Listener listener;
    const auto [s, peer] = Connected(listener);
    ASSERT_GE(peer, 0);
    close(peer);
    int32_t n = 0;
    // The first sends can succeed, since the kernel just queues the bytes and learns of the closed
    // peer from its reply. Hence the repeats until one fails.
    for (int i = 0; i < 100 && n >= 0; ++i)
        n = qxSocketSend(s, "data", 4, 0);  // the process must survive
    EXPECT_EQ(-1, n);
    int32_t e = qxSocketGetLastError();
    // Which code comes depends on whether the send meets the reset itself or a connection already
    // broken by it.
    EXPECT_TRUE(e == 10054 || e == 10058) << e;
}

TEST_F(SocketsTest, SelectWithoutSocketsWaitsItsScaledTimeOut) {
    QxFdSet r;
    QxFdSet w;
    qxSocketFdZero(&r);
    qxSocketFdZero(&w);
    // One second at scale 0.01 is 10 ms. Empty sets are no error: the call acts as a plain wait
    // and returns 0.
    QxTimeVal limit = {1, 0};
    EXPECT_EQ(0, qxSocketSelect(0, &r, &w, nullptr, &limit));
}

// A time-out with a part of a millisecond is never cut short to the whole
// milliseconds below it.
TEST_F(SocketsTest, SelectWaitsTheFractionOfAMillisecondToo) {
    for (uint32_t microseconds : {50000u, 150000u, 250000u}) {  // 0.5, 1.5, 2.5 ms at this scale
        SCOPED_TRACE(microseconds);
        QxFdSet r;
        qxSocketFdZero(&r);
        QxTimeVal limit = {0, microseconds};
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(0, qxSocketSelect(0, &r, nullptr, nullptr, &limit));
        const auto waited = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - start);
        // Dividing by 100 applies the scale: 150000 gives 1500 microseconds, so a wait cut to 1 ms
        // would fail here.
        EXPECT_GE(waited.count(), microseconds / 100);
    }
}

// A real handler is needed: an ignored signal would not interrupt the wait, and the default action
// of SIGUSR1 ends the process.
void IgnoreSignal(int) {}

// Signals during the wait neither end it early nor fail it: the select waits
// again for what is left of its time-out.
TEST_F(SocketsTest, SelectInterruptedBySignalsStillWaitsItsTimeOut) {
    struct sigaction action = {};
    action.sa_handler = IgnoreSignal;  // without SA_RESTART, so the wait is interrupted
    struct sigaction before = {};
    ASSERT_EQ(0, sigaction(SIGUSR1, &action, &before));
    // The signals are aimed at this thread; sent to the process, they could land on another thread
    // and leave the select undisturbed.
    const pthread_t waiter = pthread_self();
    std::thread interrupter([waiter] {
        // Three signals about 30 ms apart fall near 30, 60 and 90 ms, well inside the 200 ms wait.
        for (int i = 0; i < 3; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            pthread_kill(waiter, SIGUSR1);
        }
    });
    QxFdSet r;
    qxSocketFdZero(&r);
    QxTimeVal limit = {20, 0};  // 200 ms at this scale
    const auto start = std::chrono::steady_clock::now();
    const int32_t result = qxSocketSelect(0, &r, nullptr, nullptr, &limit);
    const auto waited = std::chrono::steady_clock::now() - start;
    // The join must precede restoring the old action, or a late signal could end the process.
    interrupter.join();
    sigaction(SIGUSR1, &before, nullptr);
    EXPECT_EQ(0, result);
    EXPECT_GE(waited, std::chrono::milliseconds(200));
}

TEST_F(SocketsTest, SelectFailsForHandlesThatAreNotOpenSockets) {
    int32_t s = qxSocketOpen(2, 1, 0);
    ASSERT_GE(s, 0);
    QxTimeVal limit = {1, 0};
    // One unusable handle fails the whole call although s is valid. The values cover a negative
    // number, a handle not opened and two beyond the 32-entry table.
    for (int32_t bad : {-1, s + 1, 64, 1 << 20}) {
        SCOPED_TRACE(bad);
        QxFdSet r;
        qxSocketFdZero(&r);
        qxSocketFdSet(s, &r);
        qxSocketFdSet(bad, &r);
        EXPECT_LT(qxSocketSelect(0, &r, nullptr, nullptr, &limit), 0);
        EXPECT_EQ(kNotSocket, qxSocketGetLastError());
    }
    // 64 entries are taken, one more is refused; the record may name a socket twice.
    QxFdSet full;
    full.count = QX_FD_SETSIZE;
    // The slots are written directly because qxSocketFdSet would not add the same socket twice.
    for (uint32_t i = 0; i < QX_FD_SETSIZE; ++i) full.sockets[i] = s;
    QxTimeVal none = {0, 0};
    EXPECT_GE(qxSocketSelect(0, &full, nullptr, nullptr, &none), 0);
    QxFdSet over;
    over.count = QX_FD_SETSIZE + 1;
    // Only the 64 slots are filled; the count of 65 alone must bring the refusal.
    for (uint32_t i = 0; i < QX_FD_SETSIZE; ++i) over.sockets[i] = s;
    EXPECT_EQ(-1, qxSocketSelect(0, &over, nullptr, nullptr, &none));
    EXPECT_EQ(kInvalid, qxSocketGetLastError());
    qxSocketClose(s);
}

TEST_F(SocketsTest, ClosedAndUnknownHandlesFailWithNotASocket) {
    int32_t s = qxSocketOpen(2, 1, 0);
    ASSERT_GE(s, 0);
    EXPECT_EQ(0, qxSocketClose(s));
    std::vector<uint8_t> record = LoopbackRecord(1);
    char buf[4];
    // Each call gets otherwise usable arguments, so the handle is the one thing that can fail. The
    // lambdas refer to buf and record, which must outlive the table.
    const std::pair<const char*, std::function<int32_t(int32_t)>> calls[] = {
        {"send", [](int32_t h) { return qxSocketSend(h, "x", 1, 0); }},
        {"recv", [&](int32_t h) { return qxSocketRecv(h, buf, 1, 0); }},
        {"connect", [&](int32_t h) { return qxSocketConnect(h, record.data(), 16); }},
        {"bind", [&](int32_t h) { return qxSocketBind(h, record.data(), 16); }},
        {"shutdown", [](int32_t h) { return qxSocketShutdown(h, 2); }},
        {"close", [](int32_t h) { return qxSocketClose(h); }},
    };
    // A handle just closed, one below the range, the first past the 32-entry table and one far
    // beyond it.
    for (int32_t bad : {s, -1, 32, 100000}) {
        for (const auto& call : calls) {
            SCOPED_TRACE(std::string(call.first) + " on " + std::to_string(bad));
            hl::ResetSocketsForTest();  // no code left from an earlier call
            EXPECT_EQ(-1, call.second(bad));
            EXPECT_EQ(kNotSocket, qxSocketGetLastError());
        }
    }
}

TEST_F(SocketsTest, PeerThatResetsTheConnectionIsReported) {
    Listener listener;
    const auto [s, peer] = Connected(listener);
    ASSERT_GE(peer, 0);
    // Linger switched on with a time of zero makes close discard the connection with a reset.
    linger abort = {1, 0};
    ASSERT_EQ(0, setsockopt(peer, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort)));
    close(peer);  // a reset, not an orderly close
    QxFdSet r;
    qxSocketFdZero(&r);
    qxSocketFdSet(s, &r);
    QxTimeVal limit = {500, 0};
    // A reset counts as readable; the read that follows then delivers the error.
    EXPECT_EQ(1, qxSocketSelect(0, &r, nullptr, nullptr, &limit));
    char buf[4];
    EXPECT_EQ(-1, qxSocketRecv(s, buf, sizeof(buf), 0));
    EXPECT_EQ(kReset, qxSocketGetLastError());
    qxSocketClose(s);
}

TEST_F(SocketsTest, BadArgumentsGetTheirCodes) {
    struct {
        const char* name;
        int32_t family, type;
        int32_t code;
    } opens[] = {{"family", 23, 1, 10047}, {"type", 2, 3, 10044}};
    for (const auto& c : opens) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(-1, qxSocketOpen(c.family, c.type, 0));
        EXPECT_EQ(c.code, qxSocketGetLastError());
    }
    int32_t s = qxSocketOpen(2, 1, 0);
    ASSERT_GE(s, 0);
    std::vector<uint8_t> record = LoopbackRecord(1);
    // The length is checked against the 16-byte record: 8 is too short even though the pointer is
    // good.
    EXPECT_EQ(-1, qxSocketConnect(s, record.data(), 8));
    EXPECT_EQ(10014, qxSocketGetLastError());
    EXPECT_EQ(-1, qxSocketConnect(s, nullptr, 16));
    hl::StoreU16(record.data(), 10);
    EXPECT_EQ(-1, qxSocketConnect(s, record.data(), 16));
    EXPECT_EQ(10047, qxSocketGetLastError());

    std::vector<uint8_t> foreign(16, 0);  // an address this host does not have
    hl::StoreU16(foreign.data(), 2);
    // The address comes from a range reserved for documentation, so no interface should carry it.
    // The port stays 0, leaving the address as the sole reason for failure.
    uint32_t address = qxSocketInetAddr("203.0.113.7");
    memcpy(foreign.data() + 4, &address, 4);
    EXPECT_EQ(-1, qxSocketBind(s, foreign.data(), 16));
    EXPECT_EQ(10049, qxSocketGetLastError());

    char buf[4];
    EXPECT_EQ(-1, qxSocketRecv(s, buf, -1, 0));
    EXPECT_EQ(10022, qxSocketGetLastError());
    EXPECT_EQ(-1, qxSocketRecv(s, buf, 1, 1));
    EXPECT_EQ(-1, qxSocketShutdown(s, 3));
    qxSocketClose(s);
}

TEST_F(SocketsTest, HandleTableIsFixed) {
    std::vector<int32_t> handles;
    for (int32_t s = qxSocketOpen(2, 1, 0); s >= 0; s = qxSocketOpen(2, 1, 0)) handles.push_back(s);
    EXPECT_EQ(32u, handles.size());
    EXPECT_EQ(0, handles.front());
    // The loop ended on a failed open and no socket call has run since, so its code is still
    // there.
    EXPECT_EQ(10024, qxSocketGetLastError());
    qxSocketClose(handles[5]);
    // Slot 5 is the only free one, so the new socket must take it: closed handles are reused.
    EXPECT_EQ(5, qxSocketOpen(2, 1, 0));
}

TEST(SocketSetTest, SetsHoldEachSocketOnceAndAtMost64) {
    QxFdSet set;
    qxSocketFdZero(&set);
    EXPECT_EQ(0u, set.count);
    qxSocketFdSet(7, &set);
    qxSocketFdSet(7, &set);
    EXPECT_EQ(1u, set.count);
    EXPECT_TRUE(qxSocketFdIsSet(7, &set));
    EXPECT_FALSE(qxSocketFdIsSet(8, &set));
    // Socket 7 holds one of the 64 slots, so 63 remain: 100 to 162 fit and 163 onwards are dropped
    // silently.
    for (int32_t s = 100; s < 200; ++s) qxSocketFdSet(s, &set);
    EXPECT_EQ(QX_FD_SETSIZE, set.count);
    EXPECT_TRUE(qxSocketFdIsSet(162, &set));
    EXPECT_FALSE(qxSocketFdIsSet(163, &set));
    set.count = 1000;  // a count from nowhere is never read past the slots
    EXPECT_FALSE(qxSocketFdIsSet(-5, &set));
}

TEST(SocketAddressTest, InetAddrAndHtonsGiveNetworkByteOrder) {
    struct {
        const char* text;
        std::vector<uint8_t> bytes;  // empty: no address
    } cases[] = {
        {"1.2.3.4", {1, 2, 3, 4}},
        {"127.0.0.1", {127, 0, 0, 1}},
        {"0.0.0.0", {0, 0, 0, 0}},
        {"255.255.255.254", {255, 255, 255, 254}},
        {"256.1.1.1", {}},
        {"1.2.3", {}},
        {"1.2.3.4.5", {}},
        {"1.2.3.4x", {}},
        {" 1.2.3.4", {}},
        {"", {}},
        {"1..2.3", {}},
        {"0001.2.3.4", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        uint32_t a = qxSocketInetAddr(c.text);
        if (c.bytes.empty()) {
            // The failure value has the same bits as the address with four 255s, which is why the
            // highest valid case ends in 254.
            EXPECT_EQ(0xFFFFFFFFu, a);
            continue;
        }
        uint8_t bytes[4];
        // Comparing the bytes as they lie in memory makes the check independent of the host's byte
        // order.
        memcpy(bytes, &a, 4);
        EXPECT_EQ(c.bytes, std::vector<uint8_t>(bytes, bytes + 4));
    }
    EXPECT_EQ(0xFFFFFFFFu, qxSocketInetAddr(nullptr));
    uint16_t p = qxSocketHtons(0x1234);
    uint8_t bytes[2];
    memcpy(bytes, &p, 2);
    EXPECT_EQ(0x12, bytes[0]);
    EXPECT_EQ(0x34, bytes[1]);
}

}  // namespace
