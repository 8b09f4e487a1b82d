#include <gtest/gtest.h>

#include "rest_sql.h"

using namespace corvantis::backend;

namespace {
SchemaCache fixture() {
  SchemaCache c;
  c.tables["clients"] = Table{"clients", {{"id", "uuid"}, {"legal_name", "text"}}};
  c.tables["matters"] = Table{"matters", {{"id", "uuid"}, {"client_id", "uuid"}, {"code", "text"}}};
  c.tables["people"] =
      Table{"people", {{"id", "uuid"}, {"boss_id", "uuid"}, {"mentor_id", "uuid"}}};
  c.tables["teams"] = Table{"teams", {{"id", "uuid"}, {"lead_id", "uuid"}, {"deputy_id", "uuid"}}};
  c.foreign_keys.push_back({"matters_client_id_fkey", "matters", {"client_id"}, "clients", {"id"}});
  c.foreign_keys.push_back({"teams_lead_fkey", "teams", {"lead_id"}, "people", {"id"}});
  c.foreign_keys.push_back({"teams_deputy_fkey", "teams", {"deputy_id"}, "people", {"id"}});
  Function save{"save", {{"p_id", "uuid", false}, {"p_tags", "text[]", true}}, ReturnKind::Scalar};
  c.functions.emplace("save", save);
  return c;
}

ReadQuery query(std::vector<std::pair<std::string, std::string>> params) {
  return std::get<ReadQuery>(parse_read_query(params));
}
}  // namespace

TEST(RestSql, EmbedsBothDirectionsAndBindsEveryValue) {
  const auto cache = fixture();
  auto to_one =
      build_read(cache, "matters",
                 query({{"select", "code,clients(legal_name)"}, {"code", "eq.x' or 1=1--"}}));
  ASSERT_TRUE(std::holds_alternative<Statement>(to_one));
  const auto& s = std::get<Statement>(to_one);
  EXPECT_NE(s.sql.find("row_to_json"), std::string::npos);
  EXPECT_EQ(s.sql.find("or 1=1"), std::string::npos);
  ASSERT_EQ(s.params.size(), 1u);
  EXPECT_EQ(s.params[0], "x' or 1=1--");

  auto to_many =
      build_read(cache, "clients", query({{"select", "id,matters(code)"}, {"id", "in.(a,b)"}}));
  ASSERT_TRUE(std::holds_alternative<Statement>(to_many));
  EXPECT_NE(std::get<Statement>(to_many).sql.find("json_agg"), std::string::npos);
  EXPECT_EQ(std::get<Statement>(to_many).params[0], R"(["a","b"])");
}

TEST(RestSql, RefusesNamesMissingFromTheCatalogAndAmbiguousEmbeds) {
  const auto cache = fixture();
  struct Case {
    const char* table;
    std::vector<std::pair<std::string, std::string>> params;
    int status;
    const char* code;
  };
  const Case cases[] = {
      {"secrets", {}, 404, "42P01"},
      {"matters", {{"select", "nope"}}, 400, "42703"},
      {"matters", {{"nope", "eq.1"}}, 400, "42703"},
      {"matters", {{"order", "nope.asc"}}, 400, "42703"},
      {"matters", {{"select", "people(id)"}}, 400, "PGRST200"},
      {"teams", {{"select", "people(id)"}}, 300, "PGRST201"},
  };
  for (const auto& c : cases) {
    auto r = build_read(cache, c.table, query(c.params));
    ASSERT_TRUE(std::holds_alternative<ApiError>(r)) << c.table;
    EXPECT_EQ(std::get<ApiError>(r).status, c.status) << c.table;
    EXPECT_EQ(std::get<ApiError>(r).code, c.code) << c.table;
  }
  auto hinted = build_read(cache, "teams", query({{"select", "people!teams_lead_fkey(id)"}}));
  EXPECT_TRUE(std::holds_alternative<Statement>(hinted));
}

TEST(RestSql, MatchesFunctionsByNamedArguments) {
  const auto cache = fixture();
  auto ok = build_rpc(cache, "save", {{"p_id", "00000000-0000-4000-8000-000000000001"}});
  ASSERT_TRUE(std::holds_alternative<RpcStatement>(ok));
  EXPECT_NE(std::get<RpcStatement>(ok).statement.sql.find("json_to_record"), std::string::npos);
  EXPECT_TRUE(std::holds_alternative<RpcStatement>(
      build_rpc(cache, "save", {{"p_id", "x"}, {"p_tags", {"a"}}})));
  for (const auto& args :
       {nlohmann::json::object(), nlohmann::json{{"p_id", "x"}, {"p_other", 1}}}) {
    auto r = build_rpc(cache, "save", args);
    ASSERT_TRUE(std::holds_alternative<ApiError>(r)) << args.dump();
    EXPECT_EQ(std::get<ApiError>(r).code, "PGRST202");
  }
  EXPECT_EQ(std::get<ApiError>(build_rpc(cache, "missing", nlohmann::json::object())).status, 404);
  EXPECT_EQ(std::get<ApiError>(build_rpc(cache, "save", nlohmann::json::array())).code, "PGRST102");
}
