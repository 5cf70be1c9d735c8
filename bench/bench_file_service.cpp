// A 50 MB PUT and a 50 MB GET through the emulated terminal's file service
// (qxCommListen and qxCommWait) with a host on loopback, beside a plain TCP
// copy of the same bytes: for a PUT the receiving side writes them to a file
// in the same folder and syncs it, for a GET the sending side reads them from
// the same file. The host's side is the same plain code in both. The summary
// gives the times (medians of interleaved repetitions) and the service's
// speed as a share of the plain copy's, each way; the aim is 0.7 or more.
//
//   build/default/bench/bench_file_service [benchmark flags]
//
// The files go to a temporary folder under $TMPDIR (default /tmp); the sync
// makes the disk part of every PUT figure, for both sides alike.
#include "platform/byte_io.h"
#include "platform/qx.h"
#include "platform/terminal/crc32.h"
#include "platform/terminal/file_service.h"
#include "platform/terminal/terminal_settings.h"

#include <benchmark/benchmark.h>

#include "bench/bench_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint64_t kFileBytes = 50u * 1000u * 1000u;
constexpr size_t kSlice = 64 * 1024;  // what each plain read, write, send and receive moves
constexpr int32_t kWaitSeconds = 60;  // a stuck transfer fails the run instead of hanging it
const char kServiceName[] = "service.bin";
const char kPlainName[] = "plain.bin";

Bytes gData;
uint32_t gDataCrc = 0;
std::filesystem::path gBase;
std::filesystem::path gRoot;
uint16_t gServicePort = 0;
int gPlainListener = -1;
uint16_t gPlainPort = 0;

// ------------------------------------------------------------ sockets

int Listen(uint16_t* port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

int Connect(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    timeval tv{kWaitSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool SendAll(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t r = send(fd, p, n, MSG_NOSIGNAL);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// The data goes out in slices, as a host reading it from a file would send it.
bool SendData(int fd) {
    for (size_t at = 0; at < gData.size(); at += kSlice) {
        if (!SendAll(fd, gData.data() + at, std::min(kSlice, gData.size() - at))) return false;
    }
    return true;
}

bool ReceiveAll(int fd, uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t r = recv(fd, p, n, 0);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// Receives n bytes and drops them.
bool ReceiveAndDrop(int fd, uint64_t n) {
    static uint8_t buffer[kSlice];
    while (n > 0) {
        ssize_t r = recv(fd, buffer, static_cast<size_t>(std::min<uint64_t>(n, sizeof buffer)), 0);
        if (r <= 0) return false;
        n -= static_cast<uint64_t>(r);
    }
    return true;
}

bool WriteAll(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t r = write(fd, p, n);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

Bytes Head(uint8_t op, const char* path) {
    const uint16_t length = static_cast<uint16_t>(std::strlen(path));
    Bytes b(hl::kFileHeadSize + length);
    std::memcpy(b.data(), "HLFX", 4);
    b[4] = op;
    b[5] = 0;
    hl::StoreU16(b.data() + 6, length);
    std::memcpy(b.data() + hl::kFileHeadSize, path, length);
    return b;
}

// ------------------------------------------------------------ the host's side

// PUT: head, size, the bytes, their CRC; then the terminal's status.
bool HostPut() {
    int fd = Connect(gServicePort);
    if (fd < 0) return false;
    Bytes head = Head(hl::kFileOpPut, kServiceName);
    uint8_t word[8];
    hl::StoreU32(word, static_cast<uint32_t>(kFileBytes));
    hl::StoreU32(word + 4, static_cast<uint32_t>(kFileBytes >> 32));
    head.insert(head.end(), word, word + 8);
    hl::StoreU32(word, gDataCrc);
    uint8_t status[4];
    bool ok = SendAll(fd, head.data(), head.size()) && SendData(fd) && SendAll(fd, word, 4) &&
              ReceiveAll(fd, status, 4) && hl::LoadU32(status) == 0;
    close(fd);
    return ok;
}

// GET: head; then the status, the size, the bytes and their CRC.
bool HostGet() {
    int fd = Connect(gServicePort);
    if (fd < 0) return false;
    const Bytes head = Head(hl::kFileOpGet, kServiceName);
    uint8_t answer[12];
    uint8_t crc[4];
    bool ok = SendAll(fd, head.data(), head.size()) && ReceiveAll(fd, answer, sizeof answer) &&
              hl::LoadU32(answer) == 0 && hl::LoadU32(answer + 4) == kFileBytes &&
              hl::LoadU32(answer + 8) == 0 && ReceiveAndDrop(fd, kFileBytes) &&
              ReceiveAll(fd, crc, 4) && hl::LoadU32(crc) == gDataCrc;
    close(fd);
    return ok;
}

// The plain copy's host: the same bytes in the same slices, an 8-byte size in
// front and a 4-byte acknowledgement after, for the PUT.
bool PlainHostPut() {
    int fd = Connect(gPlainPort);
    if (fd < 0) return false;
    uint8_t size[8] = {};
    hl::StoreU32(size, static_cast<uint32_t>(kFileBytes));
    uint8_t ack[4];
    bool ok = SendAll(fd, size, sizeof size) && SendData(fd) && ReceiveAll(fd, ack, sizeof ack);
    close(fd);
    return ok;
}

bool PlainHostGet() {
    int fd = Connect(gPlainPort);
    if (fd < 0) return false;
    bool ok = ReceiveAndDrop(fd, kFileBytes);
    close(fd);
    return ok;
}

// ------------------------------------------------------------ the terminal's side

// The listener is opened before the host starts, as the terminal does before
// it asks the host for a transfer; one wait then runs the whole transfer.
bool ServiceListen() {
    return qxCommListen(2) == 0;
}
bool ServiceTransfer() {
    return qxCommWait(kWaitSeconds, 0, 0) == 0;
}
bool PlainListening() {
    return gPlainListener >= 0;
}

int AcceptPlain() {
    int fd = accept4(gPlainListener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
        timeval tv{kWaitSeconds, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    }
    return fd;
}

// Receives the bytes into the file and syncs it, then acknowledges.
bool PlainReceiveFile() {
    int conn = AcceptPlain();
    if (conn < 0) return false;
    static uint8_t buffer[kSlice];
    uint8_t size[8];
    bool ok = ReceiveAll(conn, size, sizeof size);
    uint64_t left = kFileBytes;
    const std::string path = (gRoot / kPlainName).string();
    int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ok = ok && file >= 0;
    while (ok && left > 0) {
        ssize_t r =
            recv(conn, buffer, static_cast<size_t>(std::min<uint64_t>(left, sizeof buffer)), 0);
        ok = r > 0 && WriteAll(file, buffer, static_cast<size_t>(r));
        if (ok) left -= static_cast<uint64_t>(r);
    }
    ok = ok && fsync(file) == 0;
    if (file >= 0) ok = close(file) == 0 && ok;
    const uint8_t ack[4] = {};
    ok = ok && SendAll(conn, ack, sizeof ack);
    close(conn);
    return ok;
}

// Reads the file and sends its bytes.
bool PlainSendFile() {
    int conn = AcceptPlain();
    if (conn < 0) return false;
    static uint8_t buffer[kSlice];
    const std::string path = (gRoot / kServiceName).string();
    int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    bool ok = file >= 0;
    uint64_t left = kFileBytes;
    while (ok && left > 0) {
        ssize_t r = read(file, buffer, sizeof buffer);
        ok = r > 0 && SendAll(conn, buffer, static_cast<size_t>(r));
        if (ok) left -= static_cast<uint64_t>(r);
    }
    if (file >= 0) close(file);
    close(conn);
    return ok;
}

// ------------------------------------------------------------ benchmarks

// One transfer per iteration: the host on a thread of its own, the terminal's
// side on the benchmark's thread.
template <typename Ready, typename Host, typename Terminal>
void RunTransfers(benchmark::State& state, Ready ready, Host host, Terminal terminal) {
    for (auto _ : state) {
        if (!ready()) {
            state.SkipWithError("the terminal's side cannot listen");
            break;
        }
        std::atomic<bool> hostOk{false};
        std::thread h([&] { hostOk = host(); });
        const bool terminalOk = terminal();
        h.join();
        if (!terminalOk || !hostOk) {
            state.SkipWithError(terminalOk ? "the host's side failed"
                                           : "the terminal's side failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(kFileBytes));
}

void BM_ServicePut(benchmark::State& state) {
    RunTransfers(state, ServiceListen, HostPut, ServiceTransfer);
}
void BM_PlainPut(benchmark::State& state) {
    RunTransfers(state, PlainListening, PlainHostPut, PlainReceiveFile);
}
void BM_ServiceGet(benchmark::State& state) {
    RunTransfers(state, ServiceListen, HostGet, ServiceTransfer);
}
void BM_PlainGet(benchmark::State& state) {
    RunTransfers(state, PlainListening, PlainHostGet, PlainSendFile);
}

BENCHMARK(BM_ServicePut)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_PlainPut)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ServiceGet)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_PlainGet)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(4);

// ------------------------------------------------------------ set-up

bool SetUp() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/hostlink-bench-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) return false;
    gBase = pattern;
    gRoot = gBase / "root";
    if (mkdir(gRoot.c_str(), 0755) != 0) return false;

    // The service listens on the port from its settings: take a free one.
    int probe = Listen(&gServicePort);
    if (probe < 0) return false;
    close(probe);
    gPlainListener = Listen(&gPlainPort);
    if (gPlainListener < 0) return false;

    const std::filesystem::path ini = gBase / "terminal.ini";
    FILE* f = std::fopen(ini.c_str(), "w");
    if (f == nullptr) return false;
    std::fprintf(f,
                 "host_address = 127.0.0.1\n"
                 "own_address = 127.0.0.1\n"
                 "file_port = %u\n"
                 "root = %s\n"
                 "time_scale = 1\n"
                 "file_max_bytes = %llu\n",
                 gServicePort, gRoot.c_str(), static_cast<unsigned long long>(kFileBytes));
    std::fclose(f);
    if (setenv("HOSTLINK_TERMINAL", ini.c_str(), 1) != 0) return false;
    hl::ReloadSettingsForTest();

    gData.resize(kFileBytes);
    std::mt19937 rng(2026);
    for (size_t i = 0; i < gData.size(); i += 4) hl::StoreU32(gData.data() + i, rng());
    gDataCrc = hl::Crc32Update(0, gData.data(), static_cast<uint32_t>(gData.size()));

    // The file every GET reads, put there by the service itself.
    if (!ServiceListen()) return false;
    std::atomic<bool> hostOk{false};
    std::thread h([&] { hostOk = HostPut(); });
    const bool done = ServiceTransfer();
    h.join();
    return done && hostOk;
}

void TearDown() {
    hl::FileServiceReset();
    if (gPlainListener >= 0) close(gPlainListener);
    std::error_code ignored;
    if (!gBase.empty()) std::filesystem::remove_all(gBase, ignored);
}

}  // namespace

int main(int argc, char** argv) {
    // A GET takes a few tens of milliseconds, so a burst of load moves a
    // median of five: nine rounds, and four GETs a round.
    if (!hlbench::Initialize(argc, argv, 9)) return 2;

    if (!SetUp()) {
        std::fprintf(stderr, "FAIL: could not set up the terminal, its root or the first PUT\n");
        TearDown();
        return 1;
    }
    hlbench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const struct {
        const char* way;
        const char* service;
        const char* plain;
    } ways[] = {{"PUT", "BM_ServicePut", "BM_PlainPut"}, {"GET", "BM_ServiceGet", "BM_PlainGet"}};
    for (const auto& w : ways) {
        const double service = reporter.RealSeconds(w.service);
        const double plain = reporter.RealSeconds(w.plain);
        if (service <= 0 || plain <= 0) continue;  // filtered out, or failed (shown above)
        const double share = plain / service;
        std::printf(
            "%s of %.0f MB: service %.0f ms, plain copy %.0f ms, share %.3f (target 0.70 or more: "
            "%s)\n",
            w.way, kFileBytes / 1e6, service * 1e3, plain * 1e3, share,
            share >= 0.7 ? "met" : "missed");
    }
    TearDown();
    benchmark::Shutdown();
    return 0;
}
