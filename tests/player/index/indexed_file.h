// A file source over a written recording whose index the real index thread has built.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "api/process.h"
#include "player/index/index_recording.h"
#include "player/input_source.h"

namespace kq::test {

class IndexedFile {
 public:
  // With `build` false the file is opened with indexing off and stays without an index.
  explicit IndexedFile(const std::vector<uint8_t>& bytes, bool build = true) : file_(bytes) {
    const uint32_t was = g_bEnableIndexThread.exchange(0);
    const int opened = input_.InputFileOpenPrefixed(file_.Path().c_str(), nullptr);
    g_bEnableIndexThread = was;
    EXPECT_EQ(opened, 1);
    if (!build) return;
    input_.Index().SetInfoCallBack(&IndexedFile::Done, reinterpret_cast<uintptr_t>(&done_), 0, nullptr, nullptr);
    input_.InputFileStartIndex();
    done_.Wait();  // the index thread always ends its scan
  }
  CInputFile& Input() { return input_; }
  const CInputFile* Source() const { return &input_; }

 private:
  static void KQ_STDCALL Done(uint32_t, uintptr_t user) { reinterpret_cast<plat::Event*>(user)->Set(); }

  TempRecording file_;
  plat::Event done_{true};
  CInputFile input_;
};

}  // namespace kq::test
