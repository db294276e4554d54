#include "platform/cpu_load.h"

#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/lasting.h"

namespace kq::plat {

namespace {
std::mutex g_readerLock;
std::function<std::optional<std::string>()>& Reader() {
  static Lasting<std::function<std::optional<std::string>()>> r;
  return *r;
}

std::optional<std::string> ReadProcStat() {
  {
    std::lock_guard lk(g_readerLock);
    if (Reader()) return Reader()();
  }
  std::ifstream f("/proc/stat");
  if (!f) return std::nullopt;
  std::string line;
  if (!std::getline(f, line)) return std::nullopt;
  return line;
}
}  // namespace

void SetProcStatReaderForTest(std::function<std::optional<std::string>()> reader) {
  std::lock_guard lk(g_readerLock);
  Reader() = std::move(reader);
}

std::optional<CpuLoadQuery::Sample> CpuLoadQuery::Read() const {
  std::optional<std::string> text = source_ ? source_() : ReadProcStat();
  if (!text) return std::nullopt;
  std::istringstream in(*text);
  std::string label;
  in >> label;
  if (label != "cpu") return std::nullopt;
  // user nice system idle iowait irq softirq steal
  uint64_t v[8] = {};
  int n = 0;
  while (n < 8 && in >> v[n]) ++n;
  if (n < 4) return std::nullopt;
  Sample s;
  for (int i = 0; i < n; ++i) s.total += v[i];
  const uint64_t idle = v[3] + (n > 4 ? v[4] : 0);
  s.busy = s.total - idle;
  return s;
}

bool CpuLoadQuery::Open() {
  open_ = Read().has_value();
  prev_.reset();
  last_.reset();
  return open_;
}

bool CpuLoadQuery::Collect() {
  if (!open_) return false;
  std::optional<Sample> s = Read();
  if (!s) return false;
  prev_ = last_;
  last_ = s;
  return true;
}

bool CpuLoadQuery::GetValue(int32_t* value, uint32_t* status) const {
  if (!open_) return false;
  if (!prev_ || !last_ || last_->total <= prev_->total || last_->busy < prev_->busy) {
    *status = kCounterStatusInvalid;
    *value = 0;
    return true;
  }
  const uint64_t dt = last_->total - prev_->total;
  const uint64_t db = last_->busy - prev_->busy;
  uint64_t pct = (db * 100 + dt / 2) / dt;
  if (pct > 100) pct = 100;
  *value = static_cast<int32_t>(pct);
  *status = kCounterStatusValid;
  return true;
}

namespace detail {
void CpuLoadForkPrepare() { g_readerLock.lock(); }
void CpuLoadForkRelease(bool) { g_readerLock.unlock(); }
void WarmUpCpuLoad() { (void)Reader(); }
}  // namespace detail

}  // namespace kq::plat
