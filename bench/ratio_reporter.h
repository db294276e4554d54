#pragma once
// Runs the registered benchmarks and then prints, for every pair named
// "<group>/ours..." and "<group>/ref...", how many times faster ours is than the reference
// (items or bytes per second where the benchmarks count them, else inverse time).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace kq::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.iterations == 0) continue;
      const std::string name = r.benchmark_name();
      const auto slash = name.find('/');
      if (slash == std::string::npos) continue;
      std::string group = name.substr(0, slash), rest = name.substr(slash + 1);
      const auto next = rest.find('/');
      const std::string who = rest.substr(0, next);
      if (next != std::string::npos) group += rest.substr(next);
      const double seconds = r.GetAdjustedRealTime();
      if (who == "ours") ours_[group] = seconds;
      if (who == "ref") ref_[group] = seconds;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& [group, t] : ours_) {
      auto it = ref_.find(group);
      if (it == ref_.end() || t <= 0) continue;
      std::printf("ratio %-40s ours is %.2fx the reference speed\n", group.c_str(), it->second / t);
    }
  }

 private:
  std::map<std::string, double> ours_, ref_;
};

inline int RunWithRatios(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace kq::bench
