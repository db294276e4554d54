// The GL side of StretchRect and Present: how each FourCC's bytes sit in integer
// textures, and the two programs that draw from them. The conversion is the integer
// BT.601 arithmetic of the GDI renderer's converter, done per pixel in the shader, so
// both renderers give the same colours; scaling follows the layer's one nearest-neighbour
// rule, whose source index for each destination column and row the shader reads from a
// table made with it, so every renderer shows the same pixels.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/fourcc.h"
#include "platform/window/scaling.h"

#include "platform/d3d9/d3d9_impl.h"

namespace kq::plat::d3d9 {

namespace {

constexpr FormatLayout kLayouts[] = {
    {MakeFourCC("YUY2"), 0, {0, 2, 1, 3}, 2},  // Y0 U Y1 V
    {MakeFourCC("UYVY"), 0, {1, 3, 0, 2}, 2},  // U Y0 V Y1
    {MakeFourCC("YVYU"), 0, {0, 2, 3, 1}, 2},  // Y0 V Y1 U
    {MakeFourCC("AYUV"), 0, {2, 2, 1, 0}, 1},  // V U Y A
    {MakeFourCC("I420"), 1, {0, 0, 0, 1}, 1},  // U plane, then V plane
    {MakeFourCC("YV12"), 1, {0, 0, 1, 0}, 1},  // V plane, then U plane
    {MakeFourCC("NV12"), 2, {0, 0, 0, 1}, 1},  // U V pairs
    {MakeFourCC("NV21"), 2, {0, 0, 1, 0}, 1},  // V U pairs
};

constexpr const char* kVertex = R"(#version 300 es
void main() {
  // One triangle over the whole viewport.
  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

// Both programs begin with this. Source(map, d) is the source index the scaling rule
// gives destination index d: texel d of a one-row table.
constexpr const char* kPrelude = R"(#version 300 es
precision highp float;
precision highp int;
uniform highp usampler2D uMapX;
uniform highp usampler2D uMapY;
int Source(highp usampler2D map, int d) { return int(texelFetch(map, ivec2(d, 0), 0).r); }
)";

// Made for one layout by the defines in front (KIND, Y0, Y1, UI, VI, PER_TEXEL), so a
// program reads only its own planes. Framebuffer row 0 is the picture's top row, so the
// back buffer reads back top-down. The colour is stored blue, green, red, 0: read back,
// each pixel is the BGRX word the window layer keeps.
constexpr const char* kConvert = R"(
uniform highp usampler2D uPlane0;
#if KIND != 0
uniform highp usampler2D uPlane1;
#endif
#if KIND == 1
uniform highp usampler2D uPlane2;
#endif
out vec4 oColor;

uvec4 Fetch(highp usampler2D t, ivec2 p) { return texelFetch(t, min(p, textureSize(t, 0) - 1), 0); }
float Channel(int sum) { return float(min(max(sum, 0) >> 7, 255)) / 255.0; }

void main() {
  ivec2 d = ivec2(gl_FragCoord.xy);
  uvec2 s = uvec2(Source(uMapX, d.x), Source(uMapY, d.y));
#if KIND == 0
  uvec4 t = Fetch(uPlane0, ivec2(s.x / uint(PER_TEXEL), s.y));
#if PER_TEXEL == 2
  int y = int((s.x & 1u) == 0u ? t[Y0] : t[Y1]);
#else
  int y = int(t[Y0]);
#endif
  int u = int(t[UI]), v = int(t[VI]);
#else
  int y = int(Fetch(uPlane0, ivec2(s)).r);
  ivec2 c = ivec2(s >> 1u);
#if KIND == 1
  int a = int(Fetch(uPlane1, c).r), b = int(Fetch(uPlane2, c).r);
#if UI == 0
  int u = a, v = b;
#else
  int u = b, v = a;
#endif
#else
  uvec4 t = Fetch(uPlane1, c);
  int u = int(t[UI]), v = int(t[VI]);
#endif
#endif
  y -= 16;
  u -= 128;
  v -= 128;
  oColor = vec4(Channel(149 * y + 258 * u), Channel(149 * y - 104 * v - 50 * u), Channel(149 * y + 204 * v), 0.0);
}
)";

// Window framebuffers count rows from the bottom; the back buffer's blue, green, red
// go back to their places. With SAME_SIZE (the usual case: the window has not changed
// since the swap chain was made) nothing is scaled.
constexpr const char* kPresent = R"(
uniform highp sampler2D uBack;
uniform ivec2 uBackSize;
uniform ivec2 uViewSize;
out vec4 oColor;
void main() {
  ivec2 d = ivec2(gl_FragCoord.xy);
  d.y = uViewSize.y - 1 - d.y;
#if SAME_SIZE
  ivec2 s = d;
#else
  ivec2 s = ivec2(Source(uMapX, d.x), Source(uMapY, d.y));
#endif
  vec4 t = texelFetch(uBack, min(s, uBackSize - 1), 0);
  oColor = vec4(t.b, t.g, t.r, 1.0);
}
)";

GLuint Compile(GLenum type, const std::string& text) {
  GLuint s = glCreateShader(type);
  const char* source = text.c_str();
  glShaderSource(s, 1, &source, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    glDeleteShader(s);
    return 0;
  }
  return s;
}

GLuint Link(const std::string& fragment) {
  GLuint vs = Compile(GL_VERTEX_SHADER, kVertex), fs = Compile(GL_FRAGMENT_SHADER, fragment);
  GLuint p = 0;
  if (vs && fs) {
    p = glCreateProgram();
    glAttachShader(p, vs);
    glAttachShader(p, fs);
    glLinkProgram(p);
    GLint ok = 0;
    glGetProgramiv(p, GL_LINK_STATUS, &ok);
    if (!ok) {
      glDeleteProgram(p);
      p = 0;
    }
  }
  if (vs) glDeleteShader(vs);
  if (fs) glDeleteShader(fs);
  return p;
}

std::string ConvertSource(const FormatLayout& l) {
  char defines[160];
  std::snprintf(defines, sizeof defines,
                "#define KIND %d\n#define Y0 %d\n#define Y1 %d\n#define UI %d\n#define VI %d\n"
                "#define PER_TEXEL %d\n",
                l.kind, l.order[0], l.order[1], l.order[2], l.order[3], l.pixelsPerTexel);
  return std::string(kPrelude) + defines + kConvert;
}

uint64_t AlignUp(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }

}  // namespace

const FormatLayout* FindLayout(D3DFORMAT format) {
  for (const FormatLayout& l : kLayouts)
    if (l.format == format) return &l;
  return nullptr;
}

uint32_t SurfacePitch(const FormatLayout& l, uint32_t width) {
  const uint64_t row = l.kind != 0             ? width
                       : l.pixelsPerTexel == 2 ? 4 * ((uint64_t{width} + 1) / 2)
                                               : 4 * uint64_t{width};
  return static_cast<uint32_t>(AlignUp(row, 64));
}

size_t SurfaceBytes(const FormatLayout& l, uint32_t pitch, uint32_t height) {
  // The chroma planes of 4:2:0 take half the luma's bytes again.
  const uint64_t rows = l.kind == 0 ? height : uint64_t{height} + (uint64_t{height} + 1) / 2 + 1;
  return static_cast<size_t>(rows * pitch);
}

int SurfacePlanes(const FormatLayout& l, uint32_t w, uint32_t h, uint32_t pitch, PlaneSpec out[3]) {
  if (l.kind == 0) {
    out[0] = {GL_RGBA8UI, GL_RGBA_INTEGER, (w + l.pixelsPerTexel - 1) / l.pixelsPerTexel, h, 0, pitch / 4};
    return 1;
  }
  const uint32_t cw = std::max(w / 2, 1u), ch = std::max(h / 2, 1u);
  const size_t second = size_t{h} * pitch;
  out[0] = {GL_R8UI, GL_RED_INTEGER, w, h, 0, pitch};
  if (l.kind == 2) {
    out[1] = {GL_RG8UI, GL_RG_INTEGER, cw, ch, second, pitch / 2};
    return 2;
  }
  // The planes where the copy into a locked surface puts them: rows half the pitch
  // apart, the third plane a quarter of the luma's bytes after the second.
  out[1] = {GL_R8UI, GL_RED_INTEGER, cw, ch, second, pitch / 2};
  out[2] = {GL_R8UI, GL_RED_INTEGER, cw, ch, (size_t{h} * pitch * 5) / 4, pitch / 2};
  return 3;
}

bool GlPrograms::BindMap(Map& m, int unit, int64_t start, int64_t srcLen, int64_t dstLen) {
  glActiveTexture(GL_TEXTURE0 + unit);
  if (m.texture && m.start == start && m.srcLen == srcLen && m.dstLen == dstLen) {
    glBindTexture(GL_TEXTURE_2D, m.texture);
    return true;
  }
  if (!m.texture) glGenTextures(1, &m.texture);
  glBindTexture(GL_TEXTURE_2D, m.texture);
  std::vector<GLuint> sources(static_cast<size_t>(dstLen));
  NearestSources(start, srcLen, dstLen, 0, dstLen, sources.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_R32UI, static_cast<GLsizei>(dstLen), 1, 0, GL_RED_INTEGER, GL_UNSIGNED_INT,
               sources.data());
  m.start = start;
  m.srcLen = srcLen;
  m.dstLen = dstLen;
  return glGetError() == GL_NO_ERROR;
}

GlPrograms::Presenter* GlPrograms::PresenterFor(bool sameSize) {
  Presenter& p = present_[sameSize ? 1 : 0];
  if (p.program || p.failed) return p.program ? &p : nullptr;
  p.program = Link(std::string(kPrelude) + (sameSize ? "#define SAME_SIZE 1\n" : "#define SAME_SIZE 0\n") + kPresent);
  if (!p.program) {
    p.failed = true;
    return nullptr;
  }
  glUseProgram(p.program);
  glUniform1i(glGetUniformLocation(p.program, "uBack"), 0);
  glUniform1i(glGetUniformLocation(p.program, "uMapX"), kMapXUnit);
  glUniform1i(glGetUniformLocation(p.program, "uMapY"), kMapYUnit);
  p.backSize = glGetUniformLocation(p.program, "uBackSize");
  p.viewSize = glGetUniformLocation(p.program, "uViewSize");
  return &p;
}

GlPrograms::Converter* GlPrograms::ConverterFor(const FormatLayout& l) {
  Converter& c = converters_[&l - kLayouts];
  if (c.program || c.failed) return c.program ? &c : nullptr;
  c.program = Link(ConvertSource(l));
  if (!c.program) {
    c.failed = true;
    return nullptr;
  }
  glUseProgram(c.program);
  glUniform1i(glGetUniformLocation(c.program, "uPlane0"), 0);
  glUniform1i(glGetUniformLocation(c.program, "uPlane1"), 1);
  glUniform1i(glGetUniformLocation(c.program, "uPlane2"), 2);
  glUniform1i(glGetUniformLocation(c.program, "uMapX"), kMapXUnit);
  glUniform1i(glGetUniformLocation(c.program, "uMapY"), kMapYUnit);
  return &c;
}

void GlPrograms::Destroy() {
  for (Converter& c : converters_)
    if (c.program) glDeleteProgram(c.program);
  for (Presenter& p : present_)
    if (p.program) glDeleteProgram(p.program);
  for (Map& m : maps_)
    if (m.texture) glDeleteTextures(1, &m.texture);
  *this = GlPrograms{};
}

bool GlPrograms::Convert(const FormatLayout& l, const GLuint planes[3], const RECT& s, GLuint fbo, uint32_t w,
                         uint32_t h) {
  const Converter* c = ConverterFor(l);
  if (!c) return false;
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glViewport(0, 0, static_cast<GLsizei>(w), static_cast<GLsizei>(h));
  glUseProgram(c->program);
  for (int i = 0; i < 3; ++i) {
    glActiveTexture(GL_TEXTURE0 + i);
    glBindTexture(GL_TEXTURE_2D, planes[i]);
  }
  if (!BindMap(maps_[0], kMapXUnit, s.left, s.right - s.left, w) ||
      !BindMap(maps_[1], kMapYUnit, s.top, s.bottom - s.top, h))
    return false;
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  return true;
}

bool GlPrograms::ToWindow(GLuint backTexture, uint32_t bw, uint32_t bh, uint32_t vw, uint32_t vh) {
  const Presenter* p = PresenterFor(bw == vw && bh == vh);
  if (!p) return false;
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glViewport(0, 0, static_cast<GLsizei>(vw), static_cast<GLsizei>(vh));
  glUseProgram(p->program);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, backTexture);
  glUniform2i(p->backSize, static_cast<GLint>(bw), static_cast<GLint>(bh));
  glUniform2i(p->viewSize, static_cast<GLint>(vw), static_cast<GLint>(vh));
  if ((bw != vw || bh != vh) && (!BindMap(maps_[2], kMapXUnit, 0, bw, vw) || !BindMap(maps_[3], kMapYUnit, 0, bh, vh)))
    return false;
  glDrawArrays(GL_TRIANGLES, 0, 3);
  return true;
}

}  // namespace kq::plat::d3d9
