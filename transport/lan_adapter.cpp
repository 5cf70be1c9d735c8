#include "transport/lan_adapter.h"

#include "diag/trace_log.h"
#include "platform/byte_io.h"
#include "platform/system_version.h"

namespace hl {

LanAdapter* gActiveAdapter = nullptr;
int32_t gPumpCount = kBlockedPassesPerTick;

namespace {

constexpr int32_t kFamilyInet = 2;
constexpr int32_t kSocketStream = 1;
constexpr int32_t kShutdownSend = 1;
constexpr int32_t kShutdownBoth = 2;
constexpr uint32_t kNoAddress = 0xFFFFFFFFu;
constexpr uint32_t kBindMajorVersion = 6;

// Family, then port and address exactly as the socket interface holds them
// (network byte order), then eight zero bytes.
void FillAddress(uint8_t record[QX_SOCKADDR_SIZE], uint16_t portNet, uint32_t addressNet) {
    qxMemSet(record, 0, QX_SOCKADDR_SIZE);
    StoreU16(record, static_cast<uint16_t>(kFamilyInet));
    StoreU16(record + 2, portNet);
    StoreU32(record + 4, addressNet);
}

uint32_t MajorVersion() {
    uint8_t record[QX_VERSION_RECORD_SIZE];
    qxMemSet(record, 0, sizeof record);
    StoreU32(record, QX_VERSION_RECORD_SIZE);
    if (SystemVersionQuery(record) == 0) return 0;
    return LoadU32(record + QX_VERSION_MAJOR_OFFSET);
}

// A length above 0x7FFFFFFF would turn negative in the signed parameter; 0x80000000 becomes
// 0x7FFFFFFF, and the caller sees a short count.
int32_t ClampLength(uint32_t len) {
    return len > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(len);
}

}  // namespace

LanAdapter::~LanAdapter() {
    Disconnect();
    // Pump must never serve an adapter that is gone.
    if (gActiveAdapter == this) gActiveAdapter = nullptr;
}

void LanAdapter::Init(const char* host, uint16_t port, const char* own) {
    // The old socket number is forgotten, not closed, so an open socket needs Disconnect before
    // Init.
    socket = -1;
    qxStrCopy(hostText, sizeof hostText, host != nullptr ? host : "");
    qxStrCopy(ownText, sizeof ownText, own != nullptr ? own : "");
    hostPort = port;
    connectState = kConnectIdle;
    waitWritable = 0;
    DropAhead();
    gPumpCount = kBlockedPassesPerTick;
}

int32_t LanAdapter::Connect(int32_t attempts) {
    HL_TRACE("  LanAdapter::Connect start(%d)\r\n", attempts);
    if (socket != -1) return 0;
    if (!OpenSocket()) return 0;
    attemptsLeft = attempts;
    connectState = kConnecting;
    return subConnect();
}

bool LanAdapter::OpenSocket() {
    int32_t s = qxSocketOpen(kFamilyInet, kSocketStream, 0);
    if (s < 0) {
        HL_TRACE("  LanAdapter::Connect qxSocketOpenError(%d)\r\n", s);
        const int32_t error = qxSocketGetLastError();
        HL_TRACE("  LanAdapter::Connect qxSocketGetLastError(%d)\r\n", error);
        return false;
    }
    socket = s;
    return true;
}

int32_t LanAdapter::subConnect() {
    uint32_t address = qxSocketInetAddr(hostText);
    if (address == kNoAddress) return 0;

    uint8_t record[QX_SOCKADDR_SIZE];
    // A failed version query gives 0, so the bind then depends on the texts alone: equal own and
    // host texts skip it. Port 0 leaves the choice of local port to the system.
    if (MajorVersion() == kBindMajorVersion || qxStrCmp(ownText, hostText) != 0) {
        FillAddress(record, 0, qxSocketInetAddr(ownText));
        qxSocketBind(socket, record, QX_SOCKADDR_SIZE);
    }
    FillAddress(record, qxSocketHtons(hostPort), address);

    gActiveAdapter = this;
    waitWritable = 1;
    // The result is only traced. Success or failure is learned in a later Pump pass, which is why
    // this returns 1 either way.
    int32_t c = qxSocketConnect(socket, record, QX_SOCKADDR_SIZE);
    HL_TRACE("  LanAdapter::subConnect qxSocketConnect=(%d)\r\n", c);
    return 1;
}

void LanAdapter::Pump() {
    QxFdSet readSet;
    QxFdSet writeSet;
    qxSocketFdZero(&readSet);
    qxSocketFdZero(&writeSet);
    QxTimeVal timeout = {1, 0};

    LanAdapter* a = gActiveAdapter;
    if (a != nullptr) {
        qxSocketFdSet(a->socket, &readSet);
        // While connecting, only writability matters, so the socket is taken out of the read set
        // again.
        if (a->waitWritable == 1 && a->connectState == kConnecting) {
            qxSocketFdZero(&readSet);
            qxSocketFdSet(a->socket, &writeSet);
        } else if (a->waitWritable == 1) {
            // A send would have blocked: offer the socket again without a select.
            qxSleep(1, 0);
            if (a->listener != nullptr) a->listener->OnWritable();
            // Ten blocked passes of about 100 ms make one tick, so timers keep running although no
            // select is timing the second.
            gPumpCount -= 1;
            if (gPumpCount <= 0) {
                HL_TRACE("  LanAdapter::Pump TimeOut\r\n");
                a->Tick();
                gPumpCount = kBlockedPassesPerTick;
            }
            return;
        }
        // Bytes read ahead are served in this pass; the select only asks
        // whether more have come.
        if (a->Waiting() > 0) timeout = {0, 0};
    }

    // A pass that gets here is not blocked, so a partly used count does not carry over to the next
    // blocked send.
    gPumpCount = kBlockedPassesPerTick;
    HL_TRACE("  qxSocketSelect start\r\n");
    int32_t r = qxSocketSelect(0, &readSet, &writeSet, nullptr, &timeout);
    HL_TRACE("  qxSocketSelect end\r\n");
    if (gActiveAdapter != nullptr) gActiveAdapter->SocketProc(r, &readSet, &writeSet);
}

void LanAdapter::SocketProc(int32_t r, const QxFdSet* readSet, const QxFdSet* writeSet) {
    if (r < 0) {
        FailedSelect();
        return;
    }
    // A zero result is quiet only with an empty buffer: with 300 bytes read ahead, the pass goes
    // on and serves them.
    if (r == 0 && Waiting() == 0) {
        QuietPass();
        return;
    }
    // Read first: a peer found gone closes the socket before the write check.
    const bool readable = r > 0 && qxSocketFdIsSet(socket, readSet) != 0;
    if (readable || Waiting() > 0) ReadablePass(readable);
    if (r > 0 && qxSocketFdIsSet(socket, writeSet) != 0) WritablePass();
}

void LanAdapter::QuietPass() {
    HL_TRACE("  LanAdapter::SocketProc TimeOut\r\n");
    switch (connectState) {
        case AdapterState::kConnected:
            Tick();
            return;
        case AdapterState::kConnecting:
            // The select's one-second timeout is thus the time an attempt gets before it counts as
            // failed.
            AttemptFailed(1);
            return;
        case AdapterState::kIdle:
            return;
    }
}

void LanAdapter::FailedSelect() {
    if (connectState == kConnecting) {
        const int32_t error = qxSocketGetLastError();
        HL_TRACE("  LanAdapter::SocketProc errcode=%d\r\n", error);
        // A failed select can return at once; the pause keeps the attempts about a second apart,
        // as in the timed-out case.
        qxSleep(kFailedAttemptPause, 0);
        AttemptFailed(2);
        return;
    }
    Disconnect();
    Tick();
}

void LanAdapter::ReadablePass(bool socketReadable) {
    if (socketReadable && !FillAhead()) {
        // The peer is gone and nothing it sent is left; the exchange runs
        // into its time-out.
        Disconnect();
        Tick();
        return;
    }
    if (listener == nullptr) {
        // Bytes nobody takes would keep Waiting above zero, and each later select would then
        // return without waiting.
        DropAhead();
        return;
    }
    listener->OnReadable();
}

bool LanAdapter::FillAhead() {
    // What is still waiting moves to the front, and the socket fills the
    // rest, so the listener sees up to a header and a piece in one go.
    const uint32_t kept = Waiting();
    if (aheadStart > 0) {
        // Copying upwards is right for the overlap, since the target lies below the source. With
        // aheadStart 1012 and aheadEnd 1036, 24 bytes move to the front and room becomes 1012.
        for (uint32_t i = 0; i < kept; ++i) ahead[i] = ahead[aheadStart + i];
        aheadStart = 0;
        aheadEnd = kept;
    }
    const uint32_t room = kLookAheadSize - kept;
    if (room > 0) {
        int32_t n = qxSocketRecv(socket, ahead + kept, static_cast<int32_t>(room), 0);
        // Nothing, a failure or the peer's close: what was read before is
        // still served, and a later pass finds the socket empty.
        if (n > 0 && static_cast<uint32_t>(n) <= room) aheadEnd += static_cast<uint32_t>(n);
    }
    // False means nothing is left to serve, whether the read gave zero or failed; older bytes
    // still waiting delay that verdict.
    return Waiting() > 0;
}

void LanAdapter::WritablePass() {
    // A zero-length send tells whether the connection was made.
    int32_t z = qxSocketSend(socket, "", 0, 0);
    if (z < 0) {
        if (connectState == kConnecting) {
            qxSleep(kFailedAttemptPause, 0);
            AttemptFailed(3);
        }
        return;
    }
    // Cleared before OnConnect is raised: a send made inside that call may block and set the flag
    // again, and clearing it afterwards would lose the retry.
    waitWritable = 0;
    if (connectState != kConnecting) return;
    connectState = kConnected;
    if (listener != nullptr) listener->OnConnect(kConnectUp);
}

void LanAdapter::Tick() {
    if (tickTarget != nullptr) tickTarget->Tick();
}

void LanAdapter::AttemptFailed(int32_t variant) {
    attemptsLeft -= 1;
    if (attemptsLeft > 0) {
        HL_TRACE("  LanAdapter::SocketProc subConnect%d\r\n", variant);
        // Connecting the same socket again sends nothing while its first SYN
        // is unanswered, and leaves the retries to the kernel's back-off: each
        // attempt gets a socket of its own, so that every attempt is a new SYN
        // and a link that healed is found within the attempt that follows.
        if (socket != -1) qxSocketClose(socket);
        socket = -1;
        // With no socket the next select fails, and that counts as this
        // attempt failing too.
        if (!OpenSocket()) return;
        // It fails only for a host address, which the first attempt accepted.
        (void)subConnect();
        return;
    }
    HL_TRACE("  LanAdapter::SocketProc ERROR_TMOUT%d\r\n", variant);
    if (listener != nullptr) listener->OnConnect(kConnectGaveUp);
}

int32_t LanAdapter::Disconnect() {
    HL_TRACE("  LanAdapter::Disconnect start\r\n");
    if (socket == -1) return 0;
    // Ending the sending side first tells the peer no more will come. Unread input is then
    // drained, because closing TCP with bytes unread can reset the connection and lose data just
    // sent.
    qxSocketShutdown(socket, kShutdownSend);
    uint8_t discard = 0;
    for (uint32_t drained = 0; drained < kDrainLimit; ++drained) {
        if (qxSocketRecv(socket, &discard, 1, 0) <= 0) break;
    }
    qxSocketShutdown(socket, kShutdownBoth);
    qxSocketClose(socket);
    socket = -1;
    // Bytes of the closed connection must not be read as the start of the next one.
    DropAhead();
    HL_TRACE("  LanAdapter::Disconnect end\r\n");
    return 1;
}

int32_t LanAdapter::Send(const uint8_t* buf, uint32_t len) {
    HL_TRACE("  LanAdapter::Send start\r\n");
    if (socket == -1) return 0;
    int32_t n = qxSocketSend(socket, buf, ClampLength(len), 0);
    HL_TRACE("  LanAdapter::Send end\r\n");
    if (n >= 0) {
        // Accepted bytes end the blocked state, so the next pass selects again; the count may be
        // less than len, and the caller offers the rest.
        waitWritable = 0;
        return n;
    }
    if (qxSocketGetLastError() == QX_WSA_WOULDBLOCK) {
        waitWritable = 1;
        return -1;
    }
    return 0;
}

int32_t LanAdapter::Recv(uint8_t* buf, uint32_t len) {
    HL_TRACE("  LanAdapter::Recv start\r\n");
    if (socket == -1) return 0;
    if (len == 0) return 0;
    const uint32_t kept = Waiting();
    // Buffered bytes are never topped up from the socket in the same call: asking for 1024 with
    // 100 waiting gives 100, so callers must accept short reads.
    if (kept > 0) {
        const uint32_t n = len < kept ? len : kept;
        qxMemCopy(buf, ahead + aheadStart, n);
        aheadStart += n;
        if (aheadStart == aheadEnd) DropAhead();
        HL_TRACE("  LanAdapter::Recv end\r\n");
        return static_cast<int32_t>(n);
    }
    int32_t n = qxSocketRecv(socket, buf, ClampLength(len), 0);
    HL_TRACE("  LanAdapter::Recv end\r\n");
    // Close and failure both become 0, so the caller cannot tell them apart here.
    return n > 0 ? n : 0;
}

}  // namespace hl
