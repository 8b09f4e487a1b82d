#include "request_framing.h"

#include <gtest/gtest.h>

#include <string>

namespace corvantis::backend {
namespace {

using State = RequestFrame::State;

constexpr std::size_t kMax = 1000;

TEST(RequestFraming, WaitsForHeadersAndBodyAndKeepsWhatFollows) {
  const std::string get = "GET /a HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string post =
      "POST /b HTTP/1.1\r\nHost: x\r\ncontent-length: 5\r\nContent-Type: text/plain\r\n\r\nhello";
  EXPECT_EQ(frame_request("GET /a HTTP/1.1\r\nHost:", kMax).state, State::incomplete);
  EXPECT_FALSE(frame_request("GET /a HTTP/1.1\r\nHost:", kMax).head_done);

  const auto head_only = frame_request(post.substr(0, post.size() - 2), kMax);
  EXPECT_EQ(head_only.state, State::incomplete);
  EXPECT_TRUE(head_only.head_done);

  const auto pipelined = frame_request(get + post + get, kMax);
  EXPECT_EQ(pipelined.state, State::complete);
  EXPECT_EQ(pipelined.end, get.size());
  const auto second = frame_request(post + get, kMax);
  EXPECT_EQ(second.state, State::complete);
  EXPECT_EQ(second.end, post.size());
}

TEST(RequestFraming, ChunkedBodiesEndAtTheirLastChunkAndTrailers) {
  const std::string head = "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string body = "5;ext=1\r\nhello\r\nA\r\n0123456789\r\n0\r\nX-Trailer: 1\r\n\r\n";
  for (std::size_t cut = 0; cut < body.size(); ++cut)
    EXPECT_EQ(frame_request(head + body.substr(0, cut), kMax).state, State::incomplete) << cut;
  const auto whole = frame_request(head + body + "GET / HTTP/1.1\r\n\r\n", kMax);
  EXPECT_EQ(whole.state, State::complete);
  EXPECT_EQ(whole.end, head.size() + body.size());
}

TEST(RequestFraming, BodiesThatCannotBeFramedAreRefusedFromTheirHeaders) {
  const std::string cases[] = {
      "POST / HTTP/1.1\r\nContent-Length: 2001\r\n\r\n",
      "POST / HTTP/1.1\r\nContent-Length: 12x\r\n\r\n",
      "POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd",
      "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999999\r\n\r\n",
      "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\nabc",
      "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
      "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n800\r\n",
      "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcX\r\n",
  };
  for (const auto& request : cases) {
    const auto frame = frame_request(request, kMax);
    EXPECT_EQ(frame.state, State::refused) << request;
    EXPECT_EQ(frame.end, request.find("\r\n\r\n") + 4) << request;
  }
}

TEST(RequestFraming, TellsWhenTheClientWaitsToBeAskedForTheBody) {
  const auto frame =
      frame_request("PUT / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n", kMax);
  EXPECT_EQ(frame.state, State::incomplete);
  EXPECT_TRUE(frame.expects_continue);
}

}  // namespace
}  // namespace corvantis::backend
