#pragma once

#include <cstddef>
#include <string_view>

namespace corvantis::backend {

// Where the first HTTP/1.1 request of a connection's bytes ends, so that the front can hold
// a request until it has arrived whole (headers and body) and keep what follows it for the
// next one.
struct RequestFrame {
  enum class State {
    incomplete,  // more bytes are needed
    complete,    // the request is bytes [0, end)
    // The body cannot be framed (a malformed length or chunk) or is larger than allowed:
    // the request is served from its headers alone (the server refuses it) and the
    // connection closes after the answer.
    refused,
  };
  State state = State::incomplete;
  std::size_t end = 0;
  // Whether the client waits for "100 Continue" before it sends the body.
  bool expects_continue = false;
  // The headers have arrived (in every state but an incomplete head).
  bool head_done = false;
};

RequestFrame frame_request(std::string_view bytes, std::size_t max_body);

}  // namespace corvantis::backend
