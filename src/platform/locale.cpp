/*
 * Turns a POSIX locale name into a language id. The name is cut into language and country, the
 * language picks a primary id, and a matching country overrides the default sublanguage.
 * GetSystemDefaultLangID first looks at a shared atomic override, which TestLanguage sets and
 * restores, and reads the environment only when that is negative.
 */
#include "platform/locale.h"

#include <atomic>
#include <cstdlib>
#include <string_view>

namespace kq::plat {

namespace {

// -1: no test language; otherwise the id to answer.
std::atomic<int32_t> g_testLangId{-1};

struct Primary {
  std::string_view code;
  uint16_t id;
};
// The languages a locale name most often carries; any other is taken as English.
constexpr Primary kPrimaries[] = {
    {"zh", 0x04}, {"en", 0x09}, {"de", 0x07}, {"fr", 0x0C}, {"es", 0x0A}, {"it", 0x10},
    {"ja", 0x11}, {"ko", 0x12}, {"pt", 0x16}, {"ru", 0x19}, {"nl", 0x13}, {"pl", 0x15},
};

struct Region {
  uint16_t primary;
  std::string_view country;
  uint16_t sub;
};
// Countries whose sublanguage is not the default one (1).
constexpr Region kRegions[] = {
    {0x04, "TW", 1}, {0x04, "CN", 2}, {0x04, "HK", 3}, {0x04, "SG", 4}, {0x04, "MO", 5},
    {0x09, "GB", 2}, {0x09, "AU", 3}, {0x09, "CA", 4}, {0x09, "NZ", 5}, {0x09, "IE", 6},
    {0x07, "CH", 2}, {0x07, "AT", 3}, {0x0C, "BE", 2}, {0x0C, "CA", 3}, {0x0C, "CH", 4},
    {0x0A, "MX", 2}, {0x10, "CH", 2}, {0x16, "BR", 1}, {0x16, "PT", 2}, {0x13, "BE", 2},
};

}  // namespace

uint16_t LangIdFromLocaleName(const char* name) {
  if (!name) return kLangEnglishUs;
  std::string_view s(name);
  // language[_COUNTRY][.charset][@modifier]
  s = s.substr(0, s.find_first_of(".@"));
  const size_t bar = s.find('_');
  const std::string_view lang = s.substr(0, bar);
  // Without the npos test, bar + 1 would wrap to 0 and "zh" would become its own country.
  const std::string_view country = bar == std::string_view::npos ? std::string_view() : s.substr(bar + 1);
  for (const Primary& p : kPrimaries) {
    if (p.code != lang) continue;
    // Chinese without a country is taken as the simplified (PRC) form.
    uint16_t sub = (p.id == 0x04 && country.empty()) ? 2 : 1;
    for (const Region& r : kRegions)
      if (r.primary == p.id && r.country == country) sub = r.sub;
    // "de_AT@euro" gives primary 0x07 and sublanguage 3, so 0x0C07.
    return MakeLangId(p.id, sub);
  }
  return kLangEnglishUs;
}

uint16_t LangIdFromEnvironment(const std::function<const char*(const char*)>& lookup) {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = lookup(var);
    // An empty variable falls through to the next, but an unknown name such as "C" ends the search
    // with English.
    if (v && *v) return LangIdFromLocaleName(v);
  }
  return kLangEnglishUs;
}

uint16_t GetSystemDefaultLangID() {
  const int32_t t = g_testLangId.load(std::memory_order_acquire);
  if (t >= 0) return static_cast<uint16_t>(t);
  return LangIdFromEnvironment([](const char* var) { return std::getenv(var); });
}

// Keeping the replaced value lets instances nest, provided they are destroyed in reverse order.
TestLanguage::TestLanguage(uint16_t langId) : previous_(g_testLangId.exchange(langId)) {}

TestLanguage::~TestLanguage() { g_testLangId.store(previous_); }

}  // namespace kq::plat
