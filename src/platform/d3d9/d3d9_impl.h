// Internals of the Direct3D 9 layer shared by its EGL, GL and object parts.
#pragma once

#include <EGL/egl.h>
#include <GLES3/gl3.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>

#include "platform/d3d9/d3d9.h"

namespace kq::plat::d3d9 {

// --- EGL (d3d9_egl.cpp) ---

// An initialised EGL display with the one configuration its contexts and surfaces use.
// Displays live as long as the module, and longer while a device is alive.
struct EglDisplay {
  EGLDisplay dpy = EGL_NO_DISPLAY;
  EGLConfig config = nullptr;
  bool surfaceless = false;  // contexts can be made current without a surface
  bool robust = false;       // contexts report GPU resets
  bool terminate = false;    // initialised by us, so terminated by us
  // X11 only: the connection EGL draws through, and the visual its window surfaces need.
  void* xdisplay = nullptr;
  unsigned long visualId = 0;
  std::mutex xlock;  // our own Xlib calls on that connection
};

// The display for work without a window surface; null when EGL cannot be initialised.
EglDisplay* OffscreenDisplay();
// The EGL display of an X server (a window backend's display name); null when EGL
// cannot draw there.
EglDisplay* X11Display(const std::string& server);
// True when an EGL window surface of this display can show the X window.
bool CanShowWindow(EglDisplay& d, unsigned long xid);

// What the probe found: null when no OpenGL ES 3 context can be made.
struct GlInfo {
  std::string description;
  uint32_t maxTextureSize = 0;
  bool software = false;  // the GL's renderer string names one of Mesa's software rasterisers
};
// Whether a GL renderer string (GL_RENDERER) names a rasteriser that runs on the processor.
bool IsSoftwareRenderer(const std::string& renderer);
const GlInfo* Probe();

// A context of the display's configuration (robust where the display allows), or
// EGL_NO_CONTEXT.
EGLContext CreateContext(EglDisplay& d);

// --- GL drawing (d3d9_gl.cpp) ---

// How a FourCC's bytes sit in textures and how the shader reads them.
struct FormatLayout {
  D3DFORMAT format;
  int kind;            // 0 packed, 1 three planes, 2 luma plus interleaved chroma
  int order[4];        // packed: byte of Y0, Y1, U, V in a texel; planes: order[2] = where U is
  int pixelsPerTexel;  // packed 4:2:2: 2, AYUV: 1
};
// Null for a format the shader path does not convert.
const FormatLayout* FindLayout(D3DFORMAT format);

// One texture of a surface and where its bytes lie in the locked buffer.
struct PlaneSpec {
  GLenum internalFormat, format;
  uint32_t width, height;
  size_t offset;
  uint32_t rowLength;  // in texels
};
// Bytes per row of a locked surface (a multiple of 64, so the planes' rows are whole
// texels), the size of its buffer, and its planes; all in 64-bit arithmetic.
uint32_t SurfacePitch(const FormatLayout& l, uint32_t width);
size_t SurfaceBytes(const FormatLayout& l, uint32_t pitch, uint32_t height);
int SurfacePlanes(const FormatLayout& l, uint32_t width, uint32_t height, uint32_t pitch, PlaneSpec out[3]);

// The programs of one context, each made when first used: a converter per layout, and
// the programs that draw a back buffer into a window surface.
class GlPrograms {
 public:
  void Destroy();
  // Converts and scales `source` (picture pixels) of the planes into the whole of the
  // framebuffer `fbo` of size w x h; false when the layout's program cannot be made.
  bool Convert(const FormatLayout& l, const GLuint planes[3], const RECT& source, GLuint fbo, uint32_t w, uint32_t h);
  // Draws the back-buffer texture over the whole current window surface (vw x vh).
  bool ToWindow(GLuint backTexture, uint32_t bw, uint32_t bh, uint32_t vw, uint32_t vh);

 private:
  struct Converter {
    GLuint program = 0;
    bool failed = false;
  };
  struct Presenter {
    GLuint program = 0;
    GLint backSize = -1, viewSize = -1;
    bool failed = false;
  };
  // A one-row integer texture of the source index of every destination pixel of a run,
  // made with the layer's scaling rule and kept while the run stays the same.
  struct Map {
    GLuint texture = 0;
    int64_t start = -1, srcLen = 0, dstLen = 0;
  };
  static constexpr int kMapXUnit = 3, kMapYUnit = 4;
  Converter* ConverterFor(const FormatLayout& l);
  Presenter* PresenterFor(bool sameSize);
  bool BindMap(Map& m, int unit, int64_t start, int64_t srcLen, int64_t dstLen);

  Converter converters_[8];
  Presenter present_[2];  // scaling, and same size
  Map maps_[4];           // the conversion's columns and rows, then the presentation's
};

// --- state shared by the objects (d3d9_device.cpp) ---

D3D9Faults Faults();
struct Counters {
  std::atomic<uint64_t> devicesCreated{0}, devicesAlive{0}, uploads{0}, stretches{0}, presents{0},
      windowSurfacePresents{0}, resets{0};
};
Counters& Stats();
// Whether a device is alive, whose context and surfaces belong to one of the displays.
bool AnyDevice();

}  // namespace kq::plat::d3d9
