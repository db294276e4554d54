// Named shared memory of the process: the first opener of a name creates a
// zero-filled block; the block goes when the last handle to it closes.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace kq::plat {

class NamedMapping {
 public:
  // Null when the memory cannot be allocated. A name that exists yields the existing
  // block, whatever size is asked for.
  static std::shared_ptr<NamedMapping> CreateOrOpen(const std::wstring& name, size_t size);
  ~NamedMapping();
  void* View() const { return data_.get(); }
  size_t Size() const { return size_; }

 private:
  NamedMapping(std::wstring name, size_t size);
  std::wstring name_;
  size_t size_;
  std::unique_ptr<unsigned char[]> data_;
};

}  // namespace kq::plat
