/*
 * Runs CpuLoadQuery on scripted processor counter lines. Open takes the first line from the source
 * and every Collect after it takes one more, so a script lists its reads in call order. GetValue
 * then reports the share of busy time between the last two collections.
 */
#include "platform/cpu_load.h"

#include <gtest/gtest.h>

#include <deque>

namespace kq::plat {
namespace {

// The source captures this object, so a fake must outlive the query that reads it.
class FakeProcStat {
 public:
  explicit FakeProcStat(std::deque<std::optional<std::string>> lines) : lines_(std::move(lines)) {}
  CpuLoadQuery::Source Source() {
    return [this]() -> std::optional<std::string> {
      if (lines_.empty()) return std::nullopt;
      auto l = lines_.front();
      // The last entry stays, so reads beyond the script repeat it and a closing nullopt keeps
      // failing.
      if (lines_.size() > 1) lines_.pop_front();
      return l;
    };
  }

 private:
  std::deque<std::optional<std::string>> lines_;
};

TEST(CpuLoad, LoadIsTheBusyShareBetweenTwoSamples) {
  struct Case {
    const char* first;
    const char* second;
    int32_t load;
  } cases[] = {
      {"cpu 100 0 100 800 0 0 0 0", "cpu 150 0 150 900 0 0 0 0", 50},   // 100 busy of 200
      {"cpu 100 0 100 800 0 0 0 0", "cpu 100 0 100 900 0 0 0 0", 0},    // idle only
      {"cpu 100 0 100 800 0 0 0 0", "cpu 200 0 100 800 0 0 0 0", 100},  // busy only
      {"cpu 10 0 0 10 10", "cpu 10 0 0 10 20", 0},                      // iowait counts as idle
      {"cpu  1 2 3 4 5 6 7 8 9 10", "cpu  2 2 3 4 5 6 7 8 9 10", 100},  // guest columns ignored
  };
  for (const Case& c : cases) {
    // The first line stands twice, once for Open and once for the first Collect; the second
    // Collect then sees the difference.
    FakeProcStat fake({c.first, c.first, c.second});
    CpuLoadQuery q(fake.Source());
    ASSERT_TRUE(q.Open());
    ASSERT_TRUE(q.Collect());
    int32_t v = -1;
    uint32_t status = 0;
    // GetValue succeeds even without a usable rate, so a caller must look at the status too.
    ASSERT_TRUE(q.GetValue(&v, &status));
    EXPECT_EQ(status, kCounterStatusInvalid) << "one sample has no rate";
    ASSERT_TRUE(q.Collect());
    ASSERT_TRUE(q.GetValue(&v, &status));
    EXPECT_EQ(status, kCounterStatusValid);
    EXPECT_EQ(v, c.load) << c.first << " -> " << c.second;
  }
}

TEST(CpuLoad, UnreadableOrMalformedSourceFails) {
  {
    FakeProcStat fake({std::nullopt});
    CpuLoadQuery q(fake.Source());
    EXPECT_FALSE(q.Open());
    EXPECT_FALSE(q.Collect());
  }
  {
    FakeProcStat fake({"intr 1 2 3"});
    CpuLoadQuery q(fake.Source());
    EXPECT_FALSE(q.Open());
  }
  {
    FakeProcStat fake({"cpu 1 2 3 4", "cpu 1 2 3 4", std::nullopt});
    CpuLoadQuery q(fake.Source());
    ASSERT_TRUE(q.Open());
    ASSERT_TRUE(q.Collect());
    EXPECT_FALSE(q.Collect()) << "a failed read fails the collection";
  }
}

TEST(CpuLoad, RealSourceReads) {
  // With no source given the query reads the running system, whose load is unpredictable, so just
  // success is checked.
  CpuLoadQuery q;
  ASSERT_TRUE(q.Open());
  EXPECT_TRUE(q.Collect());
}

}  // namespace
}  // namespace kq::plat
