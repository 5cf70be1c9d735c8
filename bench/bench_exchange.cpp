// One complete request exchange through the library (hcSendRequest(1) with an
// empty DB request) against a host that answers at once on loopback, beside a
// raw-socket client that makes the same connection, sends and reads the same
// four messages of the same sizes and closes the same way. The summary gives
// both times per exchange (wall time, and the calling thread's CPU time) with
// their ratios, medians of the repetitions of the paired benchmark, which
// times both sides in turn inside every repetition; and the system calls each
// side makes per exchange, counted by the kernel. The aims: wall-time ratio
// 1.05 or below, CPU-time ratio 1.10 or below, 18 system calls or fewer.
//
//   build/default/bench/bench_exchange [benchmark flags]
//
// The system calls are counted through the raw_syscalls:sys_enter tracepoint,
// for the calling thread only; opening it takes root or
// kernel.perf_event_paranoid at -1, and without it the count is reported as
// not taken.
//
// The program also counts heap allocations made inside hcSendRequest over 1000
// exchanges (malloc, calloc, realloc, the aligned forms and operator new are
// interposed; counting is on only around the library call, on the calling
// thread). A count other than 0 prints a FAIL line and makes the exit status 1.
#include "hostlink.h"
#include "payload/body_compression.h"
#include "platform/byte_io.h"

#include <benchmark/benchmark.h>

#include "bench/bench_support.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/perf_event.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <new>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define HOSTLINK_BENCH_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HOSTLINK_BENCH_SANITIZED 1
#endif
#endif

// ------------------------------------------------------------ allocation counters

namespace {

// Only the thread that switches it on is counted, so the host thread and the
// benchmark framework never show up in the figure.
thread_local bool tCounting = false;
std::atomic<uint64_t> gAllocations{0};
std::atomic<uint64_t> gReleases{0};

inline void NoteAllocation() {
    if (tCounting) gAllocations.fetch_add(1, std::memory_order_relaxed);
}
inline void NoteRelease(void* p) {
    if (tCounting && p != nullptr) gReleases.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

#ifndef HOSTLINK_BENCH_SANITIZED
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t n) {
    NoteAllocation();
    return __libc_malloc(n);
}
void* calloc(size_t count, size_t n) {
    NoteAllocation();
    return __libc_calloc(count, n);
}
void* realloc(void* p, size_t n) {
    NoteAllocation();
    return __libc_realloc(p, n);
}
void* memalign(size_t alignment, size_t n) {
    NoteAllocation();
    return __libc_memalign(alignment, n);
}
void* aligned_alloc(size_t alignment, size_t n) {
    NoteAllocation();
    return __libc_memalign(alignment, n);
}
int posix_memalign(void** out, size_t alignment, size_t n) {
    NoteAllocation();
    void* p = __libc_memalign(alignment, n);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}
void free(void* p) {
    NoteRelease(p);
    __libc_free(p);
}
}  // extern "C"

namespace {
void* NewBlock(size_t n) {
    NoteAllocation();
    void* p = __libc_malloc(n == 0 ? 1 : n);
    if (p == nullptr) std::abort();  // the benchmark has no use for bad_alloc
    return p;
}
void* NewAligned(size_t n, std::align_val_t alignment) {
    NoteAllocation();
    void* p = __libc_memalign(static_cast<size_t>(alignment), n == 0 ? 1 : n);
    if (p == nullptr) std::abort();
    return p;
}
void DeleteBlock(void* p) {
    NoteRelease(p);
    __libc_free(p);
}
}  // namespace

void* operator new(size_t n) {
    return NewBlock(n);
}
void* operator new[](size_t n) {
    return NewBlock(n);
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    return NewBlock(n);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
    return NewBlock(n);
}
void* operator new(size_t n, std::align_val_t a) {
    return NewAligned(n, a);
}
void* operator new[](size_t n, std::align_val_t a) {
    return NewAligned(n, a);
}
void* operator new(size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return NewAligned(n, a);
}
void* operator new[](size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return NewAligned(n, a);
}
void operator delete(void* p) noexcept {
    DeleteBlock(p);
}
void operator delete[](void* p) noexcept {
    DeleteBlock(p);
}
void operator delete(void* p, size_t) noexcept {
    DeleteBlock(p);
}
void operator delete[](void* p, size_t) noexcept {
    DeleteBlock(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    DeleteBlock(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    DeleteBlock(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    DeleteBlock(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    DeleteBlock(p);
}
void operator delete(void* p, size_t, std::align_val_t) noexcept {
    DeleteBlock(p);
}
void operator delete[](void* p, size_t, std::align_val_t) noexcept {
    DeleteBlock(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    DeleteBlock(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    DeleteBlock(p);
}
#endif  // HOSTLINK_BENCH_SANITIZED

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kTypeRequest = 1;
constexpr uint16_t kTypeResponse = 2;
constexpr uint16_t kTypeResult = 3;
constexpr uint32_t kHeaderSize = 12;
constexpr uint32_t kResultSize = 28;
constexpr uint16_t kRequestCode = 1;
constexpr int32_t kTerminalResult = 1000;  // the terminal's Result after a Response
constexpr int kIoTimeoutMs = 5000;         // a stuck peer fails the run instead of hanging it
constexpr int kCountedExchanges = 1000;
constexpr int kSyscallExchanges = 200;

// ------------------------------------------------------------ wire bytes

void AddField(Bytes& body, const uint8_t* data, uint32_t length) {
    uint8_t prefix[4];
    hl::StoreU32(prefix, length);
    body.insert(body.end(), prefix, prefix + 4);
    body.insert(body.end(), data, data + length);
}

void AddZeros(Bytes& body, uint32_t length) {
    const Bytes zeros(length, 0);
    AddField(body, zeros.data(), length);
}

// The empty DB request body: two texts, the spare byte, two counts of 0, the
// download tag, three trailers (690 bytes).
Bytes EmptyDbRequestBody() {
    Bytes body;
    AddZeros(body, 127);
    AddZeros(body, 127);
    AddZeros(body, 1);
    AddZeros(body, 1);
    AddZeros(body, 1);
    AddZeros(body, 16);
    for (int i = 0; i < 3; ++i) AddZeros(body, 127);
    return body;
}

// A DB response body with no list entries: value1, count 0, three trailers
// (406 bytes).
Bytes EmptyDbResponseBody() {
    Bytes body;
    const uint8_t value1[4] = {7, 0, 0, 0};
    AddField(body, value1, 4);
    AddZeros(body, 1);
    for (int i = 0; i < 3; ++i) AddZeros(body, 127);
    return body;
}

// bodyLength, fileInfoLength 0, then the compressed body.
Bytes PayloadOf(const Bytes& body) {
    uint8_t packed[33792];
    const int32_t n =
        hl::CompressBody(body.data(), static_cast<uint32_t>(body.size()), packed, sizeof packed);
    if (n <= 0) {
        std::fprintf(stderr, "FAIL: CompressBody gave %d\n", static_cast<int>(n));
        std::exit(1);
    }
    Bytes payload(8);
    hl::StoreU32(payload.data(), static_cast<uint32_t>(n));
    hl::StoreU32(payload.data() + 4, 0);
    payload.insert(payload.end(), packed, packed + n);
    return payload;
}

void StoreHeader(uint8_t* at, uint16_t type, uint16_t code, uint32_t length, uint32_t sequence) {
    hl::StoreU16(at, type);
    hl::StoreU16(at + 2, code);
    hl::StoreU32(at + 4, length);
    hl::StoreU32(at + 8, sequence);
}

void StoreResult(uint8_t* at, uint16_t code, uint32_t sequence, int32_t result,
                 uint32_t requestCode) {
    StoreHeader(at, kTypeResult, code, kResultSize, sequence);
    hl::StoreU32(at + 12, static_cast<uint32_t>(result));
    hl::StoreU32(at + 16, requestCode);
    hl::StoreU32(at + 20, 0);  // error
    hl::StoreU32(at + 24, 0);  // detail
}

// ------------------------------------------------------------ blocking helpers

bool WaitFor(int fd, short events) {
    pollfd p{fd, events, 0};
    for (;;) {
        int r = poll(&p, 1, kIoTimeoutMs);
        if (r > 0) return true;
        if (r == 0 || errno != EINTR) return false;
    }
}

// Reads exactly n bytes from a socket (blocking or not).
bool ReadExact(int fd, uint8_t* buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = recv(fd, buf + got, n - got, MSG_DONTWAIT);
        if (r > 0) {
            got += static_cast<size_t>(r);
        } else if (r == 0) {
            return false;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!WaitFor(fd, POLLIN)) return false;
        } else if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

bool WriteAll(int fd, const uint8_t* buf, size_t n) {
    size_t put = 0;
    while (put < n) {
        ssize_t r = send(fd, buf + put, n - put, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r >= 0) {
            put += static_cast<size_t>(r);
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!WaitFor(fd, POLLOUT)) return false;
        } else if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

// ------------------------------------------------------------ host

// Serves one connection at a time: Request, then Response with its code and
// sequence number, the terminal's Result, the host's Result, then waits for
// the terminal to close.
class Host {
public:
    bool Start() {
        responsePayload_ = PayloadOf(EmptyDbResponseBody());
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listen_ < 0) return false;
        int on = 1;
        setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        if (bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
        if (listen(listen_, 64) != 0) return false;
        socklen_t len = sizeof addr;
        if (getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return false;
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { Serve(); });
        return true;
    }

    void Stop() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
        if (listen_ >= 0) close(listen_);
        listen_ = -1;
    }

    uint16_t Port() const { return port_; }
    uint64_t Served() const { return served_.load(); }
    uint64_t Failed() const { return failed_.load(); }
    // Wire lengths of the last Request and terminal Result seen.
    uint32_t LastRequestLength() const { return lastRequestLength_.load(); }
    uint32_t ResponseLength() const {
        return kHeaderSize + static_cast<uint32_t>(responsePayload_.size());
    }

private:
    void Serve() {
        while (!stop_.load()) {
            pollfd p{listen_, POLLIN, 0};
            int r = poll(&p, 1, 100);
            if (r <= 0) continue;
            int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            if (ServeOne(fd)) {
                served_.fetch_add(1);
            } else {
                failed_.fetch_add(1);
            }
            close(fd);
        }
    }

    bool ServeOne(int fd) {
        uint8_t header[kHeaderSize];
        if (!ReadExact(fd, header, sizeof header)) return false;
        const uint16_t type = hl::LoadU16(header);
        const uint16_t code = hl::LoadU16(header + 2);
        const uint32_t length = hl::LoadU32(header + 4);
        const uint32_t sequence = hl::LoadU32(header + 8);
        if (type != kTypeRequest || length < kHeaderSize || length > sizeof body_ + kHeaderSize)
            return false;
        if (!ReadExact(fd, body_, length - kHeaderSize)) return false;
        lastRequestLength_.store(length);

        const uint32_t responseLength = ResponseLength();
        StoreHeader(out_, kTypeResponse, code, responseLength, sequence);
        memcpy(out_ + kHeaderSize, responsePayload_.data(), responsePayload_.size());
        if (!WriteAll(fd, out_, responseLength)) return false;

        uint8_t result[kResultSize];
        if (!ReadExact(fd, result, sizeof result)) return false;
        if (hl::LoadU16(result) != kTypeResult || hl::LoadU32(result + 8) != sequence) return false;

        StoreResult(result, code, sequence, 0, code);
        if (!WriteAll(fd, result, sizeof result)) return false;

        // The terminal closes its side; anything else it sends here is a fault.
        uint8_t extra;
        for (;;) {
            ssize_t n = recv(fd, &extra, 1, MSG_DONTWAIT);
            if (n == 0) return true;
            if (n > 0) return false;
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return true;  // reset: closed as well
            if (!WaitFor(fd, POLLIN)) return false;
        }
    }

    int listen_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> served_{0};
    std::atomic<uint64_t> failed_{0};
    std::atomic<uint32_t> lastRequestLength_{0};
    Bytes responsePayload_;
    uint8_t body_[40000];
    uint8_t out_[40000];
};

Host gHost;

// ------------------------------------------------------------ raw-socket client

// The baseline: the same non-blocking connect, the same four messages and the
// same close as the library, in plain poll() code.
class RawClient {
public:
    void Init(uint16_t port) {
        port_ = port;
        requestPayload_ = PayloadOf(EmptyDbRequestBody());
        request_.assign(kHeaderSize, 0);
        request_.insert(request_.end(), requestPayload_.begin(), requestPayload_.end());
        sequence_ = 1;
    }

    uint32_t RequestLength() const { return static_cast<uint32_t>(request_.size()); }

    bool Exchange() {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        bool ok = Run(fd);
        // The library's close: shut the sending side, drain, shut both, close.
        shutdown(fd, SHUT_WR);
        uint8_t discard;
        for (int i = 0; i < 64 && recv(fd, &discard, 1, MSG_DONTWAIT) > 0; ++i) {
        }
        shutdown(fd, SHUT_RDWR);
        close(fd);
        return ok;
    }

private:
    bool Run(int fd) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port_);
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            if (errno != EINPROGRESS) return false;
            if (!WaitFor(fd, POLLOUT)) return false;
            int error = 0;
            socklen_t len = sizeof error;
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) return false;
        }

        const uint32_t sequence = sequence_++;
        StoreHeader(request_.data(), kTypeRequest, kRequestCode, RequestLength(), sequence);
        if (!WriteAll(fd, request_.data(), request_.size())) return false;

        uint8_t header[kHeaderSize];
        if (!ReadExact(fd, header, sizeof header)) return false;
        const uint32_t length = hl::LoadU32(header + 4);
        if (hl::LoadU16(header) != kTypeResponse || hl::LoadU32(header + 8) != sequence)
            return false;
        if (length < kHeaderSize || length - kHeaderSize > sizeof body_) return false;
        if (!ReadExact(fd, body_, length - kHeaderSize)) return false;

        uint8_t result[kResultSize];
        StoreResult(result, kRequestCode, sequence, kTerminalResult, 0);
        if (!WriteAll(fd, result, sizeof result)) return false;

        if (!ReadExact(fd, result, sizeof result)) return false;
        return hl::LoadU16(result) == kTypeResult && hl::LoadU32(result + 8) == sequence;
    }

    uint16_t port_ = 0;
    uint32_t sequence_ = 1;
    Bytes requestPayload_;
    Bytes request_;
    uint8_t body_[40000];
};

RawClient gRaw;

// ------------------------------------------------------------ benchmarks

HcResult CountedSendRequest() {
    tCounting = true;
    HcResult r = hcSendRequest(kRequestCode);
    tCounting = false;
    return r;
}

void BM_RawSocketExchange(benchmark::State& state) {
    for (auto _ : state) {
        if (!gRaw.Exchange()) {
            state.SkipWithError("raw exchange failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_LibraryExchange(benchmark::State& state) {
    for (auto _ : state) {
        HcResult r = hcSendRequest(kRequestCode);
        if (r != 0) {
            state.SkipWithError(("hcSendRequest gave " + std::to_string(r)).c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// A repetition of one side alone lasts about half a second, and the load of a
// shared machine changes on that scale: one repetition's time differs from the
// next by up to a fifth. So the ratios are taken here, where every iteration
// is a block of library exchanges and a block of raw ones, in alternating
// order (ABBA), each timed on its own. A change of load falls on both sides
// alike, and each repetition gives one ratio.
constexpr int kExchangesPerBlock = 25;

double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct SideTime {
    double wall = 0;  // seconds
    double cpu = 0;   // the calling thread's, seconds
};

template <typename Exchange>
bool TimeBlock(Exchange exchange, SideTime* into) {
    const double cpu0 = ThreadCpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    bool ok = true;
    for (int i = 0; i < kExchangesPerBlock && ok; ++i) ok = exchange();
    into->wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    into->cpu += ThreadCpuSeconds() - cpu0;
    return ok;
}

bool LibraryExchange() {
    return hcSendRequest(kRequestCode) == 0;
}
bool RawExchange() {
    return gRaw.Exchange();
}

// Times the tested side against the raw client, block by block.
void RunPaired(benchmark::State& state, bool (*tested)()) {
    SideTime side, raw;
    uint64_t blocks = 0;
    for (auto _ : state) {
        const bool ok = blocks % 2 == 0 ? TimeBlock(tested, &side) && TimeBlock(RawExchange, &raw)
                                        : TimeBlock(RawExchange, &raw) && TimeBlock(tested, &side);
        if (!ok) {
            state.SkipWithError("an exchange failed");
            return;
        }
        ++blocks;
    }
    if (blocks == 0 || raw.wall <= 0 || raw.cpu <= 0) return;
    const double exchanges = static_cast<double>(blocks) * kExchangesPerBlock;
    state.counters["tested_us"] = side.wall / exchanges * 1e6;
    state.counters["raw_us"] = raw.wall / exchanges * 1e6;
    state.counters["tested_cpu_us"] = side.cpu / exchanges * 1e6;
    state.counters["raw_cpu_us"] = raw.cpu / exchanges * 1e6;
    state.counters["wall_ratio"] = side.wall / raw.wall;
    state.counters["cpu_ratio"] = side.cpu / raw.cpu;
}

void BM_PairedExchange(benchmark::State& state) {
    RunPaired(state, LibraryExchange);
}

// The raw client against itself: what the method reads when the two sides do
// the same work. Anything but about 1.00 here means the order of the blocks or
// the machine favours one of them, and the library's ratio cannot be trusted.
void BM_PairedControl(benchmark::State& state) {
    RunPaired(state, RawExchange);
}

BENCHMARK(BM_RawSocketExchange)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibraryExchange)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PairedExchange)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PairedControl)->UseRealTime()->Unit(benchmark::kMillisecond);

// ------------------------------------------------------------ system calls

// Counts the system calls the calling thread enters while switched on, as the
// kernel sees them.
class SyscallCounter {
public:
    ~SyscallCounter() {
        if (fd_ >= 0) close(fd_);
    }

    // False, with the reason, when the tracepoint cannot be opened here.
    bool Open(std::string* why) {
        uint64_t id = 0;
        bool found = false;
        for (const char* path : {"/sys/kernel/tracing/events/raw_syscalls/sys_enter/id",
                                 "/sys/kernel/debug/tracing/events/raw_syscalls/sys_enter/id"}) {
            FILE* f = std::fopen(path, "r");
            if (f == nullptr) continue;
            unsigned long long v = 0;
            found = std::fscanf(f, "%llu", &v) == 1;
            std::fclose(f);
            id = v;
            if (found) break;
        }
        if (!found) {
            *why = "no raw_syscalls:sys_enter tracepoint under /sys/kernel/tracing";
            return false;
        }
        perf_event_attr attr{};
        attr.type = PERF_TYPE_TRACEPOINT;
        attr.size = sizeof attr;
        attr.config = id;
        attr.disabled = 1;
        fd_ = static_cast<int>(
            syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));  // this thread, any CPU
        if (fd_ < 0) {
            *why = std::string("perf_event_open: ") + strerror(errno);
            return false;
        }
        // What switching the count on and off costs by itself, taken off every figure.
        Start();
        overhead_ = Stop();
        return true;
    }

    void Start() {
        ioctl(fd_, PERF_EVENT_IOC_RESET, 0);
        ioctl(fd_, PERF_EVENT_IOC_ENABLE, 0);
    }
    uint64_t Stop() {
        ioctl(fd_, PERF_EVENT_IOC_DISABLE, 0);
        uint64_t n = 0;
        if (read(fd_, &n, sizeof n) != static_cast<ssize_t>(sizeof n)) return 0;
        return n >= overhead_ ? n - overhead_ : 0;
    }

private:
    int fd_ = -1;
    uint64_t overhead_ = 0;
};

// System calls per exchange over kSyscallExchanges; negative when one failed.
template <typename Exchange>
double SyscallsPerExchange(SyscallCounter& counter, Exchange exchange) {
    counter.Start();
    bool ok = true;
    for (int i = 0; i < kSyscallExchanges && ok; ++i) ok = exchange();
    const uint64_t n = counter.Stop();
    return ok ? static_cast<double>(n) / kSyscallExchanges : -1;
}

// ------------------------------------------------------------ set-up

struct Terminal {
    std::filesystem::path dir;

    bool Write(uint16_t hostPort) {
        char pattern[] = "/tmp/hostlink-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr) return false;
        dir = pattern;
        const std::filesystem::path ini = dir / "terminal.ini";
        FILE* f = std::fopen(ini.c_str(), "w");
        if (f == nullptr) return false;
        std::fprintf(f,
                     "host_address = 127.0.0.1\n"
                     "host_port = %u\n"
                     "file_port = %u\n"
                     "own_address = 127.0.0.1\n"
                     "root = %s\n"
                     "time_scale = 1\n",
                     hostPort, static_cast<unsigned>(hostPort + 1), dir.c_str());
        std::fclose(f);
        return setenv("HOSTLINK_TERMINAL", ini.c_str(), 1) == 0;
    }

    void Remove() {
        std::error_code ignored;
        if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
    }
};

struct CountReport {
    int failures = 0;
    uint64_t allocations = 0;
    uint64_t releases = 0;
    double slowestMs = 0;
    int slowOnes = 0;  // exchanges of 100 ms or more
};

// One allocation and one release made on purpose with counting on: the
// counters must see exactly those, or a 0 below would prove nothing.
bool CountersWork() {
    // Called through volatile pointers, so that no compiler drops the pairs.
    void* (*volatile allocate)(size_t) = malloc;
    void (*volatile release)(void*) = free;
    void* (*volatile allocateObject)(size_t) = static_cast<void* (*)(size_t)>(::operator new);
    void (*volatile releaseObject)(void*) noexcept =
        static_cast<void (*)(void*) noexcept>(::operator delete);
    gAllocations.store(0);
    gReleases.store(0);
    tCounting = true;
    release(allocate(64));
    releaseObject(allocateObject(64));
    tCounting = false;
    return gAllocations.load() == 2 && gReleases.load() == 2;
}

CountReport CountAllocations() {
    CountReport report;
    gAllocations.store(0);
    gReleases.store(0);
    for (int i = 0; i < kCountedExchanges; ++i) {
        auto start = std::chrono::steady_clock::now();
        HcResult r = CountedSendRequest();
        double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        if (r != 0) ++report.failures;
        report.slowestMs = std::max(report.slowestMs, ms);
        if (ms >= 100) ++report.slowOnes;
    }
    report.allocations = gAllocations.load();
    report.releases = gReleases.load();
    return report;
}

}  // namespace

int main(int argc, char** argv) {
    // One exchange is short, and a burst of load on a shared machine moves a
    // five-round median; fifteen rounds keep the summary steady.
    if (!hlbench::Initialize(argc, argv, 15)) return 2;

    if (!gHost.Start()) {
        std::fprintf(stderr, "FAIL: host could not listen on loopback\n");
        return 1;
    }
    Terminal terminal;
    if (!terminal.Write(gHost.Port())) {
        std::fprintf(stderr, "FAIL: could not write the terminal settings\n");
        gHost.Stop();
        return 1;
    }
    gRaw.Init(gHost.Port());

    memset(&gReqDB, 0, sizeof gReqDB);
    HcHostPorts ports{};
    ports.hostPort = gHost.Port();
    ports.filePort = static_cast<uint16_t>(gHost.Port() + 1);
    HcResult opened = hcPortOpen(0, &ports, 0, nullptr, nullptr);
    int status = 0;
    if (opened != 0) {
        std::printf("FAIL: hcPortOpen gave %d\n", static_cast<int>(opened));
        status = 1;
    }

    // One exchange each before timing, so that a broken side shows at once.
    HcResult first = status == 0 ? hcSendRequest(kRequestCode) : -1;
    if (status == 0 && first != 0) {
        std::printf("FAIL: first hcSendRequest gave %d\n", static_cast<int>(first));
        status = 1;
    }
    const uint32_t libraryRequestLength = gHost.LastRequestLength();
    if (!gRaw.Exchange()) {
        std::printf("FAIL: first raw exchange failed\n");
        status = 1;
    }
    const uint32_t rawRequestLength = gHost.LastRequestLength();

    if (status == 0) {
        std::printf(
            "wire: Request %u bytes (library) / %u bytes (raw), Response %u, Result %u each way\n",
            libraryRequestLength, rawRequestLength, gHost.ResponseLength(), kResultSize);
        if (libraryRequestLength != rawRequestLength) {
            std::printf("FAIL: the raw client's Request differs in size from the library's\n");
            status = 1;
        }
    }

    if (status == 0) {
        hlbench::MedianReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        const std::string paired = "BM_PairedExchange";
        const double wallRatio = reporter.Counter(paired, "wall_ratio");
        const double cpuRatio = reporter.Counter(paired, "cpu_ratio");
        if (wallRatio > 0 && cpuRatio > 0) {
            std::printf(
                "exchange: library %.1f us, raw socket %.1f us, ratio %.3f (target 1.05 or below: "
                "%s)\n",
                reporter.Counter(paired, "tested_us"), reporter.Counter(paired, "raw_us"),
                wallRatio, wallRatio <= 1.05 ? "met" : "missed");
            std::printf(
                "calling thread's CPU time: library %.1f us, raw socket %.1f us, ratio %.3f "
                "(target 1.10 or below: %s)\n",
                reporter.Counter(paired, "tested_cpu_us"), reporter.Counter(paired, "raw_cpu_us"),
                cpuRatio, cpuRatio <= 1.10 ? "met" : "missed");
        }
        const double controlWall = reporter.Counter("BM_PairedControl", "wall_ratio");
        const double controlCpu = reporter.Counter("BM_PairedControl", "cpu_ratio");
        if (controlWall > 0 && controlCpu > 0) {
            std::printf("control, raw socket against itself: ratio %.3f; CPU time ratio %.3f\n",
                        controlWall, controlCpu);
        }
        // Each side alone, repetitions interleaved: the same figures, more exposed to load.
        const double raw = reporter.RealSeconds("BM_RawSocketExchange");
        const double lib = reporter.RealSeconds("BM_LibraryExchange");
        const double rawCpu = reporter.CpuSeconds("BM_RawSocketExchange");
        const double libCpu = reporter.CpuSeconds("BM_LibraryExchange");
        if (raw > 0 && lib > 0 && rawCpu > 0) {
            std::printf(
                "each side alone: library %.1f us, raw socket %.1f us, ratio %.3f; CPU time "
                "ratio %.3f\n",
                lib * 1e6, raw * 1e6, lib / raw, libCpu / rawCpu);
        }

        SyscallCounter counter;
        std::string why;
        if (!counter.Open(&why)) {
            std::printf("system calls per exchange: not counted (%s)\n", why.c_str());
        } else {
            const double libCalls = SyscallsPerExchange(counter, LibraryExchange);
            const double rawCalls = SyscallsPerExchange(counter, RawExchange);
            if (libCalls < 0 || rawCalls < 0) {
                std::printf("FAIL: an exchange failed while the system calls were counted\n");
                status = 1;
            } else {
                std::printf(
                    "system calls per exchange over %d: library %.2f, raw socket %.2f "
                    "(target 18 or fewer: %s)\n",
                    kSyscallExchanges, libCalls, rawCalls, libCalls <= 18 ? "met" : "missed");
            }
        }

#ifdef HOSTLINK_BENCH_SANITIZED
        std::printf("allocations: not counted in a sanitizer build\n");
#else
        if (!CountersWork()) {
            std::printf("FAIL: the allocation counters missed a probe allocation\n");
            status = 1;
        }
        const CountReport counted = CountAllocations();
        std::printf("allocations inside hcSendRequest over %d exchanges: %llu (releases %llu)\n",
                    kCountedExchanges, static_cast<unsigned long long>(counted.allocations),
                    static_cast<unsigned long long>(counted.releases));
        std::printf("slowest counted exchange %.2f ms; %d of %d took 100 ms or more\n",
                    counted.slowestMs, counted.slowOnes, kCountedExchanges);
        if (counted.failures != 0) {
            std::printf("FAIL: %d of %d counted exchanges failed\n", counted.failures,
                        kCountedExchanges);
            status = 1;
        }
        if (counted.allocations != 0 || counted.releases != 0) {
            std::printf("FAIL: the library used the heap\n");
            status = 1;
        }
#endif
    }

    hcPortClose();
    gHost.Stop();
    if (gHost.Failed() != 0) {
        std::printf("FAIL: the host saw %llu broken exchanges (served %llu)\n",
                    static_cast<unsigned long long>(gHost.Failed()),
                    static_cast<unsigned long long>(gHost.Served()));
        status = 1;
    }
    terminal.Remove();
    benchmark::Shutdown();
    return status;
}
