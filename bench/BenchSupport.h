#pragma once
// Runs the registered benchmarks and prints, after the usual report, the
// ratio of each measured benchmark to its baseline from the same run.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace bench {

// CPU seconds used so far by `who` (RUSAGE_SELF: every thread of this
// process; RUSAGE_THREAD: the calling thread), or only the kernel's part.
inline double CPUSeconds(int who, bool kernelOnly = false) {
    rusage usage{};
    getrusage(who, &usage);
    const double kernel = static_cast<double>(usage.ru_stime.tv_sec) + static_cast<double>(usage.ru_stime.tv_usec) / 1e6;
    if (kernelOnly) return kernel;
    return kernel + static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) / 1e6;
}

struct Ratio {
    std::string label;
    std::string measured;  // benchmark name
    std::string baseline;  // benchmark name
};

class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(std::vector<Ratio> ratios) : ratios_(std::move(ratios)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs)
            if (run.iterations > 0) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const auto& ratio : ratios_) {
            double measured = times_[ratio.measured], baseline = times_[ratio.baseline];
            if (measured > 0 && baseline > 0)
                std::printf("ratio %s: %.2fx (%s / %s)\n", ratio.label.c_str(), measured / baseline,
                            ratio.measured.c_str(), ratio.baseline.c_str());
        }
    }

private:
    std::vector<Ratio> ratios_;
    std::map<std::string, double> times_;
};

// The body of a benchmark program's main. `defaultFlags` (benchmark
// library flags) come before the command line's, which may override them.
inline int runWithRatios(int argc, char** argv, std::vector<Ratio> ratios,
                         const std::vector<std::string>& defaultFlags = {}) {
    std::vector<std::string> words{argv[0]};
    words.insert(words.end(), defaultFlags.begin(), defaultFlags.end());
    for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
    std::vector<char*> arguments;
    for (auto& word : words) arguments.push_back(word.data());
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    RatioReporter reporter(std::move(ratios));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

} // namespace bench
