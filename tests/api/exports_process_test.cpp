/*
 * Calls exports that need no open port and checks what they answer and leave in process-wide
 * state. The index thread switch is a global that later tests share, so it is put back to 1 after
 * use. The companion pointers are read back through Companion() after the export has run.
 */
#include <gtest/gtest.h>

#include "api/process.h"
#include "kqplay.h"
#include "player/companion.h"

namespace kq {
namespace {

TEST(ProcessExports, EnableIndexThreadStoresAndReturnsTheValue) {
  EXPECT_EQ(KQ_PLAY_EnableIndexThread(0), 0u);
  EXPECT_EQ(g_bEnableIndexThread.load(), 0u);
  // Any value is kept as given, so 7 comes back as 7 and is not reduced to 1.
  EXPECT_EQ(KQ_PLAY_EnableIndexThread(7), 7u);
  EXPECT_EQ(g_bEnableIndexThread.load(), 7u);
  KQ_PLAY_EnableIndexThread(1);
}

TEST(ProcessExports, RealeseDDrawAnswersOneAndReleaseDDrawNothing) {
  EXPECT_EQ(KQ_PLAY_RealeseDDraw(), 1);
  KQ_PLAY_ReleaseDDraw(0);
}

TEST(ProcessExports, InitDDrawWithoutTheNamesLeavesEveryPointerNull) {
  // A null module still answers 1, so the return value does not tell whether companion functions
  // were found; only the pointers do.
  EXPECT_EQ(KQ_PLAY_InitDDraw(nullptr), 1);
  CompanionFunctions& f = Companion();
  EXPECT_EQ(f.pfnYv12ToYuyv.load(), nullptr);
  EXPECT_EQ(f.pfnShowOsdIpc32.load(), nullptr);
}

TEST(ProcessExports, NamesThatDoNothingAnswerZero) {
  EXPECT_EQ(KQ_PLAY_StopUnionFiles(), 0);
  EXPECT_EQ(KQ_PLAY_WaveOpen(), 0);
  EXPECT_EQ(KQ_PLAY_GetSchedule(), 0.0);
  EXPECT_EQ(KQ_PLAY_GetLastError(1), 0);
  EXPECT_EQ(KQ_PLAY_GetSdkVersion(1), 0);
  EXPECT_EQ(KQ_PLAY_GetStreamType(1), 0);
  EXPECT_EQ(KQ_PLAY_DecInit(1, 2), 0);
  EXPECT_EQ(KQ_PLAY_PlayEx(1, 2), 0);
  EXPECT_EQ(KQ_PLAY_UnionFiles(1, 2, 3), 0);
  EXPECT_EQ(KQ_PLAY_GetFrameInfo(1, 2, 3, 4), 0);
  EXPECT_EQ(KQ_PLAY_DecFrame(1, 2, 3, 4, 5), 0);
  EXPECT_EQ(KQ_PLAY_AddWindow(1, 2, 3, 4, 5, 6), 0);
  KQ_PLAY_SetWindowClip(1, 2, 3, 4, 5, 6);
  KQ_PLAY_WaveSetVolume(1, 2);
}

}  // namespace
}  // namespace kq
