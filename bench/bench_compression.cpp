// Body compression throughput, in uncompressed bytes per second, beside a plain
// byte-table pass over the same buffers as the floor to compare with. Three
// bodies: an empty DB request (690 bytes), one with 72 list entries (10,914
// bytes) and random bytes that do not shrink and are stored (33,787 bytes).
// The summary gives, per body, compress and expand as a share of the table
// pass (medians of interleaved repetitions); the aim is 0.5 or more for the
// 10,914-byte body.
//
//   build/default/bench/bench_compression [benchmark flags]
#include "payload/body_compression.h"

#include <benchmark/benchmark.h>

#include "bench/bench_support.h"

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kContentArea = 33792;

void AddField(Bytes& body, const uint8_t* data, uint32_t length) {
    for (int i = 0; i < 4; ++i) body.push_back(static_cast<uint8_t>(length >> (8 * i)));
    body.insert(body.end(), data, data + length);
}

void AddZeros(Bytes& body, uint32_t length) {
    const Bytes zeros(length, 0);
    AddField(body, zeros.data(), length);
}

void AddText(Bytes& body, const char* text, uint32_t width) {
    Bytes field(width, 0);
    for (uint32_t i = 0; text[i] != 0 && i < width; ++i) field[i] = static_cast<uint8_t>(text[i]);
    AddField(body, field.data(), width);
}

// A DB request body: two texts, a byte, two counts, `countA + countB` list
// entries (text, word value, byte value), the download tag, three trailers.
Bytes DbRequestBody(uint8_t countA, uint8_t countB) {
    Bytes body;
    AddZeros(body, 127);
    AddZeros(body, 127);
    AddZeros(body, 1);
    AddField(body, &countA, 1);
    AddField(body, &countB, 1);
    for (uint32_t i = 0; i < uint32_t(countA) + countB; ++i) {
        char text[64];
        std::snprintf(text, sizeof text, "ITEM-%04u Widget %u pcs", 42 + i * 7, 3 + i % 40);
        AddText(body, text, 127);
        const uint8_t word[2] = {static_cast<uint8_t>(i * 13), static_cast<uint8_t>(i >> 8)};
        AddField(body, word, 2);
        const uint8_t value = static_cast<uint8_t>(i % 10);
        AddField(body, &value, 1);
    }
    AddZeros(body, 16);
    for (int i = 0; i < 3; ++i) AddZeros(body, 127);
    return body;
}

Bytes RandomBody(size_t n) {
    std::mt19937 rng(12345);
    Bytes body(n);
    for (auto& b : body) b = static_cast<uint8_t>(rng());
    return body;
}

const Bytes& Body(int64_t which) {
    static const Bytes empty = DbRequestBody(0, 0);
    static const Bytes list = DbRequestBody(36, 36);
    static const Bytes random = RandomBody(33787);
    return which == 0 ? empty : which == 1 ? list : random;
}

const char* BodyName(int64_t which) {
    return which == 0 ? "empty_db_690" : which == 1 ? "list_db_10914" : "random_33787";
}

void BM_Compress(benchmark::State& state) {
    const Bytes& body = Body(state.range(0));
    Bytes out(kContentArea);
    int32_t length = 0;
    for (auto _ : state) {
        length = hl::CompressBody(body.data(), uint32_t(body.size()), out.data(), kContentArea);
        if (length <= 0) {
            state.SkipWithError("compress failed");
            break;
        }
        benchmark::DoNotOptimize(length);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(body.size()));
    state.SetLabel(BodyName(state.range(0)));
    state.counters["n"] = double(body.size());
    state.counters["compressed"] = double(length);
}

void BM_Expand(benchmark::State& state) {
    const Bytes& body = Body(state.range(0));
    Bytes form(kContentArea);
    const int32_t length =
        hl::CompressBody(body.data(), uint32_t(body.size()), form.data(), kContentArea);
    form.resize(size_t(length));
    Bytes out(kContentArea);
    for (auto _ : state) {
        const int32_t n =
            hl::ExpandBody(form.data(), uint32_t(form.size()), out.data(), kContentArea);
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    if (Bytes(out.begin(), out.begin() + long(body.size())) != body)
        state.SkipWithError("mismatch");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(body.size()));
    state.SetLabel(BodyName(state.range(0)));
}

// The floor: one table lookup per byte and nothing else.
void BM_TablePass(benchmark::State& state) {
    const Bytes& body = Body(state.range(0));
    Bytes out(body.size());
    for (auto _ : state) {
        const uint8_t* in = body.data();
        uint8_t* o = out.data();
        for (size_t i = 0, n = body.size(); i < n; ++i) o[i] = hl::RankTable[in[i]];
        benchmark::DoNotOptimize(o);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(body.size()));
    state.SetLabel(BodyName(state.range(0)));
}

BENCHMARK(BM_Compress)->DenseRange(0, 2);
BENCHMARK(BM_Expand)->DenseRange(0, 2);
BENCHMARK(BM_TablePass)->DenseRange(0, 2);

}  // namespace

int main(int argc, char** argv) {
    if (!hlbench::Initialize(argc, argv)) return 2;

    hlbench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("share of the table pass (1.00 = as fast as one table lookup per byte):\n");
    for (int64_t which = 0; which <= 2; ++which) {
        const std::string arg = std::to_string(which);
        const double table = reporter.RealSeconds("BM_TablePass/" + arg);
        const double compress = reporter.RealSeconds("BM_Compress/" + arg);
        const double expand = reporter.RealSeconds("BM_Expand/" + arg);
        if (table <= 0 || compress <= 0 || expand <= 0) continue;
        std::printf("  %-14s compress %.3f, expand %.3f (table pass %.0f MB/s)", BodyName(which),
                    table / compress, table / expand, double(Body(which).size()) / table / 1e6);
        if (which == 1) {
            const bool met = table / compress >= 0.5 && table / expand >= 0.5;
            std::printf(" target 0.50 each: %s", met ? "met" : "missed");
        }
        std::printf("\n");
    }
    benchmark::Shutdown();
    return 0;
}
