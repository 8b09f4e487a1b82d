#include <gtest/gtest.h>

#include "rest_query.h"

using namespace corvantis::backend;

TEST(RestQuery, ParsesNestedEmbeddingWithAliasesAndHints) {
  auto r = parse_select(
      "id,matter_id,dur:duration_minutes,matters(code,name,clients(legal_name,short_name)),signals!"
      "signal_id(title),*");
  ASSERT_TRUE(std::holds_alternative<std::vector<SelectItem>>(r));
  const auto& items = std::get<std::vector<SelectItem>>(r);
  ASSERT_EQ(items.size(), 6u);
  EXPECT_EQ(items[2].name, "duration_minutes");
  EXPECT_EQ(items[2].key(), "dur");
  EXPECT_TRUE(items[3].embed);
  ASSERT_EQ(items[3].children.size(), 3u);
  EXPECT_EQ(items[3].children[2].name, "clients");
  EXPECT_EQ(items[3].children[2].children[1].name, "short_name");
  EXPECT_EQ(items[4].hint, "signal_id");
  EXPECT_EQ(items[5].name, "*");
}

TEST(RestQuery, RefusesSelectListsThatAreNotPlainNames) {
  for (const char* bad : {"id,", "id;drop table x", "matters(code", "matters)code(", "\"id\"",
                          "id::text", "a b", "x!y", "*(a)", "1abc"}) {
    EXPECT_TRUE(std::holds_alternative<QueryError>(parse_select(bad))) << bad;
  }
}

TEST(RestQuery, ParsesFilterOperators) {
  struct Case {
    const char* text;
    const char* op;
    bool negate;
    std::vector<std::string> items;
    const char* value;
  };
  const Case cases[] = {
      {"eq.active", "eq", false, {}, "active"},
      {"eq.a.b,c", "eq", false, {}, "a.b,c"},
      {"not.eq.x", "eq", true, {}, "x"},
      {"is.null", "is", false, {}, "null"},
      {"not.is.null", "is", true, {}, "null"},
      {"in.(a,b, c)", "in", false, {"a", "b", "c"}, ""},
      {"in.(\"x,y\",\"q\\\"uote\",\" sp \")", "in", false, {"x,y", "q\"uote", " sp "}, ""},
      {"in.()", "in", false, {}, ""},
      {"gte.5", "gte", false, {}, "5"},
  };
  for (const auto& c : cases) {
    auto r = parse_filter("status", c.text);
    ASSERT_TRUE(std::holds_alternative<Filter>(r)) << c.text;
    const auto& f = std::get<Filter>(r);
    EXPECT_EQ(f.op, c.op) << c.text;
    EXPECT_EQ(f.negate, c.negate) << c.text;
    EXPECT_EQ(f.items, c.items) << c.text;
    EXPECT_EQ(f.value, c.value) << c.text;
  }
  for (const char* bad : {"active", "foo.bar", "is.maybe", "in.a,b", "in.(\"open", "not."}) {
    EXPECT_TRUE(std::holds_alternative<QueryError>(parse_filter("status", bad))) << bad;
  }
  EXPECT_TRUE(std::holds_alternative<QueryError>(parse_filter("sta tus", "eq.x")));
}

TEST(RestQuery, ParsesOrderTerms) {
  auto r = parse_order("started_at.asc.nullslast,created_at,code.desc.nullsfirst");
  ASSERT_TRUE(std::holds_alternative<std::vector<OrderTerm>>(r));
  const auto& o = std::get<std::vector<OrderTerm>>(r);
  ASSERT_EQ(o.size(), 3u);
  EXPECT_FALSE(o[0].descending);
  EXPECT_EQ(o[0].nulls_first, false);
  EXPECT_FALSE(o[1].nulls_first.has_value());
  EXPECT_TRUE(o[2].descending);
  EXPECT_EQ(o[2].nulls_first, true);
  for (const char* bad : {"code.up", "code.asc.desc", "co;de", "code.nullslast.nullsfirst", ""}) {
    EXPECT_TRUE(std::holds_alternative<QueryError>(parse_order(bad))) << bad;
  }
}

TEST(RestQuery, SplitsReservedParametersFromFilters) {
  auto r = parse_read_query({{"select", "id"},
                             {"status", "eq.active"},
                             {"limit", "40"},
                             {"offset", "10"},
                             {"order", "code.asc"}});
  ASSERT_TRUE(std::holds_alternative<ReadQuery>(r));
  const auto& q = std::get<ReadQuery>(r);
  EXPECT_EQ(q.limit, 40);
  EXPECT_EQ(q.offset, 10);
  ASSERT_EQ(q.filters.size(), 1u);
  EXPECT_EQ(q.filters[0].column, "status");
  EXPECT_TRUE(std::holds_alternative<QueryError>(parse_read_query({{"limit", "-1"}})));
  EXPECT_TRUE(std::holds_alternative<QueryError>(parse_read_query({{"limit", "1; select"}})));
}

TEST(RestQuery, EmbeddingNestsAtMostFourLevels) {
  std::string select = "id";
  for (int level = 0; level < 4; ++level) select = "id,t(" + select + ")";
  EXPECT_TRUE(std::holds_alternative<std::vector<SelectItem>>(parse_select(select)));
  EXPECT_TRUE(std::holds_alternative<QueryError>(parse_select("id,t(" + select + ")")));
  // A select far deeper than the limit is refused without recursing through all of it.
  std::string deep(100000, '(');
  deep = "a" + deep + std::string(100000, ')');
  EXPECT_TRUE(std::holds_alternative<QueryError>(parse_select(deep)));
}
