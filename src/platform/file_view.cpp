/*
 * Wide paths become UTF-8, a regular file is opened by descriptor, and ranges of it are copied
 * into a reusable buffer. Reads name their own position, so they share no file offset. ReadAt does
 * not consult the size taken at opening: the end of the file shows when pread returns 0.
 */
#include "platform/file_view.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

namespace kq::plat {

std::string PathFromWide(const wchar_t* path) {
  std::string out;
  if (!path) return out;
  for (; *path; ++path) {
    uint32_t c = static_cast<uint32_t>(*path);
    // Surrogates and values past U+10FFFF have no UTF-8 form; they are written as EF BF BD.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

RecordingFile::~RecordingFile() { Close(); }

bool RecordingFile::Open(const std::string& path) {
  // Done first, so a failed Open leaves the object closed rather than on its previous file.
  Close();
  if (path.empty()) return false;
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  size_ = static_cast<uint64_t>(st.st_size);
  return true;
}

void RecordingFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = 0;
}

bool RecordingFile::ReadAt(uint64_t offset, void* out, size_t length) const {
  if (fd_ < 0) return false;
  auto* p = static_cast<uint8_t*>(out);
  // pread may return less than asked: after 60 of 100 bytes, the next turn asks for 40 at offset +
  // 60.
  while (length > 0) {
    // off_t is signed, and a larger offset would turn negative in the cast.
    if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
    const ssize_t n = ::pread(fd_, p, length, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // error, or the file ends before the range does
    p += n;
    offset += static_cast<uint64_t>(n);
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool FileView::Map(const RecordingFile& file, uint64_t offset, size_t length) {
  // Cleared first, so that every failure below leaves an empty view.
  size_ = 0;
  if (length > capacity_) {
    buffer_.reset(new (std::nothrow) uint8_t[length]);
    // A failed allocation has already dropped the old buffer, so the capacity must fall to 0 with
    // it.
    capacity_ = buffer_ ? length : 0;
    if (!buffer_) return false;
  }
  if (length > 0 && !file.ReadAt(offset, buffer_.get(), length)) return false;
  size_ = length;
  return true;
}

}  // namespace kq::plat
