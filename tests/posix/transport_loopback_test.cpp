// The adapter and connection over real loopback TCP, against a small peer
// thread written with the host's own socket calls.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "diag/trace_log.h"
#include "engine/timer_list.h"
#include "platform/byte_io.h"
#include "protocol/control_messages.h"
#include "protocol/message_factory.h"
#include "protocol/message_pool.h"
#include "terminal_fixture.h"
#include "tests/support/wire_bytes.h"
#include "transport/file_connection.h"
#include "transport/lan_adapter.h"

namespace {

using Bytes = std::vector<uint8_t>;

using hltest::Header;

// Builds the 28-byte Result: a 12-byte header, the value at offset 12 and zeros in the remaining
// 12 bytes.
Bytes ResultWire(int32_t value, uint32_t sequence) {
    Bytes b = Header(3, 30, 28, sequence);
    b.resize(28, 0);
    hl::StoreU32(b.data() + 12, static_cast<uint32_t>(value));
    return b;
}

// A Response with a body section of bodyLength pattern bytes and no file.
Bytes ResponseWire(uint32_t sequence, uint32_t bodyLength) {
    Bytes b = Header(2, 1, 20 + bodyLength, sequence);
    b.resize(20 + bodyLength);
    hl::StoreU32(b.data() + 12, bodyLength);
    // Mixing the sequence into the pattern makes bodies differ between messages, so swapped or
    // shifted data shows up. With sequence 1, body byte 2 is 2 * 7 + 1 = 15; larger sums wrap at
    // 256.
    for (uint32_t i = 0; i < bodyLength; ++i) b[20 + i] = static_cast<uint8_t>(i * 7 + sequence);
    return b;
}

// The two vectors must be different objects, because inserting a vector's own range into itself is
// not allowed.
void Append(Bytes* to, const Bytes& more) {
    to->insert(to->end(), more.begin(), more.end());
}

// Splits a byte stream into the messages it holds, by their header lengths
// (header-only classes are 12 bytes whatever their field says). False when the
// stream does not end on a message boundary or holds an unknown type.
bool SplitMessages(const Bytes& stream, std::vector<Bytes>* out) {
    size_t at = 0;
    while (at < stream.size()) {
        // Fewer than 12 bytes left can't hold a header, so the stream was cut. Messages split
        // before that point stay in out.
        if (stream.size() - at < 12) return false;
        uint16_t type = hl::LoadU16(&stream[at]);
        uint32_t size = 0;
        switch (type) {
            case 1:
            case 2:
            case 3:
            case 6:
                size = hl::LoadU32(&stream[at + 4]);
                break;
            case 4:
            case 5:
            case 7:
            case 8:
                size = 12;
                break;
            case 9:
                // This type is 20 bytes long although its header may say 12: eight bytes of time
                // follow the header.
                size = 20;
                break;
            default:
                return false;
        }
        // A size under 12 would stall or misalign the walk. Comparing with the bytes left, rather
        // than adding size to at, can't overflow even for a huge length field.
        if (size < 12 || stream.size() - at < size) return false;
        out->emplace_back(stream.begin() + static_cast<long>(at),
                          stream.begin() + static_cast<long>(at + size));
        at += size;
    }
    return true;
}

// A listening socket on a free loopback port; the peer thread accepts on it.
class Peer {
public:
    Peer() {
        listenFd_ = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(0, bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
        EXPECT_EQ(0, listen(listenFd_, 4));
        socklen_t len = sizeof addr;
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~Peer() {
        // The thread still accepts on listenFd_, so it must end before the descriptor is closed.
        // This waits until every expected connection has been served.
        Join();
        if (listenFd_ >= 0) close(listenFd_);
    }
    // A small receive buffer before accepting makes the library's sends block sooner.
    void SetReceiveBuffer(int bytes) {
        // Set on the listening socket because accepted sockets inherit it.
        setsockopt(listenFd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    }

    // Runs body on its own thread with each accepted connection in turn.
    void Run(int connections, std::function<void(int fd, int index)> body) {
        // The body is copied into the thread, but what it captures by reference is not. Such
        // locals must outlive the thread, so tests declare them before the Peer.
        thread_ = std::thread([this, connections, body] {
            for (int i = 0; i < connections; ++i) {
                int fd = accept(listenFd_, nullptr, nullptr);
                if (fd < 0) return;
                timeval limit = {10, 0};  // the peer never waits without end
                setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
                setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
                int one = 1;
                // Without this the kernel could merge small pieces into one segment, and the
                // receiver would not see them apart.
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                body(fd, i);
                // The loop owns the descriptor: body may shut it down but must not close it.
                close(fd);
            }
        });
    }
    void Join() {
        if (thread_.joinable()) thread_.join();
    }
    uint16_t port() const { return port_; }

    // Sends bytes in pieces of the given sizes (cycled), pausing between pieces
    // so that they arrive apart.
    static bool SendPieces(int fd, const Bytes& bytes, const std::vector<size_t>& sizes,
                           int pauseUs = 300) {
        size_t at = 0;
        size_t k = 0;
        while (at < bytes.size()) {
            // Sizes repeat in turn and the last piece is cut to fit: 30 bytes with sizes 7 and 13
            // go out as 7, 13, 7 and 3. The list must hold at least one size above zero.
            size_t n = std::min(sizes[k++ % sizes.size()], bytes.size() - at);
            // A short send, as after the 10 s limit, counts as failure. MSG_NOSIGNAL turns a
            // closed far side into an error instead of a signal that ends the process.
            if (send(fd, bytes.data() + at, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n))
                return false;
            at += n;
            if (pauseUs > 0) usleep(static_cast<useconds_t>(pauseUs));
        }
        return true;
    }
    // Reads until count bytes came or the stream ended.
    static Bytes ReadBytes(int fd, size_t count) {
        Bytes out;
        uint8_t buf[4096];
        while (out.size() < count) {
            // Never asks for more than is still missing, so later bytes stay in the socket for the
            // next read.
            ssize_t n = recv(fd, buf, std::min(sizeof buf, count - out.size()), 0);
            // Zero is the end of the stream and -1 an error or the receive limit. Either way the
            // caller gets fewer bytes than it asked for.
            if (n <= 0) break;
            out.insert(out.end(), buf, buf + n);
        }
        return out;
    }

private:
    int listenFd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
};

// Owns what arrives: keeps type, sequence and wire form, deletes the message.
class Owner : public hl::ExchangeListener {
public:
    struct Arrived {
        uint16_t type;
        uint32_t sequence;
        Bytes wire;
    };
    // The tests see 0 for a made connection and 4 once the attempts are used up.
    void OnConnect(int32_t code) override { connects.push_back(code); }
    void OnResult(hl::Connection*, hl::Message* m) override { Take(m); }
    void OnCancel(hl::Connection*, hl::Message* m) override { Take(m); }
    void OnQuery(hl::Connection*, hl::Message* m) override { Take(m); }
    void OnAnswer(hl::Connection*, hl::Message* m) override { Take(m); }
    void OnTimeout(hl::Connection*, hl::Message* m) override { Take(m); }
    void OnRetransmit(hl::Connection*, hl::Message* m) override { Take(m); }
    void OnTimeSetting(hl::Connection*, hl::Message* m) override { Take(m); }
    void OnOther(hl::Connection*, hl::Message* m) override { Take(m); }

    std::vector<int32_t> connects;
    std::vector<Arrived> arrived;

private:
    void Take(hl::Message* m) {
        Bytes wire(m->Size());
        // Packing must start from the message's beginning, wherever its position stood on arrival.
        m->Rewind();
        // A failed pack leaves wire empty. A message above 1024 bytes is not packed, so its wire
        // has the right length but holds zeros.
        if (wire.size() <= 1024 && m->Pack(wire.data(), static_cast<uint32_t>(wire.size())) == 0)
            wire.clear();
        arrived.push_back({m->Type(), m->Sequence(), wire});
        // The owner has to give the message back, or the pool count checked in TearDown would not
        // return to its start.
        hl::DeleteMessage(m);
    }
};

class Ticks : public hl::Timer {
public:
    void OnTimer() override {
        ++ticks;
        // Sets the timer to fire again on the next tick, so it keeps counting instead of firing
        // once.
        count = 1;
    }
    int ticks = 0;
};

class TransportLoopbackTest : public TerminalTest {
protected:
    void SetUp() override {
        TerminalTest::SetUp();
        UseSettings("time_scale = 0.01\nos_major_version = 7\n");  // one-second selects last 10 ms
        WriteFile(dir_ + "/__reqlog.l0g", "");
        hl::TraceResetForTest();
        // Taken before the test creates messages, as the level the pool must return to.
        poolBefore = hl::MessagePool::InUse();
        ticks.count = 1;
        ASSERT_EQ(hl::TimerList::Instance().Add(&ticks), 1);
        // Links the adapter's passes to the timer list, which is how ticks gets to count them.
        adapter.SetTickTarget(&hl::TimerList::Instance());
        connection.Attach(&adapter);
        connection.SetOwner(&owner);
        connection.SetOwnAddress(0x7F000001);
    }
    void TearDown() override {
        adapter.Disconnect();
        // After a disconnect the connection can still hold an unfinished incoming message, so it
        // is attached afresh before the pool is counted.
        connection.Attach(&adapter);
        // The list is a shared instance holding a pointer to this fixture's member, which must be
        // taken out before the fixture is destroyed.
        hl::TimerList::Instance().Remove(&ticks);
        EXPECT_EQ(hl::MessagePool::InUse(), poolBefore) << "message slots leaked";
        TerminalTest::TearDown();
    }

    // Pumps until done() holds; false when it did not within the passes allowed.
    bool PumpUntil(const std::function<bool()>& done, int passes = 3000) {
        for (int i = 0; i < passes; ++i) {
            if (done()) return true;
            hl::LanAdapter::Pump();
        }
        return done();
    }
    bool ConnectTo(uint16_t port, int32_t attempts = 5) {
        adapter.Init("127.0.0.1", port, "127.0.0.1");
        // Remembering the count keeps a second connect in the same test from being satisfied by
        // the first one's report.
        size_t before = owner.connects.size();
        if (adapter.Connect(attempts) != 1) return false;
        if (!PumpUntil([&] { return owner.connects.size() > before; })) return false;
        return owner.connects.back() == 0;
    }
    // Sends a control message of the test's own; the connection streams its clone.
    int32_t Send(uint16_t type, uint32_t sequence, int32_t resultValue = 0) {
        hl::Message* m = hl::NewMessage(type, 30, static_cast<int32_t>(sequence));
        if (m == nullptr) return -1;
        if (type == hl::kTypeResult) static_cast<hl::Result*>(m)->SetResultValue(resultValue);
        // The tests rely on 1 for a message taken and 0 for one refused; -1 above means that none
        // could be made.
        int32_t r = connection.SendMessage(m);
        hl::DeleteMessage(m);
        return r;
    }
    // Sends a Response of the given wire size, built as a receiver builds one.
    int32_t SendResponse(uint32_t sequence, uint32_t size) {
        // The size includes 20 bytes ahead of the body, so it must be at least 20 or the
        // subtraction wraps.
        Bytes wire = ResponseWire(sequence, size - 20);
        hl::Message* m = hl::ParseMessage(wire.data(), 12);
        if (m == nullptr) return -1;
        // The header went to ParseMessage and the rest follows in pieces of at most 1024 bytes.
        // For a size of 5000 that is 4988 bytes: four full pieces and one of 892.
        for (size_t at = 12; at < wire.size(); at += 1024) {
            if (!m->Unpack(wire.data() + at,
                           static_cast<uint32_t>(std::min<size_t>(1024, wire.size() - at)))) {
                hl::DeleteMessage(m);
                return -1;
            }
        }
        int32_t r = connection.SendMessage(m);
        hl::DeleteMessage(m);
        return r;
    }
    std::string Trace() { return ReadFile(dir_ + "/__reqlog.l0g"); }
    static int Occurrences(const std::string& text, const std::string& what) {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }

    // Members are destroyed in reverse order, so the connection goes first, while the adapter and
    // owner it points to still exist.
    Owner owner;
    Ticks ticks;
    hl::LanAdapter adapter;
    hl::FileConnection connection;
    uint32_t poolBefore = 0;
};

TEST_F(TransportLoopbackTest, OddSizedPiecesBothWays) {
    Bytes fromPeer;
    Append(&fromPeer, ResultWire(1000, 11));
    Bytes answer = Header(6, 30, 16, 12);
    answer.resize(16);
    hl::StoreU32(answer.data() + 12, 2);
    Append(&fromPeer, answer);
    Append(&fromPeer, Header(4, 30, 12, 13));
    // The length field says 12 although eight more bytes follow, so the receiver has to know this
    // type's real size.
    Bytes time = Header(9, 0, 12, 14);
    Append(&time, Bytes{0xE3, 0x07, 9, 28, 10, 56, 49, 0});
    Append(&fromPeer, time);
    Append(&fromPeer, ResultWire(1005, 15));

    Bytes received;
    Peer peer;
    peer.Run(1, [&](int fd, int) {
        // The pieces straddle the boundaries on purpose: the first three bring 9 bytes, and the
        // fourth completes the 12-byte header and carries 4 bytes of the value.
        Peer::SendPieces(fd, fromPeer, {1, 5, 3, 7, 11, 2, 13});
        received = Peer::ReadBytes(fd, 28 + 12 + 28);
        // Wait for the library to close its side.
        uint8_t b;
        // Keeps the peer's side open until the library disconnects; closing early would end the
        // connection in the middle of the test.
        while (recv(fd, &b, 1, 0) > 0) {
        }
    });
    ASSERT_TRUE(ConnectTo(peer.port()));

    ASSERT_TRUE(PumpUntil([&] { return owner.arrived.size() == 5; }));
    std::vector<Bytes> expected;
    ASSERT_TRUE(SplitMessages(fromPeer, &expected));
    ASSERT_EQ(owner.arrived.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(owner.arrived[i].wire, expected[i]);
    }

    EXPECT_EQ(Send(hl::kTypeResult, 11, 1000), 1);
    EXPECT_EQ(Send(hl::kTypeQuery, 12), 1);
    EXPECT_EQ(Send(hl::kTypeResult, 13, 1005), 1);
    // Disconnecting earlier could cut the last message off.
    ASSERT_TRUE(PumpUntil([&] { return connection.ToSend() == 0; }));
    adapter.Disconnect();
    // The peer thread writes received without a lock, so it may be read only after the join.
    peer.Join();
    Bytes want = ResultWire(1000, 11);
    Append(&want, Header(5, 30, 12, 12));
    Append(&want, ResultWire(1005, 13));
    EXPECT_EQ(received, want);
    EXPECT_EQ(Occurrences(Trace(), "Network Connected(0)\r\n"), 1);
}

TEST_F(TransportLoopbackTest, PeerClosingMidMessageLosesOnlyThatMessage) {
    Peer peer;
    peer.Run(2, [&](int fd, int index) {
        if (index == 0) {
            Bytes half = ResultWire(1000, 21);
            half.resize(12 + 5);
            // The full header and 5 of the 16 bytes after it are sent, 20 ms apart, so the library
            // has begun the message when the stream ends.
            Peer::SendPieces(fd, half, {12, 5}, 20000);
            return;  // closes with the message unfinished
        }
        Peer::SendPieces(fd, Header(4, 30, 12, 22), {12});
        uint8_t b;
        while (recv(fd, &b, 1, 0) > 0) {
        }
    });

    ASSERT_TRUE(ConnectTo(peer.port()));
    int ticksBefore = ticks.ticks;
    ASSERT_TRUE(PumpUntil([&] { return adapter.Socket() == -1; }));
    EXPECT_TRUE(owner.arrived.empty());
    EXPECT_GT(ticks.ticks, ticksBefore);  // the pass that found the peer gone ticked
    // The unfinished message is kept when the peer goes and is dropped by the time the next
    // connection is up.
    EXPECT_NE(connection.Incoming(), nullptr);

    // The next connection starts with a header of its own.
    ASSERT_TRUE(ConnectTo(peer.port()));
    EXPECT_EQ(connection.Incoming(), nullptr);
    ASSERT_TRUE(PumpUntil([&] { return owner.arrived.size() == 1; }));
    EXPECT_EQ(owner.arrived[0].type, hl::kTypeCancel);
    EXPECT_EQ(owner.arrived[0].sequence, 22u);
    adapter.Disconnect();
    peer.Join();
    // Checked before TearDown attaches again, so the half message must already have been given
    // back by the reconnect.
    EXPECT_EQ(hl::MessagePool::InUse(), poolBefore);
}

TEST_F(TransportLoopbackTest, RefusedPortGivesUpAfterItsAttempts) {
    // A port that was free a moment ago and has no listener now.
    uint16_t port;
    {
        Peer closed;
        port = closed.port();
    }
    adapter.Init("127.0.0.1", port, "127.0.0.1");
    ASSERT_EQ(adapter.Connect(3), 1);
    ASSERT_TRUE(PumpUntil([&] { return !owner.connects.empty(); }, 100));
    EXPECT_EQ(owner.connects, (std::vector<int32_t>{4}));
    std::string trace = Trace();
    EXPECT_EQ(Occurrences(trace, "  LanAdapter::subConnect qxSocketConnect="), 3);
    EXPECT_EQ(Occurrences(trace, "  LanAdapter::SocketProc ERROR_TMOUT"), 1);
    EXPECT_EQ(Occurrences(trace, "Network Connected(4)\r\n"), 1);
    // Closing the exchange's socket says why, once.
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(adapter.Disconnect(), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "terminal: connection to 127.0.0.1:" + std::to_string(port) +
                  " failed after 3 attempts: Connection refused\n");
}

// A loopback listener that never accepts, with its queue full: Linux then
// drops further handshakes, so a connection stays in progress, as on a cut
// link, until Heal takes the queued connection and makes room again.
class HandshakeDropper {
public:
    HandshakeDropper() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(0, bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
        EXPECT_EQ(0, listen(listener_, 0));
        socklen_t len = sizeof addr;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        for (int& fd : fillers_) {
            fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        }
        usleep(20000);  // let the fillers take the queue
    }
    ~HandshakeDropper() {
        for (int fd : {taken_, listener_, fillers_[0], fillers_[1], fillers_[2], fillers_[3]}) {
            if (fd >= 0) close(fd);
        }
    }
    bool Heal() {
        taken_ = accept(listener_, nullptr, nullptr);
        return taken_ >= 0;
    }
    uint16_t port() const { return port_; }

private:
    int listener_ = -1;
    int taken_ = -1;
    int fillers_[4] = {-1, -1, -1, -1};
    uint16_t port_ = 0;
};

TEST_F(TransportLoopbackTest, HostThatNeverCompletesTheHandshakeIsGivenUp) {
    HandshakeDropper host;
    adapter.Init("127.0.0.1", host.port(), "127.0.0.1");
    ASSERT_EQ(adapter.Connect(3), 1);
    ASSERT_TRUE(PumpUntil([&] { return !owner.connects.empty(); }, 100));
    EXPECT_EQ(owner.connects, (std::vector<int32_t>{4}));
    std::string trace = Trace();
    EXPECT_EQ(Occurrences(trace, "  LanAdapter::SocketProc TimeOut\r\n"), 3);
    EXPECT_EQ(Occurrences(trace, "  LanAdapter::SocketProc subConnect1\r\n"), 2);
    EXPECT_EQ(Occurrences(trace, "  LanAdapter::SocketProc ERROR_TMOUT1\r\n"), 1);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(adapter.Disconnect(), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "terminal: connection to 127.0.0.1:" + std::to_string(host.port()) +
                  " failed after 3 attempts: no answer\n");
}

// A host whose handshakes are dropped at first, as on a cut link: once it
// answers again, the next attempt connects. The dropped attempt's own retry
// would come only after the kernel's back-off (a second on loopback), long
// after these attempts of 10 ms each have given up.
TEST_F(TransportLoopbackTest, HostThatAnswersAgainDuringTheAttemptsIsConnected) {
    HandshakeDropper host;
    ::testing::internal::CaptureStderr();
    adapter.Init("127.0.0.1", host.port(), "127.0.0.1");
    ASSERT_EQ(adapter.Connect(20), 1);
    ASSERT_TRUE(PumpUntil([&] { return adapter.AttemptsLeft() <= 17; }, 100));
    ASSERT_TRUE(owner.connects.empty());
    ASSERT_TRUE(host.Heal());
    ASSERT_TRUE(PumpUntil([&] { return !owner.connects.empty(); }, 100));
    EXPECT_EQ(owner.connects, (std::vector<int32_t>{0}));
    EXPECT_GE(adapter.AttemptsLeft(), 15);
    EXPECT_EQ(adapter.Disconnect(), 1);
    // Attempts that failed before one succeeded are no failure to report.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(TransportLoopbackTest, PeerSendingWhileTheLibrarySendsGetsWholeMessages) {
    constexpr int kFromPeer = 60;
    // Holds the peer back until the library's socket is full; atomic because two threads use it.
    std::atomic<bool> startReading{false};
    Bytes received;
    Peer peer;
    peer.SetReceiveBuffer(2048);
    peer.Run(1, [&](int fd, int) {
        while (!startReading) usleep(1000);
        // Talk and listen at once: a reader thread drains while this one sends.
        std::thread reader([&] {
            // Only this reader touches received while it runs. It is joined by the peer thread,
            // which the test joins before looking at the bytes.
            uint8_t buf[4096];
            for (;;) {
                ssize_t n = recv(fd, buf, sizeof buf, 0);
                if (n <= 0) break;
                received.insert(received.end(), buf, buf + n);
            }
        });
        Bytes queries;
        for (int i = 0; i < kFromPeer; ++i)
            Append(&queries, Header(5, 30, 12, static_cast<uint32_t>(5000 + i)));
        Peer::SendPieces(fd, queries, {7, 13, 1, 29}, 100);
        // Ends only the sending direction: the library sees the end of the stream while the reader
        // can still drain what it sends.
        shutdown(fd, SHUT_WR);
        reader.join();
    });
    ASSERT_TRUE(ConnectTo(peer.port()));

    // The peer reads nothing yet: keep sending until the socket holds back.
    constexpr uint32_t kSize = 5000;
    uint32_t sequence = 1;
    // WaitWritable stays 0 while the socket takes data and becomes 1 once a send is held back.
    // Nothing is pumped here; the count merely bounds the loop.
    for (int i = 0; i < 20000 && adapter.WaitWritable() == 0; ++i) {
        ASSERT_EQ(SendResponse(sequence++, kSize), 1);
    }
    ASSERT_EQ(adapter.WaitWritable(), 1u) << "the socket never held back";
    // While a message owes bytes, nothing may cut in; one with none out may be replaced.
    int refused = 0;
    for (int i = 0; i < 5; ++i) {
        // Between 0 and kSize some bytes are out and some are owed. At exactly kSize none has
        // left, so the message may still be replaced.
        bool started = connection.ToSend() > 0 && connection.ToSend() < kSize;
        int32_t r = Send(hl::kTypeResult, sequence++, 1005);
        if (started) {
            EXPECT_EQ(r, 0);
            ++refused;
        }
    }

    startReading = true;
    ASSERT_TRUE(PumpUntil(
        [&] { return owner.arrived.size() == kFromPeer && adapter.WaitWritable() == 0; }, 20000));
    // Sent once the backlog has drained, this header-only message marks the end of the stream and
    // must arrive last.
    EXPECT_EQ(Send(hl::kTypeTimeout, 999999), 1);
    ASSERT_TRUE(PumpUntil([&] { return connection.ToSend() == 0; }));
    ASSERT_TRUE(
        PumpUntil([&] { return adapter.Socket() == -1; }, 100));  // the peer's end of stream
    peer.Join();

    for (int i = 0; i < kFromPeer; ++i) {
        EXPECT_EQ(owner.arrived[static_cast<size_t>(i)].sequence, static_cast<uint32_t>(5000 + i));
    }
    std::vector<Bytes> messages;
    ASSERT_TRUE(SplitMessages(received, &messages)) << "the stream holds a cut message";
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), Header(7, 30, 12, 999999));
    uint32_t last = 0;
    for (size_t i = 0; i + 1 < messages.size(); ++i) {
        uint32_t seq = hl::LoadU32(&messages[i][8]);
        // Numbers must rise but may skip, since refused and replaced messages used up sequences
        // that never reach the peer.
        EXPECT_GT(seq, last);
        last = seq;
        // The 28-byte ones are the Results sent in between; anything else must be a Response that
        // matches byte for byte.
        if (messages[i].size() != 28u) {
            EXPECT_EQ(messages[i], ResponseWire(seq, kSize - 20));
        }
    }
    // Recorded, not asserted: how many sends are refused depends on how much the kernel took
    // before holding back.
    RecordProperty("refused", refused);
}

TEST_F(TransportLoopbackTest, GarbageFromThePeerIsDroppedSafely) {
    // A fixed seed gives the same noise in each run, so a failure can be repeated.
    std::mt19937 random(12345);
    Bytes noise(20000);
    for (auto& b : noise) b = static_cast<uint8_t>(random());
    // Valid headers now and then, some announcing far more than follows.
    for (size_t at = 0; at + 28 < noise.size(); at += 997) {
        Bytes h = (at / 997) % 3 == 0 ? ResultWire(1000, static_cast<uint32_t>(at))
                                      : Header(6, 30, 0xFFFFFFF0u, 1);
        std::copy(h.begin(), h.end(), noise.begin() + static_cast<long>(at));
    }
    Peer peer;
    // The result of SendPieces is ignored, since the library may drop the connection before the
    // noise is all sent.
    peer.Run(1, [&](int fd, int) { Peer::SendPieces(fd, noise, {1, 17, 300, 2, 1024, 5}, 50); });
    ASSERT_TRUE(ConnectTo(peer.port()));
    ASSERT_TRUE(PumpUntil([&] { return adapter.Socket() == -1; }, 50000));
    peer.Join();
    // A message cut off by the end of the stream may still hold slots at this point; TearDown then
    // demands the exact starting level.
    EXPECT_LE(hl::MessagePool::InUse(), poolBefore + 2);
    for (const auto& a : owner.arrived) EXPECT_NE(a.type, 0);
}

}  // namespace
