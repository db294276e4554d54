// The debugger-output sink. A library loaded into someone else's program keeps quiet: the
// texts go nowhere unless the host asks for them with KQPLAY_DEBUG=1 in the environment
// (the counterpart of a debugger attached), and then to standard error, one line each.
// Tests capture what the module writes.
#pragma once

#include <string>

namespace kq::plat {

void OutputDebugStringW(const wchar_t* text);
void OutputDebugStringA(const char* text);

// While an instance lives, debugger output goes to it, exactly as written, instead of
// standard error.
class DebugCapture {
 public:
  DebugCapture();
  ~DebugCapture();
  DebugCapture(const DebugCapture&) = delete;
  DebugCapture& operator=(const DebugCapture&) = delete;
  std::wstring Text() const;
  void Clear();
};

}  // namespace kq::plat
