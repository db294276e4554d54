// On-screen text: GBK text decoded with iconv, rendered with FreeType from a CJK-capable
// font that fontconfig finds, and blended into packed YUY2 pictures in place.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "kqcompanion.h"

namespace {

// Draws GBK text straight into packed YUY2 pictures. The exported calls all end in DrawText, which
// checks the picture, settles line height and colour, and hands a Canvas to the one TextRenderer
// of the process. That renderer decodes the text to code points, loads one glyph at a time and
// blends each twice, shadow then colour. Its font face and iconv descriptor are shared by all
// callers, so a mutex covers the whole of a draw. Without a font or a converter, pictures are left
// as they were.
struct Yuv {
  uint8_t y, u, v;
};

// The 4-bit text attribute's colours (BT.601 studio range); 8 to 15 repeat 0 to 7.
constexpr Yuv kPalette[8] = {
    {235, 128, 128},  // white
    {81, 90, 240},    // red
    {145, 54, 34},    // green
    {41, 240, 110},   // blue
    {210, 16, 146},   // yellow
    {170, 166, 16},   // cyan
    {106, 202, 222},  // magenta
    {16, 128, 128},   // black
};
constexpr Yuv kShadow = {16, 128, 128};
constexpr size_t kMaxTextBytes = 1024;
constexpr int kMaxLineHeight = 256;

// A picture to draw into: W x H pixels, rows `pitch` bytes apart.
struct Canvas {
  uint8_t* data;
  int width, height;
  // In bytes, unlike the stride of the exported calls, which counts pixels: a stride of 704
  // becomes a pitch of 1408.
  size_t pitch;
};

class TextRenderer {
 public:
  // Built on the first draw, so the font search runs once per process; a search that found nothing
  // is not repeated.
  static TextRenderer& Get() {
    static TextRenderer r;
    return r;
  }

  void Draw(const Canvas& c, const char* text, int x, int y, int lineHeight, const Yuv& colour) {
    std::lock_guard lock(mutex_);
    if (!face_ || cd_ == reinterpret_cast<iconv_t>(-1)) return;
    const std::u32string chars = Decode(text);
    if (chars.empty() || FT_Set_Pixel_Sizes(face_, 0, static_cast<FT_UInt>(lineHeight))) return;
    // FreeType metrics are in 1/64 pixel, so an ascender of 1408 puts the baseline 22 pixels below
    // y, which is the top of the line.
    const int baseline = y + static_cast<int>(face_->size->metrics.ascender >> 6);
    int pen = x;
    for (char32_t ch : chars) {
      // There is no wrapping: text that reaches the right edge is cut there.
      if (pen >= c.width) break;
      // A glyph that fails to load is left out and the pen stays put. Each load overwrites the
      // face's single glyph slot, so a glyph must be blended before the next one is loaded.
      if (FT_Load_Char(face_, ch, FT_LOAD_RENDER)) continue;
      const FT_GlyphSlot g = face_->glyph;
      const int gx = pen + g->bitmap_left, gy = baseline - g->bitmap_top;
      Blend(c, g->bitmap, gx + 1, gy + 1, kShadow);  // a shadow keeps light text legible on light scenes
      Blend(c, g->bitmap, gx, gy, colour);
      pen += static_cast<int>(g->advance.x >> 6);
    }
  }

 private:
  TextRenderer() {
    // Naming the byte order keeps iconv from putting a byte order mark before the text. Decode
    // reads the output as char32_t, which takes a little-endian host.
    cd_ = iconv_open("UTF-32LE", "GBK");
    if (FT_Init_FreeType(&library_)) {
      library_ = nullptr;
      return;
    }
    std::string file;
    int index = 0;
    if (FindFont(&file, &index) && FT_New_Face(library_, file.c_str(), index, &face_)) face_ = nullptr;
  }
  ~TextRenderer() {
    if (face_) FT_Done_Face(face_);
    if (library_) FT_Done_FreeType(library_);
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
  }

  // A scalable font covering simplified Chinese, as fontconfig ranks them.
  static bool FindFont(std::string* file, int* index) {
    // A configuration of its own, destroyed below, leaves the host's current fontconfig setup
    // alone.
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (!config) return false;
    bool found = false;
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(":lang=zh-cn:scalable=true"));
    if (pattern && FcConfigSubstitute(config, pattern, FcMatchPattern)) {
      FcDefaultSubstitute(pattern);
      FcResult result;
      FcPattern* match = FcFontMatch(config, pattern, &result);
      FcChar8* path = nullptr;
      // The path belongs to the match, so it is copied before the match is destroyed. The index
      // picks a face within a collection file.
      if (match && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch) {
        *file = reinterpret_cast<const char*>(path);
        if (FcPatternGetInteger(match, FC_INDEX, 0, index) != FcResultMatch) *index = 0;
        found = true;
      }
      if (match) FcPatternDestroy(match);
    }
    if (pattern) FcPatternDestroy(pattern);
    FcConfigDestroy(config);
    return found;
  }

  // GBK to code points; a byte iconv cannot place becomes '?' and decoding goes on after it.
  std::u32string Decode(const char* text) {
    const size_t len = strnlen(text, kMaxTextBytes);
    std::u32string out;
    // A GBK character takes at least one byte, so len bytes never yield more than len code points.
    std::vector<char32_t> buf(len + 1);
    // The descriptor outlives the call; this returns it to its initial state so that earlier text
    // cannot affect this one.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(text);
    size_t inLeft = len;
    while (inLeft > 0) {
      char* o = reinterpret_cast<char*>(buf.data());
      size_t oLeft = buf.size() * sizeof(char32_t);
      const size_t r = iconv(cd_, &in, &inLeft, &o, &oLeft);
      out.append(buf.data(), (buf.size() * sizeof(char32_t) - oLeft) / sizeof(char32_t));
      // E2BIG only means the buffer filled, and the loop goes on from where iconv stopped. Other
      // errors, including a two-byte character cut off at the end, cost one byte, so the loop
      // always advances.
      if (r == static_cast<size_t>(-1) && errno != E2BIG) {
        out.push_back(U'?');
        ++in;
        --inLeft;
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
      }
    }
    return out;
  }

  // Coverage-weighted blend of one glyph; luma per pixel, the pair's shared chroma by half
  // of each pixel's coverage. Everything outside the picture is skipped.
  static void Blend(const Canvas& c, const FT_Bitmap& bm, int left, int top, const Yuv& colour) {
    if (bm.pixel_mode != FT_PIXEL_MODE_GRAY) return;
    for (unsigned r = 0; r < bm.rows; ++r) {
      const int py = top + static_cast<int>(r);
      if (py < 0 || py >= c.height) continue;
      // The row number is made signed because a bitmap's pitch can be negative.
      const uint8_t* src = bm.buffer + static_cast<ptrdiff_t>(r) * bm.pitch;
      uint8_t* row = c.data + c.pitch * static_cast<size_t>(py);
      for (unsigned col = 0; col < bm.width; ++col) {
        const int px = left + static_cast<int>(col);
        const int a = src[col];
        if (a == 0 || px < 0 || px >= c.width) continue;
        uint8_t* p = row + 2 * static_cast<size_t>(px);
        // With luma 16, colour 235 and coverage 128, (219 * 128 + 127) / 255 adds 110, giving 126.
        p[0] = static_cast<uint8_t>(p[0] + ((colour.y - p[0]) * a + 127) / 255);
        // Two pixels share four bytes, Y U Y V: pixel 5 has its luma at byte 10 and its chroma at
        // bytes 9 and 11.
        uint8_t* pair = row + 4 * static_cast<size_t>(px / 2);
        // In an odd width the last pixel has no V byte inside the row, so only its luma changes.
        // At width 5, pixel 4 would need byte 11 of a 10-byte row.
        if (4 * static_cast<size_t>(px / 2) + 3 >= 2 * static_cast<size_t>(c.width)) continue;
        // Dividing by 510 halves the weight: two fully covered pixels take U from 128 to 184, then
        // to 212 for a target of 240.
        pair[1] = static_cast<uint8_t>(pair[1] + ((colour.u - pair[1]) * a + 255) / 510);
        pair[3] = static_cast<uint8_t>(pair[3] + ((colour.v - pair[3]) * a + 255) / 510);
      }
    }
  }

  std::mutex mutex_;
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
  iconv_t cd_ = reinterpret_cast<iconv_t>(-1);
};

void DrawText(uint8_t* picture, const char* text, int x, int y, int size, int colour, int width, int height,
              int stride) {
  if (!picture || !text || width <= 0 || height <= 0 || stride < width) return;
  // Text starting right of or below the picture shows nothing; far left or above neither,
  // and keeping the coordinates near the picture keeps the pen arithmetic from overflowing.
  constexpr int kFar = 1 << 20;
  if (x >= width || y >= height || x < -kFar || y < -kFar) return;
  // Without a size the height decides: 576 rows give 24, 1080 give 45, and 288 give 12, raised to
  // 16.
  const int lineHeight = size > 0 ? std::min(size, kMaxLineHeight) : std::clamp(height / 24, 16, 64);
  const Canvas canvas{picture, width, height, 2 * static_cast<size_t>(stride)};
  TextRenderer::Get().Draw(canvas, text, x, y, lineHeight, kPalette[colour & 7]);
}

}  // namespace

KQ_API void KQ_STDCALL ShowOSDIPC_32(uint8_t* picture, const char* text, int x, int y, int size, int colour, int width,
                                     int height, int stride) {
  DrawText(picture, text, x, y, size, colour, width, height, stride);
}

KQ_API void KQ_STDCALL ShowOSD8306Ex(uint8_t* picture, const char* text, int x, int y, int size, int colour, int width,
                                     int height, int stride) {
  DrawText(picture, text, x, y, size, colour, width, height, stride);
}

KQ_API void KQ_STDCALL ShowOSD8306ExEx(uint8_t* picture, const char* text, int x, int y, int size, int colour,
                                       int width, int height, int stride) {
  DrawText(picture, text, x, y, size, colour, width, height, stride);
}

KQ_API void KQ_STDCALL ShowOSDEx(const OsdRecord* records, const OsdPicture* picture, int count, int sizeCode, int, int,
                                 int, int, int, int, int, int, int) {
  if (!records || !picture || count <= 0 || picture->dwKind != 1) return;
  int size;
  switch (sizeCode) {
    case 0:
    case 1:
      size = 16;
      break;
    case 4:
    case 5:
      size = 32;
      break;
    default:
      return;
  }
  // Capped so that a huge unsigned width cannot turn negative as an int.
  const int w = static_cast<int>(std::min<uint32_t>(picture->dwWidth, INT32_MAX));
  const int h = static_cast<int>(std::min<uint32_t>(picture->dwHeight, INT32_MAX));
  const int stride = static_cast<int>(picture->dwPitch[0] / 2);
  for (int k = 0; k < count; ++k) {
    const OsdRecord& rec = records[k];
    // The recorded length is held to the array's size, and the string copy supplies the terminator
    // DrawText relies on.
    const size_t len = std::min<size_t>(rec.wTextLen, sizeof rec.byText);
    const std::string text(reinterpret_cast<const char*>(rec.byText), len);
    DrawText(picture->pPicture, text.c_str(), rec.wPosX, rec.wPosY, size, rec.byTextAttr, w, h, stride);
  }
}
