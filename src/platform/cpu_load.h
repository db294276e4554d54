// The total processor load, sampled from /proc/stat like a performance-data counter:
// a query is opened, collected now and then, and each collection after the first
// yields the load in percent over the time since the previous one.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kq::plat {

constexpr uint32_t kCounterStatusValid = 0;
constexpr uint32_t kCounterStatusInvalid = 0xC0000BBAu;  // no rate yet: only one sample

class CpuLoadQuery {
 public:
  using Source = std::function<std::optional<std::string>()>;
  // Reads the given source, or /proc/stat (or what a test set in its place) without one.
  explicit CpuLoadQuery(Source source = {}) : source_(std::move(source)) {}
  ~CpuLoadQuery();
  CpuLoadQuery(const CpuLoadQuery&) = delete;
  CpuLoadQuery& operator=(const CpuLoadQuery&) = delete;
  // False when the counter source cannot be read.
  bool Open();
  // Takes a sample; false when the source fails.
  bool Collect();
  // The load of the last two samples in percent (0 to 100); status tells whether
  // there is a value. False when the query is not open.
  bool GetValue(int32_t* value, uint32_t* status) const;

 private:
  struct Sample {
    uint64_t busy = 0;
    uint64_t total = 0;
  };
  std::optional<Sample> Read() const;
  Source source_;
  mutable int fd_ = -1;  // /proc/stat, opened by the first read
  bool open_ = false;
  std::optional<Sample> prev_;
  std::optional<Sample> last_;
};

// For tests: the text read instead of /proc/stat (nullopt from the reader: a failed read).
// An empty function restores the real source.
void SetProcStatReaderForTest(std::function<std::optional<std::string>()> reader);

}  // namespace kq::plat
