#pragma once

// A small libpq layer: connections with bound-parameter queries, and a fixed pool.

#include <libpq-fe.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace corvantis::backend {

struct DbError : std::runtime_error {
  std::string sqlstate;
  std::string detail;
  std::string hint;
  DbError(std::string state, const std::string& message, std::string d, std::string h)
      : std::runtime_error(message),
        sqlstate(std::move(state)),
        detail(std::move(d)),
        hint(std::move(h)) {}
};

// No connection became free within the pool's wait limit.
struct PoolTimeout : std::runtime_error {
  PoolTimeout() : std::runtime_error("no database connection became free in time") {}
};

using Param = std::optional<std::string>;

class Result {
 public:
  explicit Result(PGresult* res) : res_(res, PQclear) {}
  int rows() const { return PQntuples(res_.get()); }
  bool is_null(int row, int col) const { return PQgetisnull(res_.get(), row, col) != 0; }
  std::string text(int row, int col) const { return PQgetvalue(res_.get(), row, col); }
  std::optional<std::string> maybe(int row, int col) const {
    if (is_null(row, col)) return std::nullopt;
    return text(row, col);
  }

 private:
  std::shared_ptr<PGresult> res_;
};

class Connection {
 public:
  explicit Connection(const std::string& conninfo);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Result exec(const std::string& sql, const std::vector<Param>& params = {});
  // Like exec, but parses and plans each distinct statement text once per connection.
  Result exec_prepared(const std::string& sql, const std::vector<Param>& params = {});
  struct Step {
    std::string sql;
    std::vector<Param> params;
    bool prepared = false;
  };
  // Sends all steps in one round trip (libpq pipeline mode) and gives their results in
  // order. The first failing step throws; the steps after it are skipped by the server.
  std::vector<Result> pipeline(const std::vector<Step>& steps);

  // Rolls back whatever is open; used after a failure inside a transaction.
  void reset_transaction();
  bool healthy() const;
  void reconnect();

 private:
  Result check(PGresult* res);

  std::string conninfo_;
  PGconn* conn_ = nullptr;
  std::unordered_map<std::string, std::string> prepared_;
};

class Pool {
 public:
  // A request waits at most `wait` for a connection, then gets PoolTimeout: a few slow
  // requests must not queue every other one behind them without end.
  Pool(std::string conninfo, std::size_t size,
       std::chrono::milliseconds wait = std::chrono::milliseconds(5000));

  class Lease {
   public:
    Lease(Pool& pool, std::unique_ptr<Connection> conn) : pool_(&pool), conn_(std::move(conn)) {}
    Lease(Lease&& other) noexcept = default;
    ~Lease();
    Connection& operator*() { return *conn_; }
    Connection* operator->() { return conn_.get(); }

   private:
    Pool* pool_;
    std::unique_ptr<Connection> conn_;
  };

  Lease acquire();

 private:
  void release(std::unique_ptr<Connection> conn);

  std::string conninfo_;
  std::chrono::milliseconds wait_;
  std::mutex mutex_;
  std::condition_variable available_;
  std::vector<std::unique_ptr<Connection>> idle_;
};

// Runs `body` inside BEGIN/COMMIT, rolling back when it throws.
template <typename F>
auto in_transaction(Connection& conn, bool read_only, F&& body) {
  conn.exec(read_only ? "begin read only" : "begin");
  try {
    if constexpr (std::is_void_v<decltype(body())>) {
      body();
      conn.exec("commit");
    } else {
      auto result = body();
      conn.exec("commit");
      return result;
    }
  } catch (...) {
    conn.reset_transaction();
    throw;
  }
}

}  // namespace corvantis::backend
