#include "platform/debug_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <mutex>

#include "platform/lasting.h"

namespace kq::plat {

namespace {
struct Sink {
  std::mutex m;
  int captures = 0;
  std::wstring captured;
};
Sink& TheSink() {
  static Lasting<Sink> s;
  return *s;
}

std::string ToUtf8(const std::wstring& w) {
  std::string out;
  for (wchar_t wc : w) {
    auto c = static_cast<uint32_t>(wc);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      // U+20AC takes this branch and gives E2 82 AC.
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | ((c >> 18) & 0x07));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Read at each text, so a host may switch it on or off while it runs; the texts are rare.
bool Wanted() {
  const char* v = std::getenv("KQPLAY_DEBUG");
  return v && *v && std::strcmp(v, "0") != 0;
}

// One write per line, so the lines of several threads (and the host's own output) never
// run into each other; a text that does not end its line gets the line feed here.
void WriteLine(std::string line) {
  if (line.empty() || line.back() != '\n') line += '\n';
  for (size_t done = 0; done < line.size();) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a closed or full standard error loses the line, nothing more
    done += static_cast<size_t>(n);
  }
}

void Write(std::wstring text) {
  Sink& s = TheSink();
  std::lock_guard lk(s.m);
  if (s.captures > 0) {
    s.captured += text;
    return;
  }
  if (text.empty() || !Wanted()) return;
  const std::string u = ToUtf8(text);
  for (size_t from = 0; from < u.size();) {
    const size_t end = u.find('\n', from);
    const size_t next = end == std::string::npos ? u.size() : end + 1;
    WriteLine(u.substr(from, next - from));
    from = next;
  }
}
}  // namespace

void OutputDebugStringW(const wchar_t* text) {
  if (text) Write(text);
}

void OutputDebugStringA(const char* text) {
  if (!text) return;
  std::wstring w;
  // Going through unsigned char stops sign extension: byte 0xE9 becomes U+00E9, not a huge value.
  for (const char* p = text; *p; ++p) w += static_cast<wchar_t>(static_cast<unsigned char>(*p));
  Write(std::move(w));
}

DebugCapture::DebugCapture() {
  std::lock_guard lk(TheSink().m);
  ++TheSink().captures;
}

DebugCapture::~DebugCapture() {
  std::lock_guard lk(TheSink().m);
  // An inner capture that ends leaves the text to the outer one.
  if (--TheSink().captures == 0) TheSink().captured.clear();
}

std::wstring DebugCapture::Text() const {
  std::lock_guard lk(TheSink().m);
  return TheSink().captured;
}

void DebugCapture::Clear() {
  std::lock_guard lk(TheSink().m);
  TheSink().captured.clear();
}

namespace detail {
void DebugOutputForkPrepare() { TheSink().m.lock(); }
void DebugOutputForkRelease(bool) { TheSink().m.unlock(); }
void WarmUpDebugOutput() { (void)TheSink(); }
}  // namespace detail

}  // namespace kq::plat
