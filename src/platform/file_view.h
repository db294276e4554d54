// Reading recordings. A view is a copy of a range of the file read into a buffer the view
// owns, not a memory mapping: a recording that shrinks or vanishes while it is open then
// only makes a read fail, where touching a mapping past the file's new end would kill the
// process with SIGBUS.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kq::plat {

// A wide path (UTF-32 here) as the UTF-8 the file system takes; empty for a null path.
std::string PathFromWide(const wchar_t* path);

class RecordingFile {
 public:
  RecordingFile() = default;
  ~RecordingFile();
  RecordingFile(const RecordingFile&) = delete;
  RecordingFile& operator=(const RecordingFile&) = delete;

  // Opens a regular file for reading, shared with writers. Directories, FIFOs and devices are
  // refused without blocking. The size is taken once, here.
  bool Open(const std::string& path);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  uint64_t Size() const { return size_; }
  // Reads exactly `length` bytes at `offset`; false when the file no longer holds them.
  bool ReadAt(uint64_t offset, void* out, size_t length) const;

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
};

class FileView {
 public:
  // Fills the view with `length` bytes of the file from `offset`; false (and an empty view)
  // when they cannot be read. The buffer is kept for the next Map.
  bool Map(const RecordingFile& file, uint64_t offset, size_t length);
  void Unmap() { size_ = 0; }
  const uint8_t* Data() const { return buffer_.get(); }
  size_t Size() const { return size_; }

 private:
  std::unique_ptr<uint8_t[]> buffer_;
  size_t capacity_ = 0;
  size_t size_ = 0;
};

}  // namespace kq::plat
