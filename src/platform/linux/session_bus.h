// A private connection to the user's session bus for one capture road, with its own main
// context made the calling thread's default: calls to objects the road exports are handled
// only when the road dispatches (each sample), on the sampling thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GMainContext GMainContext;
typedef struct _GVariant GVariant;

namespace corvantis::platform {

class SessionBus {
 public:
  // Nothing when there is no session bus (or it does not answer).
  static std::unique_ptr<SessionBus> connect();
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  GDBusConnection* connection() const { return connection_; }
  // Handles every message that has arrived.
  void dispatch();
  // The unique name that owns `name`, if any.
  std::optional<std::string> name_owner(const char* name);
  // A method call with a reply, waiting at most `timeout_ms`; the reply (owned by the caller,
  // g_variant_unref) or nothing, with the error's D-Bus name in `error_name` when given.
  GVariant* call(const char* destination, const char* path, const char* interface,
                 const char* method, GVariant* parameters, const char* reply_type,
                 int timeout_ms = 1000, std::string* error_name = nullptr);

 private:
  SessionBus() = default;
  GMainContext* context_ = nullptr;
  GDBusConnection* connection_ = nullptr;
};

}  // namespace corvantis::platform
