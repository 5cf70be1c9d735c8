// What the benchmark programs share: interleaved repetitions by default, and
// a console reporter that keeps every repetition's times for the medians of
// the summary.
#ifndef HOSTLINK_BENCH_BENCH_SUPPORT_H
#define HOSTLINK_BENCH_BENCH_SUPPORT_H

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace hlbench {

// Whether the table is coloured, as Google Benchmark decides it for its own
// console reporter: "auto" colours a terminal only.
inline bool& ColorWanted() {
    static bool wanted = false;
    return wanted;
}

inline bool ColorFromFlag(const std::string& value) {
    if (value == "auto") {
        const char* term = std::getenv("TERM");
        return isatty(STDOUT_FILENO) != 0 && term != nullptr && std::strcmp(term, "dumb") != 0;
    }
    std::string lower;
    for (char c : value) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return !(lower.empty() || lower == "false" || lower == "no" || lower == "off" || lower == "0" ||
             lower == "f" || lower == "n");
}

// The machine's load moves every figure, so each benchmark runs in interleaved
// repetitions (five unless a program asks for more) and the summary takes
// medians. Flags given on the command line come later and win. False for a
// flag nobody knows, and for a console format other than the table, which
// the summary lines after it would break; the programs then exit with status
// 2, a usage error.
inline bool Initialize(int argc, char** argv, int rounds = 5) {
    static std::string repetitions;
    repetitions = "--benchmark_repetitions=" + std::to_string(rounds);
    static char interleaving[] = "--benchmark_enable_random_interleaving=true";
    std::vector<char*> args{argv[0], &repetitions[0], interleaving};
    std::string color = "auto";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const std::string colorFlag = "--benchmark_color=";
        const std::string formatFlag = "--benchmark_format=";
        if (arg.compare(0, colorFlag.size(), colorFlag) == 0) color = arg.substr(colorFlag.size());
        if (arg.compare(0, formatFlag.size(), formatFlag) == 0 &&
            arg.substr(formatFlag.size()) != "console") {
            std::fprintf(stderr,
                         "%s: the console shows the table and a summary; for JSON or CSV give "
                         "--benchmark_out=FILE --benchmark_out_format=json (or csv)\n",
                         argv[0]);
            return false;
        }
        args.push_back(argv[i]);
    }
    ColorWanted() = ColorFromFlag(color);
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    return !benchmark::ReportUnrecognizedArguments(count, args.data());
}

// Keeps the real and CPU time per iteration and the user counters of every
// repetition, by the name "function" or "function/arguments".
class MedianReporter : public benchmark::ConsoleReporter {
public:
    MedianReporter() : ConsoleReporter(ColorWanted() ? OO_ColorTabular : OO_Tabular) {}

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
