// A private X server (Xvfb) for the tests and benchmarks that need real X windows, and
// screenshots of it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kq::test {

// An Xvfb of this test or benchmark alone: -displayfd lets the server pick a free display
// number, so parallel runs never collide.
class Xvfb {
 public:
  explicit Xvfb(const std::string& size = "320x240x24") {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const int null = open("/dev/null", O_WRONLY);
      if (null >= 0) dup2(null, 2);  // its notes on the displays it tried before a free one
      const std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", size.c_str(), "-nolisten", "tcp", "-noreset",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    if (pid_ < 0) {
      close(fds[0]);
      return;
    }
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c;
    // The server writes its number once it accepts connections.
    while (poll(&p, 1, 60000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~Xvfb() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& Display() const { return display_; }
  pid_t Pid() const { return pid_; }

  // The root window's pixel values (0x00RRGGBB), read from an xwd dump.
  bool Screenshot(std::vector<uint32_t>* pixels, int* width, int* height) const {
    const std::string cmd = "xwd -root -silent -display " + display_;
    FILE* f = popen(cmd.c_str(), "r");
    if (!f) return false;
    std::vector<uint8_t> data;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
    if (pclose(f) != 0 || data.size() < 100) return false;
    auto word = [&](size_t i) {
      return uint32_t{data[i * 4]} << 24 | uint32_t{data[i * 4 + 1]} << 16 | uint32_t{data[i * 4 + 2]} << 8 |
             data[i * 4 + 3];
    };
    const uint32_t headerSize = word(0), w = word(4), h = word(5), byteOrder = word(7), bpp = word(11),
                   bytesPerLine = word(12), colours = word(19);
    const size_t offset = size_t{headerSize} + size_t{colours} * 12;
    if (bpp != 32 || offset + size_t{bytesPerLine} * h > data.size()) return false;
    pixels->resize(size_t{w} * h);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        const uint8_t* p = &data[offset + size_t{y} * bytesPerLine + x * 4];
        (*pixels)[size_t{y} * w + x] =
            byteOrder == 0 ? uint32_t{p[0]} | p[1] << 8 | p[2] << 16 : uint32_t{p[3]} | p[2] << 8 | p[1] << 16;
      }
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
    return true;
  }

  uint32_t ScreenPixel(int x, int y) const {
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    if (!Screenshot(&px, &w, &h) || x >= w || y >= h) return 0xFFFFFFFFu;
    return px[size_t(y) * w + x];
  }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace kq::test
