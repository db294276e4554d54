/*
 * Weak references in one locked table map names to blocks, so openers share a block that only
 * their handles keep alive.
 */
#include "platform/named_mapping.h"

#include <map>
#include <mutex>
#include <new>

#include "platform/lasting.h"

namespace kq::plat {

namespace {
struct Names {
  std::mutex m;
  std::map<std::wstring, std::weak_ptr<NamedMapping>> live;
};
Names& TheNames() {
  static Lasting<Names> n;
  return *n;
}
}  // namespace

// A size of 0 still allocates one byte, while Size() reports 0.
NamedMapping::NamedMapping(std::wstring name, size_t size)
    : name_(std::move(name)), size_(size), data_(new (std::nothrow) unsigned char[size == 0 ? 1 : size]()) {}

NamedMapping::~NamedMapping() {
  Names& n = TheNames();
  std::lock_guard lk(n.m);
  auto it = n.live.find(name_);
  // Another opener may have put a new block under this name before the lock was taken; that entry
  // has not expired and stays.
  if (it != n.live.end() && it->second.expired()) n.live.erase(it);
}

std::shared_ptr<NamedMapping> NamedMapping::CreateOrOpen(const std::wstring& name, size_t size) {
  Names& n = TheNames();
  std::lock_guard lk(n.m);
  auto it = n.live.find(name);
  if (it != n.live.end()) {
    // Null once the last handle is gone, even if its destructor has not erased the entry yet.
    if (auto existing = it->second.lock()) return existing;
  }
  std::shared_ptr<NamedMapping> fresh(new (std::nothrow) NamedMapping(name, size));
  if (!fresh || !fresh->data_) return nullptr;
  n.live[name] = fresh;
  return fresh;
}

namespace detail {
void NamedMappingForkPrepare() { TheNames().m.lock(); }
void NamedMappingForkRelease(bool) { TheNames().m.unlock(); }
void WarmUpNamedMapping() { (void)TheNames(); }
}  // namespace detail

}  // namespace kq::plat
