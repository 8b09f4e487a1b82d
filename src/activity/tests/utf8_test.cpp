#include "activity/utf8.h"

#include <gtest/gtest.h>

namespace corvantis::activity {
namespace utf8_test {

constexpr const char* kFFFD = "\xEF\xBF\xBD";

TEST(Utf8, SanitizeReplacesEachMaximalInvalidPrefix) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"ñandú €𝄞", "ñandú €𝄞"},
      {"a\x80z", std::string("a") + kFFFD + "z"},
      {"a\xE2\x82", std::string("a") + kFFFD},  // one cut-off sequence is one replacement
      {"\xE2\x82(", std::string(kFFFD) + "("},
      {"\xED\xA0\x80", std::string(kFFFD) + kFFFD + kFFFD},              // encoded surrogate
      {"\xC0\xAF", std::string(kFFFD) + kFFFD},                          // overlong
      {"\xF4\x90\x80\x80", std::string(kFFFD) + kFFFD + kFFFD + kFFFD},  // past U+10FFFF
      {"\xFF", kFFFD},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitize_utf8(c.in), c.out) << testing::PrintToString(c.in);
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << testing::PrintToString(c.in);
    EXPECT_TRUE(is_valid_utf8(sanitize_utf8(c.in)));
  }
}

TEST(Utf8, DecodesWhatItAppends) {
  for (char32_t cp : {U'\0', U'A', U'\x7F', U'\x80', U'ñ', U'\x7FF', U'\x800', U'€', U'\xFFFF',
                      U'\x10000', U'𝄞', U'\x10FFFF'}) {
    std::string bytes;
    append_utf8(bytes, cp);
    std::size_t i = 0;
    EXPECT_EQ(decode_utf8(bytes, i), cp);
    EXPECT_EQ(i, bytes.size());
  }
}

TEST(Utf8, FromUtf16AndLatin1) {
  EXPECT_EQ(utf16_to_utf8(u"Contrato señor 𝄞"), "Contrato señor 𝄞");
  EXPECT_EQ(utf16_to_utf8(std::u16string{u'a', 0xD834, u'b'}), std::string("a") + kFFFD + "b");
  EXPECT_EQ(utf16_to_utf8(std::u16string{0xDD1E, 0xD834}), std::string(kFFFD) + kFFFD);
  EXPECT_EQ(latin1_to_utf8("Se\xF1or \xA9"), "Señor ©");
  EXPECT_EQ(first_code_points("añbñ", 2), "añ");
}

}  // namespace utf8_test
}  // namespace corvantis::activity
