#include <gtest/gtest.h>

#include "crypto.h"
#include "jwt.h"

using namespace corvantis::backend;

namespace {
const std::string kSecret = "0123456789abcdef0123456789abcdef";

std::string replace_part(const std::string& token, int index, const std::string& part) {
  auto a = token.find('.');
  auto b = token.find('.', a + 1);
  if (index == 0) return part + token.substr(a);
  if (index == 1) return token.substr(0, a + 1) + part + token.substr(b);
  return token.substr(0, b + 1) + part;
}
}  // namespace

TEST(Jwt, SignedTokenVerifiesWithItsClaims) {
  crypto_init();
  auto token = jwt_sign({{"sub", "u1"}, {"role", "authenticated"}, {"exp", 2000}}, kSecret);
  auto result = jwt_verify(token, kSecret, 1000);
  ASSERT_TRUE(std::holds_alternative<nlohmann::json>(result));
  EXPECT_EQ(std::get<nlohmann::json>(result)["sub"], "u1");
}

TEST(Jwt, RefusesForgedExpiredAndMalformedTokens) {
  crypto_init();
  const auto good = jwt_sign({{"sub", "u1"}, {"role", "anon"}, {"exp", 2000}}, kSecret);
  const auto elevated_payload =
      base64url_encode(R"({"sub":"u1","role":"service_role","exp":2000})");
  const auto none_header = base64url_encode(R"({"alg":"none","typ":"JWT"})");
  struct Case {
    const char* name;
    std::string token;
    std::string secret;
    long long now;
  };
  const Case cases[] = {
      {"other secret", good, "another-secret-another-secret-xx", 1000},
      {"expired", good, kSecret, 2000},
      {"payload swapped", replace_part(good, 1, elevated_payload), kSecret, 1000},
      {"alg none", replace_part(replace_part(good, 0, none_header), 2, ""), kSecret, 1000},
      {"two parts", good.substr(0, good.rfind('.')), kSecret, 1000},
      {"four parts", good + ".x", kSecret, 1000},
      {"bad base64", replace_part(good, 2, "!!!"), kSecret, 1000},
      {"no exp", jwt_sign({{"sub", "u1"}}, kSecret), kSecret, 1000},
      {"other audience", jwt_sign({{"aud", "billing"}, {"exp", 2000}}, kSecret), kSecret, 1000},
      {"audience list without ours", jwt_sign({{"aud", {"a", "b"}}, {"exp", 2000}}, kSecret),
       kSecret, 1000},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(std::holds_alternative<JwtError>(jwt_verify(c.token, c.secret, c.now))) << c.name;
  }
}

TEST(Crypto, Base64UrlRoundTripsAndRejectsNonCanonicalText) {
  const std::string samples[] = {"",     "f",     "fo",     "foo",
                                 "foob", "fooba", "foobar", std::string("\xff\x00\xfe", 3)};
  for (const std::string& s : samples) {
    auto decoded = base64url_decode(base64url_encode(s));
    ASSERT_TRUE(decoded) << s;
    EXPECT_EQ(*decoded, s);
  }
  EXPECT_EQ(base64url_encode(sha256_raw("abc")), "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0");
  EXPECT_FALSE(base64url_decode("Zh"));  // "f" is "Zg": trailing bits must be zero
  EXPECT_FALSE(base64url_decode("a"));
  EXPECT_FALSE(base64url_decode("ab+/"));
}

TEST(Crypto, PasswordHashesVerifyOnlyTheirPassword) {
  crypto_init();
  const auto hash = hash_password("correct horse");
  EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u);
  EXPECT_TRUE(verify_password(hash, "correct horse"));
  EXPECT_FALSE(verify_password(hash, "correct horsE"));
  EXPECT_FALSE(verify_password("plain-text-password", "plain-text-password"));
}
