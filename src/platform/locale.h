// The system's language as a language id (primary language in bits 0 to 9, sublanguage in
// bits 10 to 15), read from the locale environment: the first of LC_ALL, LC_MESSAGES and
// LANG that is set and not empty names the locale ("zh_CN.GBK", "en_GB.UTF-8", ...).
#pragma once

#include <cstdint>
#include <functional>

namespace kq::plat {

constexpr uint16_t kLangChinesePrc = 0x0804;  // Chinese, sublanguage 2 (simplified, PRC)
constexpr uint16_t kLangEnglishUs = 0x0409;   // also what an unset, "C" or unknown locale gives
constexpr uint16_t MakeLangId(uint16_t primary, uint16_t sub) {
  return static_cast<uint16_t>((sub << 10) | (primary & 0x3FF));
}

// The language id of a locale name; English (US) for a name it does not know.
uint16_t LangIdFromLocaleName(const char* name);
// The language id the environment names, with `lookup` standing in for getenv.
uint16_t LangIdFromEnvironment(const std::function<const char*(const char*)>& lookup);
// The system's language, read afresh on every call (or the one a TestLanguage sets).
uint16_t GetSystemDefaultLangID();

// While an instance lives, GetSystemDefaultLangID answers its language id.
class TestLanguage {
 public:
  explicit TestLanguage(uint16_t langId);
  ~TestLanguage();
  TestLanguage(const TestLanguage&) = delete;
  TestLanguage& operator=(const TestLanguage&) = delete;

 private:
  int32_t previous_;
};

}  // namespace kq::plat
