#pragma once
// Side-by-side timing for the benchmarks that claim a ratio: every side does the same work on
// the same input, and the sides take turns in one run, pass by pass, in an order that rotates
// round by round, so that a change in the machine's speed (other programs building, the clock
// stepping) falls on all of them alike. The ratios printed are those of the totals.
//
//   KQ_BENCH_SECONDS  least time each side runs (default 2)
//   KQ_BENCH_THREADS  slice threads of each decoder (see Prologue)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/process_settings.h"
#include "player/companion.h"

namespace kq::bench {

// What the benchmarks that run the module's decoders do first: the processor count the
// decoders take their slice threads from, KQ_BENCH_THREADS or `defaultThreads`, so that
// ours and libavcodec alone run alike; and the companion library's conversions from the
// module's own fallback, as no host hands one in here.
inline void Prologue(uint32_t defaultThreads) {
  const char* threads = std::getenv("KQ_BENCH_THREADS");
  g_dwProcessorCount = threads && std::atoi(threads) > 0 ? static_cast<uint32_t>(std::atoi(threads)) : defaultThreads;
  LoadCompanionFunctions(nullptr);
}

struct Side {
  std::string name;
  std::function<void()> once;    // one unit of the work: a frame, a picture, a whole stream
  double items = 1;              // what one unit counts, in the comparison's unit
  std::function<void()> before;  // untimed, before each unit (may be empty)
  // Filled by the run.
  double seconds = 0, done = 0;
  double Rate() const { return seconds > 0 ? done / seconds : 0; }
};

struct Ratio {
  size_t ours, ref;  // indices of the sides
};

inline double LeastSeconds(double fallback = 2.0) {
  const char* s = std::getenv("KQ_BENCH_SECONDS");
  return s && std::atof(s) > 0 ? std::atof(s) : fallback;
}

// Runs the sides in turns until each has run `least` seconds (and at least three rounds),
// each pass about `pass` seconds long, then prints each side's rate in `unit` per second and
// the ratios asked for. Returns the sides' rates, in their order.
inline std::vector<double> RunInterleaved(const std::string& title, const char* unit, std::vector<Side>& sides,
                                          const std::vector<Ratio>& ratios, double least = LeastSeconds(),
                                          double pass = 0.02) {
  using Clock = std::chrono::steady_clock;
  auto timed = [](Side& s, long reps) {
    if (s.before) {
      double t = 0;
      for (long i = 0; i < reps; ++i) {
        s.before();
        const auto t0 = Clock::now();
        s.once();
        t += std::chrono::duration<double>(Clock::now() - t0).count();
      }
      return t;
    }
    const auto t0 = Clock::now();
    for (long i = 0; i < reps; ++i) s.once();
    return std::chrono::duration<double>(Clock::now() - t0).count();
  };
  // Each side's repetitions per pass, from one untimed warm-up pass that also fills caches.
  std::vector<long> reps(sides.size(), 1);
  for (size_t i = 0; i < sides.size(); ++i) {
    long n = 1;
    double t = timed(sides[i], n);
    while (t < pass / 8 && n < (1L << 30)) t = timed(sides[i], n *= 4);
    reps[i] = t > 0 ? std::max(1L, static_cast<long>(static_cast<double>(n) * pass / t)) : n;
  }
  size_t rounds = 0;
  auto shortest = [&] {
    double m = sides.empty() ? 0 : sides[0].seconds;
    for (const Side& s : sides) m = std::min(m, s.seconds);
    return m;
  };
  while (rounds < 3 || shortest() < least) {
    for (size_t k = 0; k < sides.size(); ++k) {
      const size_t i = (rounds + k) % sides.size();
      sides[i].seconds += timed(sides[i], reps[i]);
      sides[i].done += sides[i].items * static_cast<double>(reps[i]);
    }
    ++rounds;
  }
  std::printf("%s (%zu rounds, sides interleaved):\n", title.c_str(), rounds);
  std::vector<double> rates;
  for (const Side& s : sides) {
    rates.push_back(s.Rate());
    std::printf("  %-34s %12.4g %s/s\n", s.name.c_str(), s.Rate(), unit);
  }
  for (const Ratio& r : ratios)
    if (sides[r.ref].Rate() > 0)
      std::printf("ratio %s: %s is %.3fx %s\n", title.c_str(), sides[r.ours].name.c_str(),
                  sides[r.ours].Rate() / sides[r.ref].Rate(), sides[r.ref].name.c_str());
  std::fflush(stdout);
  return rates;
}

}  // namespace kq::bench
