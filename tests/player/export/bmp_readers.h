// Files named after the running test and the independent readers of images: a Python
// reader of our own (bmp_check.py, which BMP_CHECK names) and ImageMagick.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace kq::testing {

// A path under /tmp named after the running test; the file is removed with the object.
class TempPath {
 public:
  explicit TempPath(const std::string& tag) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info ? info->name() : "test") + "_" + tag;
    for (char& c : name)
      if (c == '/' || c == ' ') c = '_';
    path_ = "/tmp/kq_export_" + name + "_" + std::to_string(getpid());
  }
  ~TempPath() { std::remove(path_.c_str()); }
  TempPath(const TempPath&) = delete;
  TempPath& operator=(const TempPath&) = delete;
  const std::string& Path() const { return path_; }
  std::wstring Wide() const { return std::wstring(path_.begin(), path_.end()); }

 private:
  std::string path_;
};

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

inline std::string Run(const std::string& command) {
  std::string out;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return "cannot run " + command;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The Python reader's verdict on an image (tests/player/export/bmp_check.py says what each mode
// compares): "ok BITS WIDTH HEIGHT", or what differs.
inline std::string CheckBmp(const std::string& image, const std::string& mode, const std::vector<uint8_t>& source,
                            uint32_t width, uint32_t height) {
  TempPath src("source_" + std::to_string(std::hash<std::string>{}(image)));
  WriteBytes(src.Path(), source);
  return Run("python3 '" BMP_CHECK "' '" + image + "' " + mode + " '" + src.Path() + "' " + std::to_string(width) +
             " " + std::to_string(height));
}

// What ImageMagick reads from an image: "BMP3 WIDTH HEIGHT" (BMP3: the 40-byte header).
inline std::string Identify(const std::string& image) { return Run("identify -format '%m %w %h' '" + image + "'"); }

}  // namespace kq::testing
