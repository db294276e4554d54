/* play_headless: the module's call sequence in one short program. It opens a recording,
 * plays it for a few seconds into a memory window (no display needed) with a display
 * callback, and prints what it saw.
 *
 *   play_headless RECORDING [SECONDS]     (3 seconds unless given)
 *
 * Build it against an installed module with
 *   cc play_headless.c $(pkg-config --cflags --libs kqplay) -o play_headless
 * or through find_package(kqplay) (CMakeLists.txt beside it). */
#define _POSIX_C_SOURCE 200809L
#include <dlfcn.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <kqplay.h>
#include <kqwindow.h>

enum {
  PORT = 0,                  /* any number from 0 to 4095 that is free */
  FILE_END_MESSAGE = 0x0401, /* our choice: a message number the window does not use itself */
};

/* Written by the display callback on the port's decode thread, read by main: atomics. */
static atomic_uint g_pictures, g_width, g_height, g_first_ms, g_last_ms;

/* Every decoded picture, as packed YUY2, lent for the call only. It runs on the module's
 * thread while the module holds the port's picture lock: keep it short, and never call
 * KQ_PLAY_Stop, KQ_PLAY_CloseFile or a seek from here (they refuse, returning 0). */
static void KQ_STDCALL on_display(uint32_t key, uint8_t* yuy2, uint32_t size, uint32_t width, uint32_t height,
                                  uint32_t time_stamp, uint32_t data_type, uint32_t reserved) {
  (void)key, (void)yuy2, (void)size, (void)data_type, (void)reserved;
  if (atomic_fetch_add(&g_pictures, 1) == 0) atomic_store(&g_first_ms, time_stamp);
  atomic_store(&g_last_ms, time_stamp);
  atomic_store(&g_width, width);
  atomic_store(&g_height, height);
}

static double now_seconds(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static void sleep_ms(long ms) {
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, NULL);
}

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    fprintf(stderr, "usage: %s RECORDING [SECONDS]\n", argv[0]);
    return 2;
  }
  const double seconds = argc == 3 ? atof(argv[2]) : 3.0;

  /* 1. Open the recording on a port. */
  if (!KQ_PLAY_OpenFileA(PORT, argv[1])) {
    fprintf(stderr, "%s: not a recording the module can open\n", argv[1]);
    return 1;
  }

  /* 2. The callbacks and messages wanted, before playing. A memory window keeps its
   *    pixels in memory (KQ_WINDOW_ReadPixels); a hidden one plays all the same, callbacks
   *    included, but nothing is drawn into it. */
  HWND window = KQ_WINDOW_CreateMemory(704, 576, 1);
  KQ_PLAY_SetDisplayCallBack(PORT, on_display);
  KQ_PLAY_SetFileEndMsg(PORT, window, FILE_END_MESSAGE);

  /* 3. The companion library draws the on-screen text; without it pictures still play. */
  void* companion = dlopen("libkqcompanion.so.1", RTLD_NOW | RTLD_LOCAL);
  if (companion)
    KQ_PLAY_InitDDraw(companion);
  else
    fprintf(stderr, "no companion library (%s): no on-screen text\n", dlerror());

  /* 4. Play, reading the window's messages on this thread (the thread that made it). The
   *    file-end message comes once the file is read, before its last pictures are shown:
   *    they get until no new one has come for half a second. */
  if (!KQ_PLAY_Play(PORT, window)) {
    fprintf(stderr, "the module refused to play %s\n", argv[1]);
    KQ_PLAY_CloseFile(PORT);
    KQ_WINDOW_Destroy(window);
    return 1;
  }
  const double until = now_seconds() + seconds;
  double file_end_at = 0, changed_at = now_seconds();
  unsigned seen = 0;
  while (now_seconds() < until) {
    KQ_WINDOW_MSG msg;
    while (KQ_WINDOW_PeekMessage(window, &msg, 1))
      if (msg.message == FILE_END_MESSAGE && !file_end_at) file_end_at = now_seconds();
    const unsigned pictures = atomic_load(&g_pictures);
    if (pictures != seen) {
      seen = pictures;
      changed_at = now_seconds();
    }
    if (file_end_at && now_seconds() - changed_at > 0.5) break;
    sleep_ms(10);
  }

  /* 5. Stop and close; the window and the companion library are the host's to let go. */
  KQ_PLAY_Stop(PORT);
  KQ_PLAY_CloseFile(PORT);
  KQ_WINDOW_Destroy(window);

  printf("companion library: %s\n", companion ? "loaded" : "not found");
  printf("pictures: %u of %ux%u, time stamps %u to %u ms%s\n", atomic_load(&g_pictures), atomic_load(&g_width),
         atomic_load(&g_height), atomic_load(&g_first_ms), atomic_load(&g_last_ms),
         file_end_at ? ", to the end of the file" : "");
  return atomic_load(&g_pictures) ? 0 : 1;
}
