/*
 * Turns a path that would not open into one phrase for the user, by looking at the file itself
 * rather than at the module's result. The checks go from the path to the file type to the first
 * bytes, and the first that matches gives the answer.
 */
#include "host/open_failure.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "demux/stream_type.h"

namespace kqhost {

std::string WhyNotOpened(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    switch (errno) {
      case ENOENT:
        return "no such file";
      case ENOTDIR:
        return "a part of the path is not a directory";
      case EACCES:
        return "permission denied on a directory of the path";
      default:
        return std::strerror(errno);
    }
  }
  if (S_ISDIR(st.st_mode)) return "it is a directory, not a recording";
  if (S_ISFIFO(st.st_mode)) return "it is a named pipe, not a recording file (--stream plays what comes through it)";
  if (S_ISSOCK(st.st_mode)) return "it is a socket, not a recording";
  // Not blocking: opening a device (or a pipe made meanwhile) must not wait for data.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == EACCES ? "permission denied: the file cannot be read" : std::strerror(errno);
  uint8_t head[16];
  const ssize_t n = read(fd, head, sizeof head);
  // close may overwrite errno, so the read's error is kept for the message below.
  const int read_errno = errno;
  close(fd);
  if (n < 0) return std::string("it cannot be read: ") + std::strerror(read_errno);
  // Tested after the read, so a device that cannot be opened or read reports that error instead.
  if (!S_ISREG(st.st_mode)) return "it is a device, not a recording file";
  if (n == 0) return "the file is empty";
  // n is 1 to 16 here: a short file hands over just the bytes it has.
  const std::string_view refused = kq::RefusedRecorderMagic(head, static_cast<uint64_t>(n));
  if (!refused.empty())
    return "a recorder format that the module refuses (it begins with \"" + std::string(refused) + "\")";
  return "not a stream the module knows (no stream header, video chunk or packet at its start)";
}

bool IsNamedPipe(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

}  // namespace kqhost
