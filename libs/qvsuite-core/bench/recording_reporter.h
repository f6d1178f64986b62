// Console output of a benchmark run plus each benchmark's time per
// iteration, kept for the comparison with its reference printed at the end.
// With repetitions a benchmark's time is the median of its repetitions, so
// one repetition slowed by the machine cannot move a ratio.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace qvbench {

inline double median_of(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            if (r.error_occurred) continue;
            const std::string name = r.run_name.str();
            if (r.run_type == Run::RT_Iteration) {
                auto& v = samples_[name];
                v.push_back(r.GetAdjustedRealTime());
                times[name] = median_of(v);
            } else if (r.aggregate_name == "median" && samples_.find(name) == samples_.end()) {
                // Only the aggregates are reported: the library's median.
                times[name] = r.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // The most repetitions any benchmark had (1 without repetitions).
    std::size_t repetitions() const {
        std::size_t n = times.empty() ? 0 : 1;
        for (const auto& [name, v] : samples_) n = std::max(n, v.size());
        return n;
    }
    // Per benchmark (its name without aggregate suffix): the median time of
    // its repetitions in the benchmark's own unit.
    std::map<std::string, double> times;

private:
    std::map<std::string, std::vector<double>> samples_;
};

// The command line with interleaved repetitions added unless it asks for
// repetitions itself: each ratio then stands on medians of repetitions run
// in turn with their references. Pass the result to benchmark::Initialize.
class InterleavedArgs {
public:
    InterleavedArgs(int argc, char** argv, int repetitions = 5) {
        bool own = false;
        for (int i = 0; i < argc; ++i) {
            args_.push_back(argv[i]);
            if (i > 0 && std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0) own = true;
        }
        if (!own) {
            extra_ = {"--benchmark_repetitions=" + std::to_string(repetitions),
                      "--benchmark_enable_random_interleaving=true"};
            for (auto& e : extra_) args_.push_back(e.data());
        }
        args_.push_back(nullptr);
        argc_ = static_cast<int>(args_.size()) - 1;
    }
    InterleavedArgs(const InterleavedArgs&) = delete;
    InterleavedArgs& operator=(const InterleavedArgs&) = delete;
    int& argc() { return argc_; }
    char** argv() { return args_.data(); }

private:
    std::vector<std::string> extra_;
    std::vector<char*> args_;
    int argc_ = 0;
};

}  // namespace qvbench
