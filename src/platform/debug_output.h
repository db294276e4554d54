// The debugger-output sink: stderr by default; tests capture what the module writes.
#pragma once

#include <string>

namespace kq::plat {

void OutputDebugStringW(const wchar_t* text);
void OutputDebugStringA(const char* text);

// While an instance lives, debugger output goes to it instead of stderr.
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
