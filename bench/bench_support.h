// What the benchmark programs share: interleaved repetitions by default, and
// a console reporter that keeps every repetition's times for the medians of
// the summary.
#ifndef HOSTLINK_BENCH_BENCH_SUPPORT_H
#define HOSTLINK_BENCH_BENCH_SUPPORT_H

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace hlbench {

// The machine's load moves every figure, so each benchmark runs in interleaved
// repetitions (five unless a program asks for more) and the summary takes
// medians. Flags given on the command line come later and win. False for a
// flag nobody knows; the programs then exit with status 2, a usage error.
inline bool Initialize(int argc, char** argv, int rounds = 5) {
    static std::string repetitions;
    repetitions = "--benchmark_repetitions=" + std::to_string(rounds);
    static char interleaving[] = "--benchmark_enable_random_interleaving=true";
    std::vector<char*> args{argv[0], &repetitions[0], interleaving};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    return !benchmark::ReportUnrecognizedArguments(count, args.data());
}

// Keeps the real and CPU time per iteration and the user counters of every
// repetition, by the name "function" or "function/arguments".
class MedianReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0)
                continue;
            std::string name = run.run_name.function_name;
            if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
            const double n = static_cast<double>(run.iterations);
            real_[name].push_back(run.real_accumulated_time / n);
            cpu_[name].push_back(run.cpu_accumulated_time / n);
            for (const auto& counter : run.counters) {
                counters_[name + ":" + counter.first].push_back(counter.second.value);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Seconds per iteration, median over the repetitions; 0 when the
    // benchmark did not run.
    double RealSeconds(const std::string& name) const { return Median(real_, name); }
    double CpuSeconds(const std::string& name) const { return Median(cpu_, name); }
    // A user counter of the benchmark, median over the repetitions.
    double Counter(const std::string& name, const std::string& counter) const {
        return Median(counters_, name + ":" + counter);
    }

private:
    using Samples = std::map<std::string, std::vector<double>>;

    static double Median(const Samples& samples, const std::string& name) {
        auto it = samples.find(name);
        if (it == samples.end() || it->second.empty()) return 0;
        std::vector<double> v = it->second;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }

    Samples real_;
    Samples cpu_;
    Samples counters_;
};

}  // namespace hlbench

#endif  // HOSTLINK_BENCH_BENCH_SUPPORT_H
