#include "rest_sql.h"

#include <set>

namespace corvantis::backend {

namespace {

class Builder {
 public:
  Builder(const SchemaCache& cache) : cache_(cache) {}

  std::string param(std::string value) {
    params_.push_back(std::move(value));
    return "$" + std::to_string(params_.size());
  }
  std::string next_alias() { return "_" + std::to_string(alias_counter_++); }
  std::vector<std::string> take_params() { return std::move(params_); }

  std::string qualified(const std::string& table) const {
    return quote_ident(cache_.schema) + "." + quote_ident(table);
  }

  // Projection of a select list over `alias`, a row of `table`.
  std::variant<std::string, ApiError> projection(const Table& table, const std::string& alias,
                                                 const std::vector<SelectItem>& items) {
    std::vector<std::string> parts;
    auto all_columns = [&] {
      for (const auto& c : table.columns)
        parts.push_back(alias + "." + quote_ident(c.name) + " as " + quote_ident(c.name));
    };
    if (items.empty()) all_columns();
    for (const auto& item : items) {
      if (item.name == "*") {
        all_columns();
      } else if (!item.embed) {
        if (!table.column(item.name)) return missing_column(table.name, item.name);
        parts.push_back(alias + "." + quote_ident(item.name) + " as " + quote_ident(item.key()));
      } else {
        auto sub = embed(table, alias, item);
        if (auto* e = std::get_if<ApiError>(&sub)) return *e;
        parts.push_back(std::get<std::string>(sub) + " as " + quote_ident(item.key()));
      }
    }
    if (parts.empty()) return std::string("");
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? ", " : "") + parts[i];
    return out;
  }

  std::variant<std::string, ApiError> where(const Table& table, const std::string& alias,
                                            const std::vector<Filter>& filters) {
    std::string out;
    for (const auto& f : filters) {
      const Column* col = table.column(f.column);
      if (!col) return missing_column(table.name, f.column);
      const std::string lhs = alias + "." + quote_ident(f.column);
      std::string cond;
      static const std::pair<const char*, const char*> comparisons[] = {
          {"eq", "="}, {"neq", "<>"}, {"gt", ">"}, {"gte", ">="}, {"lt", "<"}, {"lte", "<="}};
      for (const auto& [op, sql] : comparisons) {
        if (f.op == op) cond = lhs + " " + sql + " " + param(f.value);
      }
      if (f.op == "like" || f.op == "ilike") {
        std::string pattern = f.value;
        for (char& c : pattern) {
          if (c == '*') c = '%';
        }
        cond = lhs + "::text " + (f.op == "like" ? "like " : "ilike ") + param(pattern);
      } else if (f.op == "is") {
        cond = lhs + " is " +
               (f.value == "null"    ? "null"
                : f.value == "true"  ? "true"
                : f.value == "false" ? "false"
                                     : "unknown");
      } else if (f.op == "in") {
        nlohmann::json items = f.items;
        cond = lhs + " = any (array(select json_array_elements_text(" + param(items.dump()) +
               "::json))::" + col->type + "[])";
      }
      if (cond.empty())
        return ApiError{400, "PGRST100", "\"failed to parse filter\"", "unknown operator " + f.op,
                        ""};
      out += (out.empty() ? " where " : " and ") + (f.negate ? "not (" + cond + ")" : cond);
    }
    return out;
  }

  std::variant<std::string, ApiError> order_by(const Table& table, const std::string& alias,
                                               const std::vector<OrderTerm>& order) {
    std::string out;
    for (const auto& term : order) {
      if (!table.column(term.column)) return missing_column(table.name, term.column);
      out += (out.empty() ? " order by " : ", ") + alias + "." + quote_ident(term.column) +
             (term.descending ? " desc" : " asc");
      if (term.nulls_first) out += *term.nulls_first ? " nulls first" : " nulls last";
    }
    return out;
  }

  static ApiError missing_column(const std::string& table, const std::string& column) {
    return ApiError{400, "42703", "column " + table + "." + column + " does not exist", "", ""};
  }

 private:
  std::variant<std::string, ApiError> embed(const Table& parent, const std::string& parent_alias,
                                            const SelectItem& item) {
    const ApiError not_found{400, "PGRST200",
                             "Could not find a relationship between '" + parent.name + "' and '" +
                                 item.name + "' in the schema cache",
                             "Searched for a foreign key relationship between '" + parent.name +
                                 "' and '" + item.name + "' in the schema '" + cache_.schema +
                                 "', but no matches were found.",
                             ""};
    struct Candidate {
      const ForeignKey* fk;
      bool to_one;
    };
    std::vector<Candidate> candidates;
    const Table* target = cache_.table(item.name);
    auto hint_matches = [&](const ForeignKey& fk) {
      if (item.hint.empty()) return true;
      return fk.name == item.hint || (fk.columns.size() == 1 && fk.columns[0] == item.hint);
    };
    for (const auto& fk : cache_.foreign_keys) {
      if (!target || !hint_matches(fk)) continue;
      if (fk.table == parent.name && fk.ref_table == target->name)
        candidates.push_back({&fk, true});
      else if (fk.table == target->name && fk.ref_table == parent.name)
        candidates.push_back({&fk, false});
    }
    if (candidates.empty() && item.hint.empty()) {
      for (const auto& rel : cache_.computed) {
        if (rel.name == item.name && rel.table == parent.name)
          return computed(parent_alias, rel, item);
      }
    }
    if (candidates.empty()) return not_found;
    if (candidates.size() > 1) {
      return ApiError{300, "PGRST201",
                      "Could not embed because more than one relationship was found for '" +
                          parent.name + "' and '" + item.name + "'",
                      "",
                      "Try changing '" + item.name + "' to one of the relationships, e.g. '" +
                          item.name + "!" + candidates[0].fk->name + "'."};
    }
    const auto [fk, to_one] = candidates[0];
    const std::string alias = next_alias();
    std::string join;
    for (std::size_t i = 0; i < fk->columns.size(); ++i) {
      const std::string& child_col = fk->columns[i];
      const std::string& parent_col = fk->ref_columns[i];
      join += (i ? " and " : "") + (to_one ? alias + "." + quote_ident(parent_col) + " = " +
                                                 parent_alias + "." + quote_ident(child_col)
                                           : alias + "." + quote_ident(child_col) + " = " +
                                                 parent_alias + "." + quote_ident(parent_col));
    }
    return rows_of(*target, alias, qualified(target->name) + " " + alias + " where " + join, item,
                   to_one);
  }

  // The function takes the parent's whole row, as PostgREST calls computed relationships.
  std::variant<std::string, ApiError> computed(const std::string& parent_alias,
                                               const ComputedRelationship& rel,
                                               const SelectItem& item) {
    const Table* target = cache_.table(rel.ref_table);
    if (!target) return missing_table_error(rel.ref_table);
    const std::string alias = next_alias();
    return rows_of(*target, alias, qualified(rel.name) + "(" + parent_alias + ") " + alias, item,
                   rel.to_one);
  }

  std::variant<std::string, ApiError> rows_of(const Table& target, const std::string& alias,
                                              const std::string& from, const SelectItem& item,
                                              bool to_one) {
    auto inner = projection(target, alias, item.children);
    if (auto* e = std::get_if<ApiError>(&inner)) return *e;
    const std::string rows = next_alias();
    const std::string body = "select " + std::get<std::string>(inner) + " from " + from;
    if (to_one)
      return "(select row_to_json(" + rows + ") from (" + body + " limit 1) " + rows + ")";
    return "(select coalesce(json_agg(" + rows + "), '[]'::json) from (" + body + ") " + rows + ")";
  }

  ApiError missing_table_error(const std::string& table) const {
    return ApiError{404, "42P01", "relation \"" + cache_.schema + "." + table + "\" does not exist",
                    "", ""};
  }

  const SchemaCache& cache_;
  std::vector<std::string> params_;
  int alias_counter_ = 1;
};

ApiError missing_table(const SchemaCache& cache, const std::string& table) {
  return ApiError{404, "42P01", "relation \"" + cache.schema + "." + table + "\" does not exist",
                  "", ""};
}

}  // namespace

std::variant<Statement, ApiError> build_read(const SchemaCache& cache,
                                             const std::string& table_name,
                                             const ReadQuery& query) {
  const Table* table = cache.table(table_name);
  if (!table) return missing_table(cache, table_name);
  Builder b(cache);
  auto proj = b.projection(*table, "_0", query.select);
  if (auto* e = std::get_if<ApiError>(&proj)) return *e;
  auto where = b.where(*table, "_0", query.filters);
  if (auto* e = std::get_if<ApiError>(&where)) return *e;
  auto order = b.order_by(*table, "_0", query.order);
  if (auto* e = std::get_if<ApiError>(&order)) return *e;
  std::string inner = "select " + std::get<std::string>(proj) + " from " +
                      b.qualified(table->name) + " _0" + std::get<std::string>(where) +
                      std::get<std::string>(order);
  if (query.limit) inner += " limit " + std::to_string(*query.limit);
  if (query.offset) inner += " offset " + std::to_string(*query.offset);
  Statement s;
  s.sql = "select coalesce(json_agg(_r), '[]'::json)::text, count(*) from (" + inner + ") _r";
  s.params = b.take_params();
  return s;
}

std::variant<Statement, ApiError> build_count(const SchemaCache& cache,
                                              const std::string& table_name,
                                              const ReadQuery& query) {
  const Table* table = cache.table(table_name);
  if (!table) return missing_table(cache, table_name);
  Builder b(cache);
  auto where = b.where(*table, "_0", query.filters);
  if (auto* e = std::get_if<ApiError>(&where)) return *e;
  Statement s;
  s.sql = "select count(*) from " + b.qualified(table->name) + " _0" + std::get<std::string>(where);
  s.params = b.take_params();
  return s;
}

std::variant<Statement, ApiError> build_delete(const SchemaCache& cache,
                                               const std::string& table_name,
                                               const ReadQuery& query) {
  const Table* table = cache.table(table_name);
  if (!table) return missing_table(cache, table_name);
  Builder b(cache);
  auto where = b.where(*table, "_0", query.filters);
  if (auto* e = std::get_if<ApiError>(&where)) return *e;
  auto proj = b.projection(*table, "_0", query.select);
  if (auto* e = std::get_if<ApiError>(&proj)) return *e;
  Statement s;
  s.sql =
      "with _d as (delete from " + b.qualified(table->name) + " _0" + std::get<std::string>(where) +
      " returning _0.*) select coalesce(json_agg(_r), '[]'::json)::text, count(*) from (select " +
      std::get<std::string>(proj) + " from _d _0) _r";
  s.params = b.take_params();
  return s;
}

std::variant<RpcStatement, ApiError> build_rpc(const SchemaCache& cache, const std::string& name,
                                               const nlohmann::json& args) {
  if (!args.is_object()) {
    return ApiError{400, "PGRST102", "Invalid body: the arguments must be a JSON object", "", ""};
  }
  std::set<std::string> given;
  for (const auto& [key, _] : args.items()) given.insert(key);

  const Function* chosen = nullptr;
  auto range = cache.functions.equal_range(name);
  for (auto it = range.first; it != range.second; ++it) {
    const Function& fn = it->second;
    std::set<std::string> known;
    bool ok = true;
    for (const auto& a : fn.args) {
      known.insert(a.name);
      if (!a.has_default && !given.count(a.name)) ok = false;
    }
    for (const auto& key : given) {
      if (!known.count(key)) ok = false;
    }
    if (ok) {
      if (chosen) {
        return ApiError{300, "PGRST203",
                        "Could not choose the best candidate function between overloads of " +
                            cache.schema + "." + name,
                        "", ""};
      }
      chosen = &fn;
    }
  }
  if (!chosen) {
    std::string list;
    for (const auto& key : given) list += (list.empty() ? "" : ", ") + key;
    return ApiError{404, "PGRST202",
                    "Could not find the function " + cache.schema + "." + name + "(" + list +
                        ") in the schema cache",
                    "Searched for the function " + cache.schema + "." + name +
                        (given.empty() ? " without parameters" : " with parameters " + list) +
                        ", but no matches were found in the schema cache.",
                    ""};
  }

  Statement s;
  std::string call = quote_ident(cache.schema) + "." + quote_ident(chosen->name) + "(";
  std::string record_columns;
  bool first = true;
  for (const auto& a : chosen->args) {
    if (!given.count(a.name)) continue;
    call += (first ? "" : ", ") + quote_ident(a.name) + " := _a." + quote_ident(a.name);
    record_columns += (first ? "" : ", ") + quote_ident(a.name) + " " + a.type;
    first = false;
  }
  call += ")";
  // json_to_record turns the body into typed arguments in one go (arrays included).
  const std::string from =
      given.empty() ? "" : " from json_to_record($1::json) as _a(" + record_columns + ")";
  if (!given.empty()) s.params.push_back(args.dump());
  switch (chosen->returns) {
    case ReturnKind::Void:
      s.sql = "select " + call + from;
      break;
    case ReturnKind::Scalar:
      s.sql = "select to_json(" + call + ")::text" + from;
      break;
    case ReturnKind::Row:
      s.sql = "select to_json(_f)::text" + (given.empty() ? " from " : from + ", lateral ") + call +
              " _f";
      break;
    case ReturnKind::Set:
      s.sql = "select coalesce(json_agg(_f), '[]'::json)::text" +
              (given.empty() ? " from " : from + ", lateral ") + call + " _f";
      break;
  }
  return RpcStatement{std::move(s), chosen->returns};
}

}  // namespace corvantis::backend
