// The system language read from the locale environment.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/locale.h"

namespace kq::plat {
namespace {

// The part after the dot or @ does not change the result, and a bare "zh" counts as mainland
// Chinese. A name not in the table, such as xx_YY, falls back to US English, 0x0409.
TEST(Locale, NamesToLanguageIds) {
  const struct {
    const char* name;
    uint16_t id;
  } cases[] = {
      {"zh_CN.GBK", 0x0804},
      {"zh_CN.UTF-8", 0x0804},
      {"zh", 0x0804},
      {"zh_TW.UTF-8", 0x0404},
      {"zh_HK", 0x0C04},
      {"en_US.UTF-8", 0x0409},
      {"en_GB.UTF-8", 0x0809},
      {"de_DE@euro", 0x0407},
      {"C", 0x0409},
      {"POSIX", 0x0409},
      {"", 0x0409},
      {"xx_YY", 0x0409},
  };
  for (const auto& c : cases) EXPECT_EQ(LangIdFromLocaleName(c.name), c.id) << c.name;
  EXPECT_EQ(LangIdFromLocaleName(nullptr), kLangEnglishUs);
}

// LC_ALL beats LC_MESSAGES, which beats LANG: in the first row three languages compete and the
// Chinese one in LC_ALL wins.
TEST(Locale, FirstSetVariableDecides) {
  const struct {
    std::map<std::string, std::string> env;
    uint16_t id;
  } cases[] = {
      {{{"LC_ALL", "zh_CN.UTF-8"}, {"LC_MESSAGES", "en_US"}, {"LANG", "de_DE"}}, 0x0804},
      {{{"LC_ALL", ""}, {"LC_MESSAGES", "zh_CN"}, {"LANG", "en_US"}}, 0x0804},
      {{{"LANG", "zh_CN.GB18030"}}, 0x0804},
      {{{"LC_MESSAGES", "en_US"}, {"LANG", "zh_CN"}}, 0x0409},
      {{}, 0x0409},
  };
  for (const auto& c : cases) {
    // Stands in for getenv, with null for an unset variable, so the process environment is neither
    // read nor changed.
    const auto lookup = [&](const char* var) -> const char* {
      auto it = c.env.find(var);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(LangIdFromEnvironment(lookup), c.id);
  }
}

TEST(Locale, TestLanguageOverridesAndRestores) {
  const uint16_t before = GetSystemDefaultLangID();
  {
    TestLanguage zh(kLangChinesePrc);
    EXPECT_EQ(GetSystemDefaultLangID(), kLangChinesePrc);
    {
      TestLanguage en(kLangEnglishUs);
      EXPECT_EQ(GetSystemDefaultLangID(), kLangEnglishUs);
    }
    // The inner override puts back the value it found, not the system's own language, so overrides
    // nest as long as they end in reverse order.
    EXPECT_EQ(GetSystemDefaultLangID(), kLangChinesePrc);
  }
  EXPECT_EQ(GetSystemDefaultLangID(), before);
}

}  // namespace
}  // namespace kq::plat
