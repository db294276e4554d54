/*
 * Checks that wide and narrow debug texts land in one capture in the order written, and that null
 * adds nothing.
 */
#include "platform/debug_output.h"

#include <gtest/gtest.h>

namespace kq::plat {
namespace {

TEST(DebugOutput, CaptureTakesTheTextsWrittenWhileItLives) {
  DebugCapture cap;
  OutputDebugStringW(L"Demux_push return false!\n");
  OutputDebugStringA("narrow\n");
  OutputDebugStringW(nullptr);
  EXPECT_EQ(cap.Text(), L"Demux_push return false!\nnarrow\n");
  cap.Clear();
  EXPECT_EQ(cap.Text(), L"");
}

}  // namespace
}  // namespace kq::plat
