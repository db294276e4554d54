#include "platform/cpu_load.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <mutex>
#include <string_view>
#include <utility>

#include "platform/lasting.h"

namespace kq::plat {

namespace {
std::mutex g_readerLock;
std::function<std::optional<std::string>()>& Reader() {
  static Lasting<std::function<std::optional<std::string>()>> r;
  return *r;
}

// The test's text in place of /proc/stat, when a test set one.
bool TestReader(std::optional<std::string>* text) {
  std::lock_guard lk(g_readerLock);
  if (!Reader()) return false;
  *text = Reader()();
  return true;
}

// The first line of /proc/stat: "cpu" and up to eight counters (user nice system idle iowait
// irq softirq steal); fewer than four is no sample.
std::optional<std::pair<uint64_t, uint64_t>> ParseCpuLine(std::string_view text) {
  text = text.substr(0, text.find('\n'));
  auto token = [&text]() {
    const size_t start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos) return std::string_view{};
    const size_t end = text.find_first_of(" \t", start);
    const std::string_view t = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end);
    return t;
  };
  if (token() != "cpu") return std::nullopt;
  uint64_t v[8] = {};
  int n = 0;
  for (std::string_view t; n < 8 && !(t = token()).empty(); ++n) {
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v[n]);
    if (ec != std::errc{} || end != t.data() + t.size()) break;
  }
  if (n < 4) return std::nullopt;
  uint64_t total = 0;
  for (int i = 0; i < n; ++i) total += v[i];
  const uint64_t idle = v[3] + (n > 4 ? v[4] : 0);
  return std::pair{total - idle, total};
}

}  // namespace

void SetProcStatReaderForTest(std::function<std::optional<std::string>()> reader) {
  std::lock_guard lk(g_readerLock);
  Reader() = std::move(reader);
}

CpuLoadQuery::~CpuLoadQuery() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<CpuLoadQuery::Sample> CpuLoadQuery::Read() const {
  std::optional<std::pair<uint64_t, uint64_t>> counts;
  std::optional<std::string> text;
  if (source_) {
    text = source_();
    if (text) counts = ParseCpuLine(*text);
  } else if (TestReader(&text)) {
    if (text) counts = ParseCpuLine(*text);
  } else {
    // The file is kept open and read again from its start: the kernel writes it anew each
    // time, and a sample costs one call instead of an open, a read and a close.
    if (fd_ < 0) fd_ = ::open("/proc/stat", O_RDONLY | O_CLOEXEC);
    char buf[512];
    const ssize_t n = fd_ >= 0 ? ::pread(fd_, buf, sizeof buf, 0) : -1;
    if (n > 0) counts = ParseCpuLine(std::string_view(buf, static_cast<size_t>(n)));
  }
  if (!counts) return std::nullopt;
  return Sample{counts->first, counts->second};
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
  // An unchanged total would divide by zero, and a falling counter would wrap the unsigned
  // differences.
  if (!prev_ || !last_ || last_->total <= prev_->total || last_->busy < prev_->busy) {
    *status = kCounterStatusInvalid;
    *value = 0;
    return true;
  }
  const uint64_t dt = last_->total - prev_->total;
  const uint64_t db = last_->busy - prev_->busy;
  // Adding dt / 2 rounds to nearest: 2 busy of 3 ticks gives (200 + 1) / 3 = 67.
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
