// The TCP socket to the host program, and the library's one wait step.
//
// Connect starts a non-blocking connection and returns; its outcome arrives
// later through the listener's OnConnect from inside a Pump pass. An attempt
// that fails gives up its socket, and the next one starts on a new socket
// with a new SYN. Pump waits at most one second per pass and ticks the timer
// list when a second passes without activity on a connected socket: the
// ticks go to the tick target handed to the adapter (none: they are dropped).
//
// A readable socket is read into the adapter's read-ahead buffer, as much as
// a header and one piece at a time; the connection's reads are served from
// there first, so a message whose body came with its header costs one read.
#ifndef HOSTLINK_TRANSPORT_LAN_ADAPTER_H
#define HOSTLINK_TRANSPORT_LAN_ADAPTER_H

#include <stdint.h>

#include "payload/address_text.h"
#include "platform/qx.h"
#include "transport/adapter.h"
#include "transport/tick_target.h"

namespace hl {

// Blocked-send passes that count as one tick (each pauses one ~100 ms unit).
constexpr int32_t kBlockedPassesPerTick = 10;
// Pause after a connection attempt that failed at once, in ~100 ms units.
constexpr int32_t kFailedAttemptPause = 10;
// Most bytes Disconnect discards before closing, so a peer that keeps
// sending cannot hold the caller.
constexpr uint32_t kDrainLimit = 65536;

// Where the adapter's connection stands.
enum class AdapterState : int32_t { kIdle = 0, kConnecting = 1, kConnected = 2 };
constexpr AdapterState kConnectIdle = AdapterState::kIdle;
constexpr AdapterState kConnecting = AdapterState::kConnecting;
constexpr AdapterState kConnected = AdapterState::kConnected;

class LanAdapter : public Adapter {
public:
    LanAdapter() = default;
    ~LanAdapter() override;

    void Init(const char* hostText, uint16_t hostPort, const char* ownText);

    [[nodiscard]] int32_t Connect(int32_t attempts) override;
    int32_t Disconnect() override;
    [[nodiscard]] int32_t Send(const uint8_t* buf, uint32_t len) override;
    [[nodiscard]] int32_t Recv(uint8_t* buf, uint32_t len) override;

    // One pass of the wait loop, serving the adapter that connected last.
    static void Pump();
    void PumpOnce() override { Pump(); }
    uint32_t Waiting() const override { return aheadEnd - aheadStart; }

    // Receives the pump's ticks; kept across Init.
    void SetTickTarget(TickTarget* target) { tickTarget = target; }
    TickTarget* GetTickTarget() const { return tickTarget; }

    int32_t Socket() const { return socket; }
    AdapterState ConnectState() const { return connectState; }
    int32_t AttemptsLeft() const { return attemptsLeft; }
    uint32_t WaitWritable() const { return waitWritable; }
    const char* HostText() const { return hostText; }
    const char* OwnText() const { return ownText; }
    uint16_t HostPort() const { return hostPort; }

private:
    void SocketProc(int32_t result, const QxFdSet* readSet, const QxFdSet* writeSet);
    [[nodiscard]] int32_t subConnect();
    // A new socket for a connection attempt; false (traced) when none can be had.
    [[nodiscard]] bool OpenSocket();
    // The steps of SocketProc: a second without activity, a select that
    // failed, the socket readable, the socket writable.
    void QuietPass();
    void FailedSelect();
    void ReadablePass(bool socketReadable);
    [[nodiscard]] bool FillAhead();
    void DropAhead() { aheadStart = aheadEnd = 0; }
    void WritablePass();
    void AttemptFailed(int32_t variant);
    void Tick();

    int32_t socket = -1;
    char hostText[kAddressTextSize] = {};
    char ownText[kAddressTextSize] = {};
    uint16_t hostPort = 0;
    AdapterState connectState = kConnectIdle;
    int32_t attemptsLeft = 0;
    uint32_t waitWritable = 0;
    // Bytes read from the socket that no Recv has taken yet: [aheadStart, aheadEnd).
    uint8_t ahead[kLookAheadSize] = {};
    uint32_t aheadStart = 0;
    uint32_t aheadEnd = 0;
    TickTarget* tickTarget = nullptr;
};

// The adapter that started a connection attempt last; Pump serves only it.
extern LanAdapter* gActiveAdapter;
// Blocked-send passes left before such a pass counts as one tick.
extern int32_t gPumpCount;

}  // namespace hl

#endif  // HOSTLINK_TRANSPORT_LAN_ADAPTER_H
