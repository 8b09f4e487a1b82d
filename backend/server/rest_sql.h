#pragma once

// Turns a parsed REST request into one SQL statement. Table, column, relationship and
// function names are looked up in the schema cache and quoted; every value becomes a
// bound parameter.

#include <nlohmann/json.hpp>

#include <string>
#include <variant>
#include <vector>

#include "rest_query.h"
#include "schema_cache.h"

namespace corvantis::backend {

struct ApiError {
  int status = 400;
  std::string code;
  std::string message;
  std::string details;
  std::string hint;
};

struct Statement {
  std::string sql;  // yields one row: (json array text, row count)
  std::vector<std::string> params;
};

std::variant<Statement, ApiError> build_read(const SchemaCache& cache, const std::string& table,
                                             const ReadQuery& query);
// The count of rows matching the filters, ignoring limit and offset.
std::variant<Statement, ApiError> build_count(const SchemaCache& cache, const std::string& table,
                                              const ReadQuery& query);
std::variant<Statement, ApiError> build_delete(const SchemaCache& cache, const std::string& table,
                                               const ReadQuery& query);

struct RpcStatement {
  Statement statement;  // yields one row: the result as JSON text (absent for void)
  ReturnKind returns;
};

std::variant<RpcStatement, ApiError> build_rpc(const SchemaCache& cache,
                                               const std::string& function,
                                               const nlohmann::json& args);

}  // namespace corvantis::backend
