#pragma once

// What the REST layer knows of the exposed schema, read from the catalog at start-up:
// tables and their columns, foreign keys between them, and callable functions.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvantis::backend {

class Connection;

struct Column {
  std::string name;
  std::string type;  // format_type() text, e.g. "uuid", "timestamp with time zone"
};

struct Table {
  std::string name;
  std::vector<Column> columns;
  const Column* column(const std::string& name) const;
};

struct ForeignKey {
  std::string name;
  std::string table;
  std::vector<std::string> columns;
  std::string ref_table;
  std::vector<std::string> ref_columns;
};

// A function of one table's row returning rows of another table: an embeddable
// relationship named after the function, as PostgREST's computed relationships.
struct ComputedRelationship {
  std::string name;  // the function
  std::string table;
  std::string ref_table;
  bool to_one = false;  // returns one row, or a set declared "rows 1"
};

struct FunctionArg {
  std::string name;
  std::string type;
  bool has_default = false;
};

enum class ReturnKind { Void, Scalar, Row, Set };

struct Function {
  std::string name;
  std::vector<FunctionArg> args;
  ReturnKind returns = ReturnKind::Scalar;
};

struct SchemaCache {
  std::string schema = "public";
  std::map<std::string, Table> tables;
  std::vector<ForeignKey> foreign_keys;
  std::vector<ComputedRelationship> computed;
  std::multimap<std::string, Function> functions;

  const Table* table(const std::string& name) const;
};

SchemaCache load_schema_cache(Connection& conn, const std::string& schema);

std::string quote_ident(const std::string& name);

}  // namespace corvantis::backend
