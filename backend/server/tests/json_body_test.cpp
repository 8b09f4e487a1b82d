#include <gtest/gtest.h>

#include "json_body.h"

using namespace corvantis::backend;

TEST(JsonBody, RefusesNestingDeeperThanTheLimitBeforeParsing) {
  const std::string deep = std::string(50000, '[') + std::string(50000, ']');
  auto r = parse_json_body(deep, 32);
  ASSERT_TRUE(std::holds_alternative<JsonBodyError>(r));
  EXPECT_EQ(std::get<JsonBodyError>(r), JsonBodyError::TooDeep);

  const std::string at_limit = std::string(32, '[') + std::string(32, ']');
  EXPECT_TRUE(std::holds_alternative<nlohmann::json>(parse_json_body(at_limit, 32)));
  const std::string over = "{\"a\":" + std::string(32, '[') + std::string(32, ']') + "}";
  EXPECT_TRUE(std::holds_alternative<JsonBodyError>(parse_json_body(over, 32)));
}

TEST(JsonBody, BracketsInsideStringsDoNotCount) {
  const std::string text = "{\"a\":\"" + std::string(100, '[') + "\\\"[{\",\"b\":[1,{\"c\":2}]}";
  auto r = parse_json_body(text, 3);
  ASSERT_TRUE(std::holds_alternative<nlohmann::json>(r));
  EXPECT_EQ(std::get<nlohmann::json>(r)["b"][1]["c"], 2);
}

TEST(JsonBody, EmptyIsAnEmptyObjectAndGarbageIsInvalid) {
  auto empty = parse_json_body("", 32);
  ASSERT_TRUE(std::holds_alternative<nlohmann::json>(empty));
  EXPECT_TRUE(std::get<nlohmann::json>(empty).is_object());
  for (const char* bad : {"{", "[1,", "\"x", "{\"a\":}", "\x01"}) {
    auto r = parse_json_body(bad, 32);
    ASSERT_TRUE(std::holds_alternative<JsonBodyError>(r)) << bad;
    EXPECT_EQ(std::get<JsonBodyError>(r), JsonBodyError::Invalid) << bad;
  }
}
