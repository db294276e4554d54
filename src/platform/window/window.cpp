/*
 * Keeps the process-wide tables of windows, thread hooks and monitors, and carries messages
 * between them. A handle is looked up under the window table's lock, which is dropped before the
 * window's own mutex is taken; the shared reference keeps the window alive meanwhile. A new window
 * gets its backend and pixel store first and enters the table last, so other threads meet it only
 * when complete. Posted messages wait in the creating thread's queue until PeekWindowMessage takes
 * them and shows them to the hooks, while SendMessage calls hooks and procedure directly. Hooks,
 * window procedures and monitor callbacks run without the locks of this file, so they may call
 * back into it.
 */
#include "platform/window/window.h"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <unordered_map>

#include "platform/lasting.h"
#include "platform/window/window_impl.h"

namespace kq::plat {

namespace detail {

namespace {

// Sides beyond this are refused: it keeps every backing store's byte count far inside
// 64-bit arithmetic and inside what an X image can describe.
constexpr int32_t kMaxSide = 16384;

// Negative sides become 0 and 20000 becomes 16384. The largest store is thus 16384 * 16384 * 4
// bytes, 1 GiB.
int32_t ClampSide(int32_t v) { return std::clamp(v, 0, kMaxSide); }

// The mutex guards the map and the counter only; a window's changing state is under that window's
// own mutex.
struct Registry {
  std::mutex mu;
  uintptr_t next = 0x10000;  // handles are never reused, so a stale one stays invalid
  std::unordered_map<HWND, std::shared_ptr<WindowObject>> windows;
};
Registry& Windows() {
  static Lasting<Registry> r;
  return *r;
}

// The counters are guarded by HookTable::mu. Records are shared, so one taken out of the table
// lives on until the last call and the last waiter let go of it.
struct HookRecord {
  int kind;
  HOOKPROC proc;
  uint32_t thread;
  int active = 0;  // calls in progress
  bool removed = false;
};
struct HookTable {
  std::mutex mu;
  std::condition_variable idle;
  uintptr_t next = 1;
  std::vector<std::pair<HHOOK, std::shared_ptr<HookRecord>>> hooks;  // newest last
};
HookTable& Hooks() {
  static Lasting<HookTable> t;
  return *t;
}
// How many hook procedures are nested on this thread; UnhookWindowsHookEx uses it to tell whether
// it is called from inside a hook.
thread_local int t_hookDepth = 0;

struct Desktop {
  std::mutex mu;
  std::vector<RECT> monitors{RECT{0, 0, 1920, 1080}};
  bool enumerationFails = false;
};

Desktop& Monitors() {
  static Lasting<Desktop> d;
  return *d;
}

// Runs the thread's hooks of one kind, newest first.
}  // namespace
// Collects the matching hooks under the table's lock, then calls them without it, so a procedure
// may install or remove hooks. Their results are ignored.
void CallHooks(uint32_t thread, int kind, uintptr_t wParam, intptr_t lParam) {
  HookTable& t = Hooks();
  std::vector<std::shared_ptr<HookRecord>> chain;
  {
    std::lock_guard lk(t.mu);
    for (auto it = t.hooks.rbegin(); it != t.hooks.rend(); ++it)
      if (it->second->kind == kind && it->second->thread == thread && !it->second->removed) {
        // Counted before the lock is dropped, so an unhook on another thread also waits for calls
        // that are lined up but have not begun.
        ++it->second->active;
        chain.push_back(it->second);
      }
  }
  for (auto& h : chain) {
    ++t_hookDepth;
    h->proc(kHcAction, wParam, lParam);
    --t_hookDepth;
    std::lock_guard lk(t.mu);
    if (--h->active == 0) t.idle.notify_all();
  }
}

// The caller holds the window's mutex, or is still the only one to know the window. Pointers to
// the old pixels are invalid afterwards. Without a backend, with an empty side, or when the
// backend gives no memory, the pixels live in heap_, cleared to 0.
void WindowObject::ResizeStoreLocked(int32_t w, int32_t h) {
  width = ClampSide(w);
  height = ClampSide(h);
  pixels_ = backend && width > 0 && height > 0 ? backend->Allocate(width, height) : nullptr;
  if (pixels_) {
    heap_ = {};
  } else {
    heap_.assign(PixelCount(), 0);
    pixels_ = heap_.data();
  }
}

// The returned reference keeps the window usable even if another thread destroys its handle in the
// meantime.
std::shared_ptr<WindowObject> FindWindow(HWND hwnd) {
  if (!hwnd) return nullptr;
  Registry& r = Windows();
  std::lock_guard lk(r.mu);
  auto it = r.windows.find(hwnd);
  return it == r.windows.end() ? nullptr : it->second;
}

HWND AddWindow(std::shared_ptr<WindowObject> w) {
  Registry& r = Windows();
  std::lock_guard lk(r.mu);
  // The handle is a counter, not an address: the first window gets 0x10000, the next 0x10010.
  w->handle = reinterpret_cast<HWND>(r.next);
  r.next += 0x10;
  HWND h = w->handle;
  r.windows.emplace(h, std::move(w));
  return h;
}

void WarmUpWindows() {
  (void)Windows();
  (void)Hooks();
  (void)Monitors();
  WarmUpGdi();
}

// The window layer's tables are held only for a few steps at a time; fork takes them, so a
// child never finds one held by a thread it does not have (its display drawing would then
// wait for ever for the GDI table that the parent's display was using as the process forked).
void WindowForkPrepare() {
  // Taken in this fixed order and released in reverse. Code that holds two of these locks at once
  // has to take them in the same order, or it can deadlock with a fork.
  Windows().mu.lock();
  Hooks().mu.lock();
  Monitors().mu.lock();
  GdiForkPrepare();
}

void WindowForkRelease() {
  GdiForkRelease();
  Monitors().mu.unlock();
  Hooks().mu.unlock();
  Windows().mu.unlock();
}

}  // namespace detail

using detail::CallHooks;
using detail::FindWindow;
using detail::WindowObject;

namespace {

std::shared_ptr<WindowObject> NewWindow(int32_t width, int32_t height, bool visible) {
  auto w = std::make_shared<WindowObject>();
  w->ownerThread = CurrentThreadId();
  w->queue = CurrentThreadQueue();
  w->visible = visible;
  // No lock is needed, as nobody else knows the window yet. It has no backend at this point, so
  // the store starts on the heap.
  w->ResizeStoreLocked(width, height);
  return w;
}

}  // namespace

HWND CreateMemoryWindow(int32_t width, int32_t height, bool visible, HWND parent) {
  // The parent is checked only now and kept as a handle. If it is destroyed later, IsWindowVisible
  // finds no window for it and reports the child as not visible.
  if (parent && !IsWindow(parent)) return nullptr;
  auto w = NewWindow(width, height, visible);
  w->parent = parent;
  return detail::AddWindow(std::move(w));
}

HWND CreateX11Window(const char* display, const char* title, int32_t width, int32_t height, bool visible, HWND beside) {
  detail::X11Neighbour neighbour;
  if (beside) {
    auto b = FindWindow(beside);
    if (!b) return nullptr;
    std::lock_guard lk(b->mu);
    // A neighbour without a backend, a memory window, leaves this empty, and the new window is
    // made as if none were given.
    if (b->backend) neighbour = {b->backend->XId(), b->backend->DisplayName()};
  }
  // X11 does not accept a window with a side of 0.
  auto w = NewWindow(std::max(width, 1), std::max(height, 1), visible);
  w->backend = detail::CreateX11Backend(*w, display, title, visible, neighbour);
  if (!w->backend) return nullptr;
  w->ResizeStoreLocked(w->width, w->height);  // into memory the server shares
  return detail::AddWindow(std::move(w));
}

HWND WrapX11Window(const char* display, unsigned long xid) {
  auto w = NewWindow(0, 0, false);
  w->backend = detail::WrapX11Backend(*w, display, xid);
  if (!w->backend) return nullptr;
  // Run again now that the backend is set, with the size w holds after WrapX11Backend has had it,
  // instead of the 0 by 0 given above.
  w->ResizeStoreLocked(w->width, w->height);
  return detail::AddWindow(std::move(w));
}

bool DestroyWindow(HWND hwnd) {
  std::shared_ptr<WindowObject> w;
  {
    detail::Registry& r = detail::Windows();
    std::lock_guard lk(r.mu);
    auto it = r.windows.find(hwnd);
    if (it == r.windows.end()) return false;
    // Moved out of the map so that, if this is the last reference, the window is torn down after
    // the table's lock is released and does not hold up other lookups.
    w = std::move(it->second);
    r.windows.erase(it);
  }
  // Whoever still draws holds its own reference; the server window goes with the last.
  return true;
}

bool IsWindow(HWND hwnd) { return FindWindow(hwnd) != nullptr; }

bool IsWindowVisible(HWND hwnd) {
  // Parents are walked with a bound, so a cycle made through a stale handle cannot hang.
  for (int depth = 0; depth < 64; ++depth) {
    auto w = FindWindow(hwnd);
    if (!w) return false;
    std::lock_guard lk(w->mu);
    // One hidden or covered window anywhere up the chain is enough. Only one window is locked at a
    // time.
    if (!w->visible || w->obscured) return false;
    if (!w->parent) return true;
    hwnd = w->parent;
  }
  // Reached after 64 windows: a longer chain counts as not visible even when each window in it is
  // shown.
  return false;
}

// Returns whether the window was visible before, so false means either hidden until now or not a
// window.
bool ShowWindow(HWND hwnd, bool show) {
  auto w = FindWindow(hwnd);
  if (!w) return false;
  std::lock_guard lk(w->mu);
  const bool was = w->visible;
  w->visible = show;
  if (w->backend) w->backend->Show(show);
  // Called with w->mu held: InvalidateRect takes the window table's lock but not w->mu. For the
  // same reason, code holding the table's lock must not go on to take a window's mutex, or the two
  // orders can deadlock.
  if (show && !was) InvalidateRect(hwnd, nullptr, false);
  return was;
}

bool GetClientRect(HWND hwnd, RECT* out) {
  auto w = FindWindow(hwnd);
  if (!w || !out) return false;
  std::lock_guard lk(w->mu);
  *out = RECT{0, 0, w->width, w->height};
  return true;
}

bool SetClientSize(HWND hwnd, int32_t width, int32_t height) {
  auto w = FindWindow(hwnd);
  if (!w) return false;
  {
    std::lock_guard lk(w->mu);
    w->ResizeStoreLocked(width, height);
    if (w->backend) w->backend->Resize(w->width, w->height);
  }
  // Packs the height above the low 16 bits and the width into them: 640 by 480 gives 0x01E00280.
  // Posted after the block above has released the window's mutex.
  PostMessage(hwnd, kWmSize, 0, (static_cast<intptr_t>(height) << 16) | (width & 0xFFFF));
  InvalidateRect(hwnd, nullptr, false);
  return true;
}

bool SetWindowPos(HWND hwnd, int32_t x, int32_t y) {
  auto w = FindWindow(hwnd);
  if (!w) return false;
  std::lock_guard lk(w->mu);
  w->x = x;
  w->y = y;
  return true;
}

bool GetWindowRect(HWND hwnd, RECT* out) {
  auto w = FindWindow(hwnd);
  if (!w || !out) return false;
  std::lock_guard lk(w->mu);
  *out = RECT{w->x, w->y, w->x + w->width, w->y + w->height};
  return true;
}

bool ClientToScreen(HWND hwnd, POINT* point) {
  auto w = FindWindow(hwnd);
  if (!w || !point) return false;
  std::lock_guard lk(w->mu);
  point->x += w->x;
  point->y += w->y;
  return true;
}

uint32_t GetWindowThreadProcessId(HWND hwnd, uint32_t* processId) {
  auto w = FindWindow(hwnd);
  if (processId) *processId = w ? static_cast<uint32_t>(getpid()) : 0;
  // Read without the mutex, since NewWindow sets it before the handle is known to others.
  return w ? w->ownerThread : 0;
}

unsigned long GetX11WindowId(HWND hwnd) {
  auto w = FindWindow(hwnd);
  if (!w) return 0;
  std::lock_guard lk(w->mu);
  return w->backend ? w->backend->XId() : 0;
}

bool SetFullscreen(HWND hwnd, bool on) {
  auto w = FindWindow(hwnd);
  if (!w) return false;
  std::lock_guard lk(w->mu);
  return w->backend && w->backend->SetFullscreen(on);
}

bool PostMessage(HWND hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  auto w = FindWindow(hwnd);
  if (!w) return false;
  w->queue->Post(Msg{hwnd, message, wParam, lParam, 0});
  return true;
}

bool PeekWindowMessage(HWND hwnd, Msg* out, bool remove) {
  std::shared_ptr<MessageQueue> queue;
  uint32_t owner = CurrentThreadId();
  if (hwnd) {
    auto w = FindWindow(hwnd);
    if (!w) return false;
    queue = w->queue;
    owner = w->ownerThread;
  } else {
    queue = CurrentThreadQueue();
  }
  Msg m;
  if (!queue->Peek(&m, hwnd, remove)) return false;
  // The flag is cleared before the hooks run, so an InvalidateRect made from a hook queues a fresh
  // paint. A mere look leaves it set, as the message still waits. With a null hwnd the message can
  // belong to any window of the queue, hence m.hwnd.
  if (m.message == kWmPaint && remove)
    if (auto target = FindWindow(m.hwnd)) target->paintPending = false;
  // The hooks are the owner thread's but run on the calling thread. They get a pointer to m, so
  // what they change in it reaches *out.
  CallHooks(owner, kWhGetMessage, remove ? kPmRemove : kPmNoRemove, reinterpret_cast<intptr_t>(&m));
  if (out) *out = m;
  return true;
}

void SetWindowProc(HWND hwnd, WindowProc proc, uintptr_t user) {
  auto w = FindWindow(hwnd);
  if (!w) return;
  std::lock_guard lk(w->mu);
  w->proc = proc;
  w->procUser = user;
}

// Runs on the calling thread and bypasses the queue. The hooks see a copy of the arguments, so
// changes they make to it do not reach the procedure.
intptr_t SendMessage(HWND hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  auto w = FindWindow(hwnd);
  if (!w) return 0;
  CWPSTRUCT cwp{lParam, wParam, message, hwnd};
  CallHooks(w->ownerThread, kWhCallWndProc, 0, reinterpret_cast<intptr_t>(&cwp));
  WindowProc proc;
  uintptr_t user;
  {
    // Procedure and user value are read together, so they match even while SetWindowProc replaces
    // them, and the call is made after the mutex is released.
    std::lock_guard lk(w->mu);
    proc = w->proc;
    user = w->procUser;
  }
  return proc ? proc(hwnd, message, wParam, lParam, user) : 0;
}

bool InvalidateRect(HWND hwnd, const RECT*, bool) {
  auto w = FindWindow(hwnd);
  if (!w) return false;
  // Of two calls in a row, the first finds false and posts, the second finds true and posts
  // nothing. The rectangle is ignored: the whole window is repainted.
  if (!w->paintPending.exchange(true)) w->queue->Post(Msg{hwnd, kWmPaint, 0, 0, 0});
  return true;
}

int PumpWindowEvents(HWND hwnd) {
  auto w = FindWindow(hwnd);
  if (!w) return -1;
  std::lock_guard lk(w->mu);
  return w->backend ? w->backend->Pump(*w) : 0;
}

bool ReadWindowPixels(HWND hwnd, std::vector<uint32_t>* out, int32_t* width, int32_t* height) {
  auto w = FindWindow(hwnd);
  if (!w || !out) return false;
  std::lock_guard lk(w->mu);
  // Pixels and size are copied under one lock, so a resize on another thread cannot make them
  // disagree.
  out->assign(w->Pixels(), w->Pixels() + w->PixelCount());
  if (width) *width = w->width;
  if (height) *height = w->height;
  return true;
}

void SetWindowRenderer(HWND hwnd, uint32_t id, const std::string& name, uint32_t passedOverId,
                       const std::string& passedOver) {
  auto w = FindWindow(hwnd);
  if (!w) return;
  std::lock_guard lk(w->mu);
  w->rendererId = id;
  w->rendererName = name;
  w->passedOverId = passedOverId;
  w->passedOver = passedOver;
}

uint32_t GetWindowRenderer(HWND hwnd, std::string* name) {
  auto w = FindWindow(hwnd);
  if (!w) return 0;
  std::lock_guard lk(w->mu);
  if (name) *name = w->rendererName;
  return w->rendererId;
}

void AllowX11SharedMemoryForTest(bool allow) { detail::g_x11SharedMemory = allow; }

bool WindowStoreSharedWithServer(HWND hwnd) {
  auto w = FindWindow(hwnd);
  if (!w) return false;
  std::lock_guard lk(w->mu);
  return w->backend && w->backend->SharesStore();
}

uint32_t GetWindowRendererPassedOver(HWND hwnd, std::string* why) {
  auto w = FindWindow(hwnd);
  if (!w) return 0;
  std::lock_guard lk(w->mu);
  if (why) *why = w->passedOver;
  return w->passedOverId;
}

// --- hooks ---

HHOOK SetWindowsHookEx(int idHook, HOOKPROC proc, HMODULE, uint32_t threadId) {
  if (!proc || threadId == 0 || (idHook != kWhGetMessage && idHook != kWhCallWndProc)) return nullptr;
  auto& t = detail::Hooks();
  std::lock_guard lk(t.mu);
  // Counted up from 1, so a handle is not null and an old one does not come to name a newer hook.
  HHOOK h = reinterpret_cast<HHOOK>(t.next++);
  t.hooks.emplace_back(h, std::make_shared<detail::HookRecord>(detail::HookRecord{idHook, proc, threadId}));
  return h;
}

bool UnhookWindowsHookEx(HHOOK hook) {
  auto& t = detail::Hooks();
  std::unique_lock lk(t.mu);
  auto it = std::find_if(t.hooks.begin(), t.hooks.end(), [&](auto& e) { return e.first == hook; });
  if (it == t.hooks.end()) return false;
  // Keeps the record alive past the erase for the wait below, which releases the table's lock
  // while it sleeps so that running calls can count themselves off.
  std::shared_ptr<detail::HookRecord> rec = it->second;
  rec->removed = true;
  t.hooks.erase(it);
  // The procedure's code and data may go once this returns, so wait for calls that are
  // running on other threads (a hook that unhooks itself cannot wait for itself).
  const int own = detail::t_hookDepth > 0 ? 1 : 0;
  t.idle.wait(lk, [&] { return rec->active <= own; });
  return true;
}

intptr_t CallNextHookEx(HHOOK, int, uintptr_t, intptr_t) { return 0; }

int HooksInstalled() {
  auto& t = detail::Hooks();
  std::lock_guard lk(t.mu);
  return static_cast<int>(t.hooks.size());
}

// --- monitors ---

HMONITOR MonitorFromWindow(HWND hwnd, uint32_t) {
  // Stays all 0 when hwnd is not a window; the monitor nearest to the point 0, 0 is then chosen.
  RECT wr{0, 0, 0, 0};
  GetWindowRect(hwnd, &wr);
  auto& d = detail::Monitors();
  std::lock_guard lk(d.mu);
  // The monitor that holds most of the window, else the one nearest to its centre.
  size_t best = 0;
  // Below any real area, so the first monitor is taken even without overlap. Ties keep the lower
  // number.
  int64_t bestArea = -1;
  for (size_t i = 0; i < d.monitors.size(); ++i) {
    const RECT& m = d.monitors[i];
    // Widened before subtracting so that far-apart edges cannot overflow, and held at 0 so that
    // two negative overlaps do not multiply into a positive area. A window from 1900 to 2000
    // overlaps a monitor ending at 1920 by 20.
    const int64_t w = std::max<int64_t>(0, int64_t{std::min(wr.right, m.right)} - std::max(wr.left, m.left));
    const int64_t h = std::max<int64_t>(0, int64_t{std::min(wr.bottom, m.bottom)} - std::max(wr.top, m.top));
    if (w * h > bestArea) {
      bestArea = w * h;
      best = i;
    }
  }
  if (bestArea <= 0) {
    const int64_t cx = (int64_t{wr.left} + wr.right) / 2, cy = (int64_t{wr.top} + wr.bottom) / 2;
    int64_t bestDist = INT64_MAX;
    for (size_t i = 0; i < d.monitors.size(); ++i) {
      const RECT& m = d.monitors[i];
      // The distance is 0 inside the monitor's span. For a span of 0 to 1920, a centre at 2000 is
      // 2000 - 1919 = 81 away, as the right edge lies outside. Squares are compared, so no root is
      // needed.
      const int64_t dx = std::max<int64_t>({0, m.left - cx, cx - (m.right - 1)});
      const int64_t dy = std::max<int64_t>({0, m.top - cy, cy - (m.bottom - 1)});
      if (dx * dx + dy * dy < bestDist) {
        bestDist = dx * dx + dy * dy;
        best = i;
      }
    }
  }
  // One more than the index, so the first monitor's handle is not null.
  return reinterpret_cast<HMONITOR>(best + 1);
}

bool GetMonitorInfo(HMONITOR monitor, MONITORINFO* out) {
  auto& d = detail::Monitors();
  std::lock_guard lk(d.mu);
  // A handle is only a position in the list; after the desktop is replaced it names whatever
  // monitor now stands there.
  const uintptr_t i = reinterpret_cast<uintptr_t>(monitor);
  if (!out || i == 0 || i > d.monitors.size()) return false;
  out->rcMonitor = d.monitors[i - 1];
  out->primary = i == 1;
  return true;
}

int MonitorCount() {
  auto& d = detail::Monitors();
  std::lock_guard lk(d.mu);
  return static_cast<int>(d.monitors.size());
}

void SetMonitorsForTest(const std::vector<RECT>& monitors) {
  auto& d = detail::Monitors();
  std::lock_guard lk(d.mu);
  d.monitors = monitors.empty() ? std::vector<RECT>{RECT{0, 0, 1920, 1080}} : monitors;
}

bool GetMonitorInfoW(HMONITOR monitor, MONITORINFOW* out) {
  MONITORINFO info;
  if (!out || out->cbSize != sizeof(MONITORINFOW) || !GetMonitorInfo(monitor, &info)) return false;
  // The layer's desktop has no task bars: the work area is the whole monitor.
  out->rcMonitor = out->rcWork = info.rcMonitor;
  out->dwFlags = info.primary ? kMonitorInfoPrimary : 0;
  return true;
}

bool EnumDisplayMonitors(HDC hdc, const RECT* clip, MONITORENUMPROC callback, intptr_t data) {
  std::vector<RECT> monitors;
  {
    auto& d = detail::Monitors();
    std::lock_guard lk(d.mu);
    if (d.enumerationFails || !callback || hdc || clip) return false;
    // The callback is given rectangles of this copy, so writing to one does not alter the desktop.
    monitors = d.monitors;
  }
  // Called without the desktop's lock, so the callback may ask about the monitors.
  for (size_t i = 0; i < monitors.size(); ++i)
    if (!callback(reinterpret_cast<HMONITOR>(i + 1), nullptr, &monitors[i], data)) break;
  // Also true when the callback ended the walk early; false means it never started.
  return true;
}

void FailMonitorEnumerationForTest(bool fail) {
  auto& d = detail::Monitors();
  std::lock_guard lk(d.mu);
  d.enumerationFails = fail;
}

}  // namespace kq::plat
