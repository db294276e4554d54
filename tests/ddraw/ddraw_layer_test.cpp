// The DirectDraw of the platform layer on its own: devices per monitor, surface rules,
// the blitter's conversion and scaling, drawing on the screen through a clipper, and
// surfaces that get lost.
#include "platform/ddraw/ddraw.h"

#include <gtest/gtest.h>

#include <string>

#include "ddraw/ddraw_test_util.h"
#include "display/gdi_renderer.h"
#include "platform/window/gdi.h"

namespace kq::plat {
namespace {

using test::Image;

// `dwSize` has to match the structure, as a description with another size is refused. The fields
// not set here stay zero, and `dwFlags` says which of the others count, so a width without
// DDSD_WIDTH would not be a request for a width.
DDSURFACEDESC2 Desc(uint32_t flags, uint32_t caps, uint32_t w = 0, uint32_t h = 0) {
  DDSURFACEDESC2 d{};
  d.dwSize = sizeof d;
  d.dwFlags = flags;
  d.ddsCaps.dwCaps = caps;
  d.dwWidth = w;
  d.dwHeight = h;
  return d;
}
// The pixel format is a structure of its own, with its own size and flags. DDSD_PIXELFORMAT tells
// CreateSurface to look at it and DDPF_FOURCC that the code in it is the format.
DDSURFACEDESC2 FourCCDesc(uint32_t fourcc, uint32_t w, uint32_t h) {
  DDSURFACEDESC2 d =
      Desc(DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT, DDSCAPS_OFFSCREENPLAIN | DDSCAPS_VIDEOMEMORY, w, h);
  d.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
  d.ddpfPixelFormat.dwFlags = DDPF_FOURCC;
  d.ddpfPixelFormat.dwFourCC = fourcc;
  return d;
}
// No pixel format is given, which asks for a surface in the display's format.
DDSURFACEDESC2 RgbDesc(uint32_t w, uint32_t h) {
  return Desc(DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT, DDSCAPS_OFFSCREENPLAIN | DDSCAPS_VIDEOMEMORY, w, h);
}

// A device set up as the renderer sets one up.
struct Device {
  // Members are destroyed in reverse order, so the clipper and the primary surface are released
  // before the DirectDraw object they came from.
  ComPtr<IDirectDraw7> dd;
  ComPtr<IDirectDrawSurface7> primary;
  ComPtr<IDirectDrawClipper> clipper;

  // The order matters: CreateSurface is refused until a cooperative level is set, and the clipper
  // must be attached to the primary before blits to the screen can find a window. A null `guid`
  // means the primary display driver. The clipper starts without a window; tests that draw on the
  // screen give it one with SetHWnd.
  explicit Device(const GUID* guid = nullptr) {
    EXPECT_EQ(DirectDrawCreateEx(guid, reinterpret_cast<void**>(dd.Put()), IID_IDirectDraw7, nullptr), DD_OK);
    // EXPECT does not end the constructor, so this return keeps the calls below from going through
    // a null pointer.
    if (!dd) return;
    EXPECT_EQ(dd->SetCooperativeLevel(nullptr, DDSCL_NORMAL), DD_OK);
    DDSURFACEDESC2 d = Desc(DDSD_CAPS, DDSCAPS_PRIMARYSURFACE);
    EXPECT_EQ(dd->CreateSurface(&d, primary.Put(), nullptr), DD_OK);
    EXPECT_EQ(dd->CreateClipper(0, clipper.Put(), nullptr), DD_OK);
    EXPECT_EQ(primary->SetClipper(clipper.Get()), DD_OK);
  }
  // The description is taken by value because CreateSurface wants a pointer to a modifiable one,
  // and callers pass temporaries. On a failure that was expected, the returned pointer is null.
  ComPtr<IDirectDrawSurface7> Make(DDSURFACEDESC2 d, HRESULT expect = DD_OK) {
    ComPtr<IDirectDrawSurface7> s;
    EXPECT_EQ(dd->CreateSurface(&d, s.Put(), nullptr), expect);
    return s;
  }
  // A FourCC surface holding the picture, filled the way the renderer fills it.
  ComPtr<IDirectDrawSurface7> Picture(uint32_t fourcc, uint16_t w, uint16_t h, const std::vector<uint8_t>& bytes) {
    ComPtr<IDirectDrawSurface7> s = Make(FourCCDesc(fourcc, w, h));
    if (!s) return s;
    DDSURFACEDESC2 locked{};
    locked.dwSize = sizeof locked;
    // The surface chooses its own pitch, so the copy below must use `lPitch` and not the picture's
    // width. Unlock has to follow before the surface is used as a blit source, since a locked one
    // answers DDERR_SURFACEBUSY.
    EXPECT_EQ(s->Lock(nullptr, &locked, DDLOCK_WAIT, nullptr), DD_OK);
    CGdi anyRenderer;
    EXPECT_EQ(anyRenderer.CopyYuv2Surface(fourcc, locked.lpSurface, locked.lPitch, bytes.data(), w, h), 1u);
    EXPECT_EQ(s->Unlock(nullptr), DD_OK);
    return s;
  }
};

// An RGB surface's pixels, through its DC.
Image SurfaceImage(IDirectDrawSurface7* s) {
  // The context must be released again before returning, because a surface refuses blits while one
  // is out. If the pixels cannot be reached, the image comes back empty and the comparison in the
  // caller fails.
  HDC dc = nullptr;
  Image img;
  EXPECT_EQ(s->GetDC(&dc), DD_OK);
  DcPixels px{};
  if (GetDCPixels(dc, &px)) {
    img = Image{px.width, px.height, {}};
    // The pitch is in bytes, so the row is found in bytes first and only then read as 32-bit
    // pixels. The wider type keeps the product from overflowing.
    for (int32_t y = 0; y < px.height; ++y)
      for (int32_t x = 0; x < px.width; ++x)
        img.px.push_back(reinterpret_cast<const uint32_t*>(px.bits + int64_t{y} * px.pitch)[x]);
  }
  EXPECT_EQ(s->ReleaseDC(dc), DD_OK);
  return img;
}

// The GUID is kept as a copy, with a flag beside it, because the callback receives a pointer that
// is null for the primary display driver.
struct Reported {
  bool hasGuid;
  GUID guid;
  HMONITOR monitor;
};
// `context` is the caller's vector. Enumeration is cancelled once eight devices are listed, so a
// faulty enumerator cannot keep the test going without end.
int32_t KQ_STDCALL Collect(GUID* guid, char*, char*, void* context, HMONITOR monitor) {
  auto* list = static_cast<std::vector<Reported>*>(context);
  list->push_back(Reported{guid != nullptr, guid ? *guid : GUID{}, monitor});
  return list->size() < 8 ? DDENUMRET_OK : DDENUMRET_CANCEL;
}

class DDrawLayer : public test::DDrawTest {};

// With two monitors three entries are expected: the driver without GUID or monitor, then one
// device for each monitor. Without the flag for attached devices only the first remains.
TEST_F(DDrawLayer, PrimaryDriverFirstThenADevicePerMonitor) {
  // The monitors stand side by side, the second starting at 1920. Their handles count from 1 in
  // the order of this list.
  SetMonitorsForTest({RECT{0, 0, 1920, 1080}, RECT{1920, 0, 3200, 1024}});
  std::vector<Reported> all, primaryOnly;
  ASSERT_EQ(DirectDrawEnumerateExA(&Collect, &all, DDENUM_ATTACHEDSECONDARYDEVICES), DD_OK);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_FALSE(all[0].hasGuid);
  EXPECT_EQ(all[0].monitor, nullptr) << "the primary display driver names no monitor";
  EXPECT_TRUE(all[1].hasGuid && all[2].hasGuid);
  EXPECT_EQ(all[1].monitor, Monitor(1)) << "the primary monitor is reported again by its own device";
  EXPECT_EQ(all[2].monitor, Monitor(2));
  EXPECT_FALSE(all[1].guid == all[2].guid);
  ASSERT_EQ(DirectDrawEnumerateExA(&Collect, &primaryOnly, 0), DD_OK);
  EXPECT_EQ(primaryOnly.size(), 1u);

  // Each device GUID makes a device on its monitor; what it is not is refused.
  ComPtr<IDirectDraw7> dd;
  EXPECT_EQ(DirectDrawCreateEx(&all[2].guid, reinterpret_cast<void**>(dd.Put()), IID_IDirectDraw7, nullptr), DD_OK);
  GUID bogus = all[2].guid;
  // Changing a single field turns a valid device GUID into one that belongs to no device.
  bogus.Data2 = 3;
  EXPECT_EQ(DirectDrawCreateEx(&bogus, reinterpret_cast<void**>(dd.Put()), IID_IDirectDraw7, nullptr),
            DDERR_INVALIDDIRECTDRAWGUID);
  // `dd` held the device made a few lines up, so this also checks that a refused call does not
  // leave the old pointer behind.
  EXPECT_EQ(dd.Get(), nullptr);
  EXPECT_EQ(DirectDrawCreateEx(nullptr, reinterpret_cast<void**>(dd.Put()), all[2].guid, nullptr), DDERR_INVALIDPARAMS)
      << "not the interface's identifier";

  // The fault is set for one call, which the next line uses up. `all` is not read again after
  // this.
  DDrawFailForTest(DDrawCall::kEnumerate, DDERR_GENERIC, nullptr, 1);
  EXPECT_EQ(DirectDrawEnumerateExA(&Collect, &all, DDENUM_ATTACHEDSECONDARYDEVICES), DDERR_GENERIC);
}

TEST_F(DDrawLayer, MonitorEnumerationAndInfo) {
  SetMonitorsForTest({RECT{0, 0, 1920, 1080}, RECT{-1280, 0, 0, 1024}});
  std::vector<std::pair<HMONITOR, MONITORINFOW>> seen;
  // The callback is a lambda without captures so that it converts to a function pointer; the
  // vector travels through the `data` argument. Returning 1 asks for the next monitor.
  auto collect = [](HMONITOR m, HDC, RECT*, intptr_t data) -> int32_t {
    MONITORINFOW info{};
    // GetMonitorInfoW goes by `cbSize` and refuses a size it does not know, as the check with 24
    // further down shows.
    info.cbSize = sizeof info;
    EXPECT_TRUE(GetMonitorInfoW(m, &info));
    reinterpret_cast<decltype(seen)*>(data)->emplace_back(m, info);
    return 1;
  };
  ASSERT_TRUE(EnumDisplayMonitors(nullptr, nullptr, collect, reinterpret_cast<intptr_t>(&seen)));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].second.dwFlags, kMonitorInfoPrimary);
  EXPECT_EQ(seen[1].second.dwFlags, 0u);
  EXPECT_EQ(seen[1].second.rcMonitor.left, -1280);
  MONITORINFOW wrongSize{};
  wrongSize.cbSize = 24;
  EXPECT_FALSE(GetMonitorInfoW(seen[0].first, &wrongSize));
  FailMonitorEnumerationForTest(true);
  EXPECT_FALSE(EnumDisplayMonitors(nullptr, nullptr, collect, reinterpret_cast<intptr_t>(&seen)));
}

TEST_F(DDrawLayer, SurfaceCreationRules) {
  Device dev;
  // This object is left without a cooperative level on purpose, so that the only thing wrong with
  // the request below is the missing level.
  ComPtr<IDirectDraw7> fresh;
  ASSERT_EQ(DirectDrawCreateEx(nullptr, reinterpret_cast<void**>(fresh.Put()), IID_IDirectDraw7, nullptr), DD_OK);
  DDSURFACEDESC2 rgb = RgbDesc(16, 8);
  ComPtr<IDirectDrawSurface7> s;
  EXPECT_EQ(fresh->CreateSurface(&rgb, s.Put(), nullptr), DDERR_NOCOOPERATIVELEVELSET);

  // A device takes its list of formats when it is made, so `listing` has to be created after this
  // call to get the two codes.
  DDrawSetFourCCsForTest(Monitor(1), {kFourCCYuy2, kFourCCYv12});
  Device listing;  // made after the list was set
  uint32_t count = 0;
  ASSERT_EQ(listing.dd->GetFourCCCodes(&count, nullptr), DD_OK);
  EXPECT_EQ(count, 2u);
  uint32_t one = 0;
  // The count goes in as the room in the array and comes out as the number of codes there are.
  // With room for one, one code is written and 2 is reported.
  count = 1;
  ASSERT_EQ(listing.dd->GetFourCCCodes(&count, &one), DD_OK);
  EXPECT_EQ(one, kFourCCYuy2);
  EXPECT_EQ(count, 2u) << "told how many there are";

  DDSURFACEDESC2 badSize = RgbDesc(16, 8);
  badSize.dwSize = 124;
  DDSURFACEDESC2 bgr24 = RgbDesc(16, 8);
  bgr24.dwFlags |= DDSD_PIXELFORMAT;
  bgr24.ddpfPixelFormat = DDPIXELFORMAT{32, DDPF_RGB, 0, 24, 0xFF0000, 0xFF00, 0xFF, 0};
  // The cases run against `listing`, which already owns a primary surface, so the first one is
  // refused for that reason. Odd sizes matter by format: 4:2:2 shares chroma between two columns
  // only, so an odd height is fine for YUY2, while 4:2:0 needs an even height as well.
  const struct {
    const char* what;
    DDSURFACEDESC2 desc;
    HRESULT rc;
  } cases[] = {
      {"a second primary", Desc(DDSD_CAPS, DDSCAPS_PRIMARYSURFACE), DDERR_PRIMARYSURFACEALREADYEXISTS},
      {"primary with a size", Desc(DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT, DDSCAPS_PRIMARYSURFACE, 8, 8),
       DDERR_INVALIDPARAMS},
      {"no caps", Desc(DDSD_WIDTH | DDSD_HEIGHT, 0, 8, 8), DDERR_INVALIDPARAMS},
      {"not offscreen", Desc(DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT, DDSCAPS_VIDEOMEMORY, 8, 8), DDERR_INVALIDCAPS},
      {"no size", Desc(DDSD_CAPS, DDSCAPS_OFFSCREENPLAIN), DDERR_INVALIDPARAMS},
      {"zero width", RgbDesc(0, 8), DDERR_INVALIDPARAMS},
      {"too wide", RgbDesc(16385, 8), DDERR_TOOBIGWIDTH},
      {"too high", RgbDesc(8, 16385), DDERR_TOOBIGHEIGHT},
      {"24-bit RGB", bgr24, DDERR_INVALIDPIXELFORMAT},
      {"a description of another size", badSize, DDERR_INVALIDPARAMS},
      {"a FourCC the device does not list", FourCCDesc(kFourCCUyvy, 16, 8), DDERR_INVALIDPIXELFORMAT},
      {"4:2:2 of odd width", FourCCDesc(kFourCCYuy2, 15, 8), DDERR_INVALIDPARAMS},
      {"4:2:0 of odd height", FourCCDesc(kFourCCYv12, 16, 7), DDERR_INVALIDPARAMS},
      {"4:2:2 of odd height", FourCCDesc(kFourCCYuy2, 16, 7), DD_OK},
      {"the display format", RgbDesc(16385 - 1, 1), DD_OK},
  };
  for (const auto& c : cases) {
    // A copy is passed because the table is const and CreateSurface takes a modifiable
    // description.
    DDSURFACEDESC2 d = c.desc;
    EXPECT_EQ(listing.dd->CreateSurface(&d, s.Put(), nullptr), c.rc) << c.what;
    // `s` still holds the surface of an earlier successful case, so a refusal must also clear it.
    EXPECT_EQ(s.Get() != nullptr, c.rc == DD_OK) << c.what;
  }
  // The same request is made twice: the first meets the fault, and the second shows that the
  // failure left the device usable.
  DDrawFailForTest(DDrawCall::kCreateRgbSurface, DDERR_OUTOFVIDEOMEMORY, nullptr, 1);
  EXPECT_EQ(listing.dd->CreateSurface(&rgb, s.Put(), nullptr), DDERR_OUTOFVIDEOMEMORY);
  EXPECT_EQ(listing.dd->CreateSurface(&rgb, s.Put(), nullptr), DD_OK) << "the fault was for one call";
}

TEST_F(DDrawLayer, DevicesListTheFourCCsOfTheRegisteredConverterAndNoneWithoutOne) {
  Device dev;
  // Room for 16 codes goes in and the real number comes back. The vector is cut to that number
  // before the comparison, or the unused zeros would make it fail.
  uint32_t count = 16;
  std::vector<uint32_t> codes(count);
  ASSERT_EQ(dev.dd->GetFourCCCodes(&count, codes.data()), DD_OK);
  codes.resize(count);
  EXPECT_EQ(codes, std::vector<uint32_t>(SupportedFourCCs().begin(), SupportedFourCCs().end()));

  // Only devices made from now on are without a converter. `dev` was made before and must go on
  // accepting YUY2, which the end of the test checks.
  SetDDrawConverter(nullptr);  // the display code has not handed its converter over yet
  Device bare;
  ASSERT_EQ(bare.dd->GetFourCCCodes(&count, nullptr), DD_OK);
  EXPECT_EQ(count, 0u);
  bare.Make(FourCCDesc(kFourCCYuy2, 16, 8), DDERR_INVALIDPIXELFORMAT);
  EXPECT_TRUE(bare.Make(RgbDesc(16, 8))) << "the display format needs no converter";
  EXPECT_TRUE(dev.Make(FourCCDesc(kFourCCYuy2, 16, 8))) << "a device keeps the converter it was made with";
}

// Each format is converted and scaled in one Blt, and the result must equal the module's own
// conversion of the whole picture followed by nearest-neighbour scaling. No mismatch is allowed,
// so blending between pixels would fail the test.
TEST_F(DDrawLayer, BlitConvertsEveryFourCCAsTheModuleDoesAndScalesByNearestNeighbour) {
  Device dev;
  constexpr uint16_t w = 24, h = 10;
  // The last case cuts 14x8 pixels from odd corners and stretches them to 19x13. Neither ratio is
  // whole, and the cut starts in the middle of a chroma pair, where a slip in rounding or chroma
  // position would show.
  const struct {
    const char* what;
    RECT src;
    uint32_t dw, dh;
  } blits[] = {
      {"1:1", RECT{0, 0, w, h}, w, h},
      {"2x", RECT{0, 0, w, h}, 2 * w, 2 * h},
      {"0.5x", RECT{0, 0, w, h}, w / 2, h / 2},
      {"odd source corners", RECT{3, 1, 17, 9}, 19, 13},
  };
  for (uint32_t fourcc : SupportedFourCCs()) {
    const std::vector<uint8_t> bytes = test::NoisePicture(fourcc, w, h, fourcc);
    const Image expected = test::Converted(fourcc, w, h, bytes);
    ComPtr<IDirectDrawSurface7> yuv = dev.Picture(fourcc, w, h, bytes);
    ASSERT_TRUE(yuv);
    for (const auto& b : blits) {
      ComPtr<IDirectDrawSurface7> out = dev.Make(RgbDesc(b.dw, b.dh));
      RECT src = b.src;
      DDBLTFX fx{};
      fx.dwSize = sizeof fx;
      ASSERT_EQ(out->Blt(nullptr, yuv.Get(), &src, DDBLT_WAIT | DDBLT_ASYNC, &fx), DD_OK);
      // The code's four bytes in memory are its four characters, which gives failures a readable
      // name such as "YUY2 2x".
      const std::string name = std::string(reinterpret_cast<const char*>(&fourcc), 4) + " " + b.what;
      EXPECT_EQ(test::Mismatches(SurfaceImage(out.Get()), test::Scaled(expected, b.src, b.dw, b.dh)), 0u) << name;
    }
  }

  // What the blitter is not.
  const std::vector<uint8_t> bytes = test::NoisePicture(kFourCCYuy2, w, h, 1);
  ComPtr<IDirectDrawSurface7> yuv = dev.Picture(kFourCCYuy2, w, h, bytes);
  ComPtr<IDirectDrawSurface7> out = dev.Make(RgbDesc(w, h));
  // The first rectangle reaches one column past the source, the second has its right and bottom
  // edges before its left and top. Both must be refused, not clipped or mirrored.
  RECT outside{0, 0, w + 1, h}, inverted{5, 5, 2, 2};
  DDBLTFX shortFx{};
  shortFx.dwSize = 100;
  EXPECT_EQ(out->Blt(nullptr, yuv.Get(), &outside, DDBLT_WAIT, nullptr), DDERR_INVALIDRECT);
  EXPECT_EQ(out->Blt(nullptr, yuv.Get(), &inverted, DDBLT_WAIT, nullptr), DDERR_INVALIDRECT);
  EXPECT_EQ(out->Blt(nullptr, yuv.Get(), nullptr, DDBLT_WAIT, &shortFx), DDERR_INVALIDPARAMS);
  EXPECT_EQ(out->Blt(nullptr, yuv.Get(), nullptr, 0x400 /* colour fill */, nullptr), DDERR_UNSUPPORTED);
  EXPECT_EQ(yuv->Blt(nullptr, out.Get(), nullptr, DDBLT_WAIT, nullptr), DDERR_UNSUPPORTED) << "into a FourCC";
  // The source belongs to `dev` and the destination to `other`; a blit does not cross from one
  // DirectDraw object to the other.
  Device other;
  ComPtr<IDirectDrawSurface7> foreign = other.Make(RgbDesc(w, h));
  EXPECT_EQ(foreign->Blt(nullptr, yuv.Get(), nullptr, DDBLT_WAIT, nullptr), DDERR_DEVICEDOESNTOWNSURFACE);
}

TEST_F(DDrawLayer, PrimaryBlitDrawsIntoTheClippersWindowOnItsMonitor) {
  SetMonitorsForTest({RECT{0, 0, 1920, 1080}, RECT{1920, 0, 3200, 1024}});
  std::vector<Reported> devices;
  ASSERT_EQ(DirectDrawEnumerateExA(&Collect, &devices, DDENUM_ATTACHEDSECONDARYDEVICES), DD_OK);
  // Entry 0 is the primary driver and entry 1 the primary monitor's device, so entry 2 is the
  // device of the second monitor.
  Device second(&devices[2].guid);
  test::TestWindow win(40, 20), elsewhere(40, 20);
  SetWindowPos(win, 2000, 100);
  // Both windows cover the same place on the desktop. The picture has to land in the one the
  // clipper names, even though the other lies above it, which must keep its zero pixels.
  SetWindowPos(elsewhere, 2000, 100);  // on top of it, but not the clipper's window
  const std::vector<uint8_t> bytes = test::NoisePicture(kFourCCUyvy, 40, 20, 1);
  ComPtr<IDirectDrawSurface7> yuv = second.Picture(kFourCCUyvy, 40, 20, bytes);
  ComPtr<IDirectDrawSurface7> rgb = second.Make(RgbDesc(40, 20));
  ASSERT_EQ(rgb->Blt(nullptr, yuv.Get(), nullptr, DDBLT_WAIT, nullptr), DD_OK);
  const Image picture = test::Converted(kFourCCUyvy, 40, 20, bytes);

  EXPECT_EQ(second.primary->Blt(nullptr, rgb.Get(), nullptr, DDBLT_WAIT, nullptr), DD_OK) << "no window: nothing drawn";
  ASSERT_EQ(second.clipper->SetHWnd(0, win), DD_OK);
  // The second monitor's primary surface starts at the monitor's corner: 2000 - 1920.
  RECT at{80, 100, 120, 120};
  // The rectangle is in the monitor's own coordinates, so 80..120 is 2000..2040 on the desktop,
  // exactly the window's width.
  ASSERT_EQ(second.primary->Blt(&at, rgb.Get(), nullptr, DDBLT_WAIT | DDBLT_ASYNC, nullptr), DD_OK);
  EXPECT_EQ(test::Mismatches(test::WindowImage(win), picture), 0u);
  EXPECT_EQ(test::WindowImage(elsewhere).At(0, 0), 0u);

  // Drawn at 10, 5 of the client area and cut at its edge; half of it past the right edge
  // of the window, which sits across both monitors: the second device draws only its part.
  test::TestWindow across(40, 20);
  SetWindowPos(across, 1900, 0);
  ASSERT_EQ(second.clipper->SetHWnd(0, across), DD_OK);
  // On the desktop this spans 1910 to 1950, while the window spans 1900 to 1940. Only the columns
  // from 1920 to 1939 are on this monitor and inside the window.
  RECT part{-10, 5, 30, 25};
  ASSERT_EQ(second.primary->Blt(&part, rgb.Get(), nullptr, DDBLT_WAIT, nullptr), DD_OK);
  const Image shown = test::WindowImage(across);
  EXPECT_EQ(shown.At(19, 5), 0u) << "on the first monitor";
  // Window column 20 is desktop column 1920, column 0 of this monitor. The picture starts at -10,
  // so its column 10 belongs there, and window row 5 is its row 0. In the same way window pixel
  // 39, 19 shows picture pixel 29, 14.
  EXPECT_EQ(shown.At(20, 5), picture.At(10, 0));
  EXPECT_EQ(shown.At(39, 19), picture.At(29, 14));

  ShowWindow(win, false);
  EXPECT_EQ(second.clipper->SetHWnd(0, win), DD_OK);
  std::vector<uint32_t> before;
  // The window's pixels are read after it was hidden, so that the comparison below sees only what
  // the blit did. The blit reports success although it has nothing to draw on.
  ReadWindowPixels(win, &before, nullptr, nullptr);
  ComPtr<IDirectDrawSurface7> black = second.Make(RgbDesc(40, 20));
  ASSERT_EQ(second.primary->Blt(&at, black.Get(), nullptr, DDBLT_WAIT, nullptr), DD_OK) << "hidden: nothing visible";
  EXPECT_EQ(test::WindowImage(win).px, before);
}

// Follows a surface through loss, a failed restore and a successful one. While lost, every use is
// refused with DDERR_SURFACELOST, and the primary, which was not among the kinds lost, stays
// usable.
TEST_F(DDrawLayer, LostSurfacesAndTheirRestore) {
  Device dev;
  const std::vector<uint8_t> bytes = test::NoisePicture(kFourCCNv12, 16, 8, 1);
  ComPtr<IDirectDrawSurface7> yuv = dev.Picture(kFourCCNv12, 16, 8, bytes);
  ComPtr<IDirectDrawSurface7> rgb = dev.Make(RgbDesc(16, 8));
  DDrawLoseSurfacesForTest(kDDrawFourCC | kDDrawRgb);
  EXPECT_EQ(dev.primary->IsLost(), DD_OK);
  EXPECT_EQ(yuv->IsLost(), DDERR_SURFACELOST);
  DDSURFACEDESC2 locked{};
  locked.dwSize = sizeof locked;
  HDC dc = nullptr;
  EXPECT_EQ(yuv->Lock(nullptr, &locked, DDLOCK_WAIT, nullptr), DDERR_SURFACELOST);
  EXPECT_EQ(rgb->Blt(nullptr, yuv.Get(), nullptr, DDBLT_WAIT, nullptr), DDERR_SURFACELOST);
  EXPECT_EQ(rgb->GetDC(&dc), DDERR_SURFACELOST);

  // The fault is limited to the device on monitor 1 and to one call, so the same Restore succeeds
  // when it is tried again.
  DDrawFailForTest(DDrawCall::kRestoreFourCC, DDERR_WRONGMODE, Monitor(1), 1);
  EXPECT_EQ(yuv->Restore(), DDERR_WRONGMODE);
  EXPECT_EQ(yuv->Restore(), DD_OK);
  EXPECT_EQ(rgb->Restore(), DD_OK);
  // Three restores were tried and two succeeded; the failed one is not counted.
  EXPECT_EQ(DDrawCountersForTest().restores, 2u);
  // The memory is back, the picture is not: zero bytes are what the blit shows now.
  ASSERT_EQ(rgb->Blt(nullptr, yuv.Get(), nullptr, DDBLT_WAIT, nullptr), DD_OK);
  // Zero bytes do not show as black: neutral chroma is 128, so U and V of 0 give a green. A caller
  // must fill a restored surface again before showing it.
  EXPECT_EQ(SurfaceImage(rgb.Get()).At(0, 0), test::Bgrx(YuvToRgbBt601(0, 0, 0)));

  // Surfaces do not outlive their DirectDraw object: lost, and nothing to restore on.
  dev.clipper.Reset();
  dev.primary.Reset();
  // `yuv` and `rgb` are still held here, yet no device may be left alive, so a surface does not
  // keep its DirectDraw object going. Such a surface reports itself lost and cannot be restored.
  dev.dd.Reset();
  EXPECT_EQ(DDrawCountersForTest().liveDevices, 0u);
  EXPECT_EQ(yuv->IsLost(), DDERR_SURFACELOST);
  EXPECT_EQ(yuv->Restore(), DDERR_WRONGMODE);
}

TEST_F(DDrawLayer, LockAndDeviceContextRules) {
  Device dev;
  ComPtr<IDirectDrawSurface7> yuv = dev.Make(FourCCDesc(kFourCCYuy2, 16, 8));
  ComPtr<IDirectDrawSurface7> rgb = dev.Make(RgbDesc(16, 8));
  DDSURFACEDESC2 locked{};
  locked.dwSize = sizeof locked;
  ASSERT_EQ(yuv->Lock(nullptr, &locked, DDLOCK_WAIT, nullptr), DD_OK);
  // A row of 16 YUY2 pixels takes 32 bytes, and the surface may add padding to it. Code that
  // writes rows has to step by the pitch.
  EXPECT_GE(locked.lPitch, 32) << "at least a row of the picture";
  EXPECT_NE(locked.lpSurface, nullptr);
  // A lock is exclusive: until Unlock, both a second lock and a blit that reads the surface are
  // turned away as busy. A second Unlock is an error too, not ignored.
  EXPECT_EQ(yuv->Lock(nullptr, &locked, DDLOCK_WAIT, nullptr), DDERR_SURFACEBUSY);
  EXPECT_EQ(rgb->Blt(nullptr, yuv.Get(), nullptr, DDBLT_WAIT, nullptr), DDERR_SURFACEBUSY);
  EXPECT_EQ(yuv->Unlock(nullptr), DD_OK);
  EXPECT_EQ(yuv->Unlock(nullptr), DDERR_NOTLOCKED);
  RECT part{0, 0, 4, 4};
  // The surface is unlocked by now, so the refusal is about the rectangle: only the whole surface
  // can be locked. The primary cannot be locked at all.
  EXPECT_EQ(yuv->Lock(&part, &locked, DDLOCK_WAIT, nullptr), DDERR_INVALIDPARAMS);
  EXPECT_EQ(dev.primary->Lock(nullptr, &locked, DDLOCK_WAIT, nullptr), DDERR_CANTLOCKSURFACE);

  HDC dc = nullptr, again = nullptr;
  // A FourCC surface has no device context, since GDI cannot draw in such a format; only the RGB
  // surface gives one.
  EXPECT_EQ(yuv->GetDC(&dc), DDERR_CANTCREATEDC);
  ASSERT_EQ(rgb->GetDC(&dc), DD_OK);
  DcPixels px{};
  ASSERT_TRUE(GetDCPixels(dc, &px)) << "a GDI DC over the surface";
  EXPECT_EQ(px.width, 16);
  EXPECT_EQ(px.height, 8);
  EXPECT_EQ(rgb->GetDC(&again), DDERR_DCALREADYCREATED);
  EXPECT_EQ(rgb->Blt(nullptr, yuv.Get(), nullptr, DDBLT_WAIT, nullptr), DDERR_SURFACEBUSY);
  // Releasing with a handle that is not the surface's own changes nothing: the context stays out,
  // and the correct release after it still succeeds.
  EXPECT_EQ(rgb->ReleaseDC(reinterpret_cast<HDC>(0x5)), DDERR_INVALIDPARAMS);
  EXPECT_EQ(rgb->ReleaseDC(dc), DD_OK);
  EXPECT_EQ(rgb->ReleaseDC(dc), DDERR_NODC);
}

TEST_F(DDrawLayer, EverythingIsGivenBack) {
  // Counted before the device exists, so the comparison at the end does not depend on GDI objects
  // that other code holds.
  const int gdiBefore = GdiObjectsAlive();
  {
    // The inner block ends the lives of the surfaces and then of the device, so that the counters
    // can be read after the release but before the fixture is done.
    Device dev;
    ComPtr<IDirectDrawSurface7> rgb = dev.Make(RgbDesc(16, 8));
    ComPtr<IDirectDrawSurface7> yuv = dev.Make(FourCCDesc(kFourCCI420, 16, 8));
    // The third surface is the primary that Device makes for itself.
    EXPECT_EQ(DDrawCountersForTest().liveSurfaces, 3u);
    EXPECT_EQ(DDrawCountersForTest().liveDevices, 1u);
  }
  EXPECT_EQ(DDrawCountersForTest().liveSurfaces, 0u);
  EXPECT_EQ(DDrawCountersForTest().liveDevices, 0u);
  EXPECT_EQ(GdiObjectsAlive(), gdiBefore);
}

}  // namespace
}  // namespace kq::plat
