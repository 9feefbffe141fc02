#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "utils/curl_utils.h"

namespace {

using namespace std::chrono_literals;
using nuvexia::perception::utils::CurlUtils;

// A one-connection HTTP server on 127.0.0.1 and a free port. It reads one
// request, keeps it, and answers with `pieces` written one after another
// (none at all: it holds the connection open without answering).
class LoopbackServer {
 public:
  explicit LoopbackServer(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    listen(listener_, 1);
    socklen_t length = sizeof(address);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~LoopbackServer() {
    done_ = true;
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/result"; }
  // Request as received, complete once the answer was sent.
  std::string request() {
    thread_.join();
    thread_ = std::thread([] {});
    return request_;
  }

 private:
  void Serve() {
    const int connection = accept(listener_, nullptr, nullptr);
    if (connection < 0) return;
    ReadRequest(connection);
    if (pieces_.empty()) {
      while (!done_) std::this_thread::sleep_for(10ms);
    }
    for (const auto& piece : pieces_) {
      send(connection, piece.data(), piece.size(), MSG_NOSIGNAL);
      std::this_thread::sleep_for(5ms);
    }
    close(connection);
  }
  void ReadRequest(int connection) {
    char buffer[4096];
    size_t wanted = std::string::npos;
    while (wanted == std::string::npos || request_.size() < wanted) {
      const ssize_t n = recv(connection, buffer, sizeof(buffer), 0);
      if (n <= 0) return;
      request_.append(buffer, static_cast<size_t>(n));
      const size_t end = request_.find("\r\n\r\n");
      if (wanted == std::string::npos && end != std::string::npos) {
        const size_t field = request_.find("Content-Length: ");
        const size_t length =
            field == std::string::npos ? 0 : std::stoul(request_.substr(field + 16));
        wanted = end + 4 + length;
      }
    }
  }

  std::vector<std::string> pieces_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> done_{false};
  std::thread thread_;
  std::string request_;
};

std::string Answer(int status, const std::string& reason, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
         body;
}

std::string BodyOf(const std::string& request) {
  return request.substr(request.find("\r\n\r\n") + 4);
}

TEST(HttpPost, SendsBodyAndHeaderAndReturnsTheAnswer) {
  const std::string body = std::string("pose:\n  x: 1.5\n", 15) + std::string(1, '\0') + "tail";
  LoopbackServer server({Answer(200, "OK", "status: ok\n")});
  testing::internal::CaptureStderr();
  EXPECT_EQ(CurlUtils::HttpPost(server.Url(), body), "status: ok\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  const std::string request = server.request();
  EXPECT_EQ(request.rfind("POST /result HTTP/1.1\r\n", 0), 0u) << request;
  EXPECT_NE(request.find("\r\nContent-Type: application/x-yaml\r\n"), std::string::npos) << request;
  EXPECT_EQ(BodyOf(request), body);
}

TEST(HttpPost, EmptyBodyIsAZeroLengthPost) {
  LoopbackServer server({Answer(200, "OK", "")});
  EXPECT_EQ(CurlUtils::HttpPost(server.Url(), ""), "");
  const std::string request = server.request();
  EXPECT_EQ(request.rfind("POST ", 0), 0u);
  EXPECT_NE(request.find("\r\nContent-Length: 0\r\n"), std::string::npos) << request;
  EXPECT_EQ(BodyOf(request), "");
}

TEST(HttpPost, ErrorStatusBodyIsReturnedWithoutStandardErrorLine) {
  LoopbackServer server({Answer(500, "Internal Server Error", "error: broken\n")});
  testing::internal::CaptureStderr();
  EXPECT_EQ(CurlUtils::HttpPost(server.Url(), "a: 1\n"), "error: broken\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(HttpPost, AnswerInPiecesIsConcatenated) {
  const std::string answer = Answer(200, "OK", "first-second-third");
  LoopbackServer server({answer.substr(0, 20), answer.substr(20, answer.size() - 30),
                         answer.substr(answer.size() - 10)});
  EXPECT_EQ(CurlUtils::HttpPost(server.Url(), "a: 1\n"), "first-second-third");
}

TEST(HttpPost, ClosedPortReportsOnStandardError) {
  int port = 0;
  {
    LoopbackServer probe({Answer(200, "OK", "")});
    port = std::stoi(probe.Url().substr(17));
    CurlUtils::HttpPost(probe.Url(), "");
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(CurlUtils::HttpPost("http://127.0.0.1:" + std::to_string(port) + "/result", "a: 1\n"),
            "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "curl_easy_perform() failed: Couldn't connect to server\n");
}

TEST(HttpPost, SilentServerEndsAtTheTimeLimit) {
  LoopbackServer server({});
  CurlUtils::Limits limits;
  limits.total = 300ms;
  testing::internal::CaptureStderr();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(CurlUtils::HttpPost(server.Url(), "a: 1\n", limits), "");
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "curl_easy_perform() failed: Timeout was reached\n");
  EXPECT_GE(elapsed, 300ms);
  EXPECT_LT(elapsed, 30s);
}

// The ERROR line of an error status names the address without its login or
// query values.
TEST(HttpPost, ErrorLineHoldsNoCredentials) {
  LoopbackServer server({Answer(403, "Forbidden", "")});
  const std::string url =
      "http://robot:Pw7%2Cx@" + server.Url().substr(std::string("http://").size()) + "?token=Tk9";
  testing::internal::CaptureStdout();
  CurlUtils::HttpPost(url, "a: 1\n");
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("http post to http://***@127.0.0.1:"), std::string::npos) << log;
  EXPECT_NE(log.find("/result?token=*** answered status 403"), std::string::npos) << log;
  for (const char* secret : {"robot", "Pw7", "Tk9"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << log;
  }
}

}  // namespace
