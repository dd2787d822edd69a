#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "download/HttpClient.h"
#include "support/FaultServer.h"
#include "support/TempDir.h"
#include "support/TestServers.h"
#include "support/Wait.h"
#include "task/ImageData.h"

namespace meridane {
namespace {

using test::TFaultAction;
using test::TFaultServer;
using ::testing::HasSubstr;
using namespace std::string_literals;

const std::string Jpeg = "\xFF\xD8\xFF\xE0 a tile";
const std::string OkAnswer =
    "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(Jpeg.size()) + "\r\n\r\n" + Jpeg;

// The message of the EHttpError the GET threw, or nullopt when it succeeded.
std::optional<std::string> GetError(IHttpClient& client, const std::string& url, std::string& buffer) {
  try {
    client.Get(url, buffer);
  } catch (const EHttpError& e) {
    return e.what();
  }
  return std::nullopt;
}

// A port nothing listens on: bound once by us, then released.
int ClosedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

TEST(HttpClientRequest, ExactBytesOnTheWire) {
  TFaultServer server({TFaultAction::Respond(OkAnswer)});
  const std::string path = "/kh/v=91&s=Gal&x=843&y=388&z=10";
  const std::string self = "127.0.0.1:" + std::to_string(server.Port());
  const std::string fullHead =
      "Accept: text/html, */*\r\n"
      "Referer: http://maps.google.com/\r\n"
      "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)\r\n"
      "Connection: Keep_Alive\r\n";
  const auto full = [](THttpSettings& s) {
    s.Referer = "http://maps.google.com/";
    s.UserAgent = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)";
    s.Connection = "Keep_Alive";
    s.ExtraHeaders = {"Cookie: a=b"};
  };
  const auto proxy = [&server](THttpSettings& s, const std::string& user) {
    s.ProxyServer = "127.0.0.1";
    s.ProxyPort = server.Port();
    s.ProxyUsername = user;
    s.ProxyPassword = "tiles";
  };
  struct Case {
    const char* Name;
    std::function<void(THttpSettings&)> Setup;
    std::string Url;
    std::string Expected;
  };
  const Case cases[] = {
      {"defaults", [](THttpSettings&) {}, server.Url(path),
       "GET " + path + " HTTP/1.1\r\nHost: " + self +
           "\r\nAccept: text/html, */*\r\nUser-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n\r\n"},
      {"full profile", full, server.Url(path),
       "GET " + path + " HTTP/1.1\r\nHost: " + self + "\r\n" + fullHead + "Cookie: a=b\r\n\r\n"},
      // Credentials mean nothing without a proxy server and must not leak to the site.
      {"credentials without a proxy",
       [&](THttpSettings& s) {
         s.ProxyUsername = "meridane";
         s.ProxyPassword = "tiles";
       },
       server.Url(path),
       "GET " + path + " HTTP/1.1\r\nHost: " + self +
           "\r\nAccept: text/html, */*\r\nUser-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n\r\n"},
      {"proxy",
       [&](THttpSettings& s) {
         full(s);
         proxy(s, "meridane");
       },
       "http://khm.example.com" + path,
       "GET http://khm.example.com" + path + " HTTP/1.1\r\nHost: khm.example.com\r\n" + fullHead +
           "Proxy-Authorization: Basic bWVyaWRhbmU6dGlsZXM=\r\nCookie: a=b\r\n\r\n"},
      {"proxy without a user name", [&](THttpSettings& s) { proxy(s, ""); }, "http://khm.example.com:8080" + path,
       "GET http://khm.example.com:8080" + path +
           " HTTP/1.1\r\nHost: khm.example.com:8080\r\nAccept: text/html, */*\r\n"
           "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n\r\n"},
  };
  // One client for all, as a worker keeps its own: each request's lines follow
  // the settings and host it is made with.
  const auto client = MakeCurlHttpClient();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].Name);
    client->Settings = THttpSettings{};
    cases[i].Setup(client->Settings);
    std::string buffer;
    EXPECT_EQ(GetError(*client, cases[i].Url, buffer), std::nullopt);
    const std::vector<std::string> requests = server.Requests();
    ASSERT_EQ(requests.size(), i + 1);
    EXPECT_EQ(requests[i], cases[i].Expected);
  }
}

TEST(HttpClientKeepAlive, OneConnectionAcrossGetsAndErrorAnswers) {
  const std::string notFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found";
  TFaultServer server(
      {TFaultAction::Respond(OkAnswer), TFaultAction::Respond(notFound), TFaultAction::Respond(OkAnswer)});
  const auto client = MakeCurlHttpClient();
  std::string buffer = "before|";
  EXPECT_EQ(GetError(*client, server.Url("/a"), buffer), std::nullopt);
  EXPECT_EQ(GetError(*client, server.Url("/b"), buffer), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(GetError(*client, server.Url("/c"), buffer), std::nullopt);
  // Bodies are appended; the error answer's body is not.
  EXPECT_EQ(buffer, "before|" + Jpeg + Jpeg);
  EXPECT_EQ(server.Requests().size(), 3u);
  EXPECT_EQ(server.Connections(), 1);
}

struct TFaultCase {
  const char* Name;
  TFaultAction Action;
  ::testing::Matcher<std::string> Message;
};

// Each case against a fresh server and client: the GET fails with the message
// and leaves the buffer alone. A GET the limits do not end waits on a silent
// server past ctest's timeout, and on a trickle until it succeeds.
void ExpectFailures(const std::vector<TFaultCase>& cases) {
  for (const TFaultCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TFaultServer server({c.Action});
    const auto client = MakeCurlHttpClient();
    client->Settings.StallTimeoutSeconds = 1;
    client->Settings.TransferTimeoutSeconds = 2;
    std::string buffer = "kept";
    EXPECT_THAT(GetError(*client, server.Url("/tile"), buffer), ::testing::Optional(c.Message));
    EXPECT_EQ(buffer, "kept");
  }
}

const std::string PartialAnswer =
    "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: 1000\r\n\r\n\xFF\xD8\xFF\xE0" +
    std::string(200, 'x');

TEST(HttpClientFaults, BrokenConnections) {
  ExpectFailures({
      {"reset", TFaultAction::Reset(), "Socket Error # 10054\r\nConnection reset by peer."},
      {"closed before the answer", TFaultAction::Close(), "Connection Closed Gracefully."},
      {"closed inside the status line", TFaultAction::SendAndClose("HTTP/1.1 20"), "Connection Closed Gracefully."},
      {"closed inside the head", TFaultAction::SendAndClose("HTTP/1.1 200 OK\r\nContent-Le"),
       "Connection Closed Gracefully."},
      {"closed inside the body", TFaultAction::SendAndClose(PartialAnswer), "Connection Closed Gracefully."},
  });
}

std::string ImageHead(std::size_t length) {
  return "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

TEST(HttpClientFaults, StalledServers) {
  ExpectFailures({
      {"silent", TFaultAction::Silence(), HasSubstr("Socket Error # 10060")},
      {"stalled inside the body", TFaultAction::Respond(PartialAnswer), HasSubstr("Socket Error # 10060")},
      // Ten bytes a second never leave a second without a byte; the whole body would take 8 s.
      {"trickling", TFaultAction::Trickle(ImageHead(80), "\xFF\xD8\xFF\xE0" + std::string(76, 'x'), 1, 100),
       HasSubstr("Socket Error # 10060")},
      // 2 KB a second passes every stall window; the whole would take 30 s.
      {"trickling just above the stall rate",
       TFaultAction::Trickle(ImageHead(60000), "\xFF\xD8\xFF\xE0" + std::string(59996, 'x'), 200, 100),
       HasSubstr("Socket Error # 10060")},
      {"an error body trickling without end",
       TFaultAction::Trickle("HTTP/1.1 500 Internal Server Error\r\n\r\n", std::string(60000, 'x'), 200, 100),
       HasSubstr("Socket Error # 10060")},
  });
}

// A server's words reach the log: a status line never brings a line break
// or a terminal's control sequence with it.
TEST(HttpClientFaults, StatusLineStaysOneLineOfText) {
  ExpectFailures({
      {"carriage return", TFaultAction::Respond("HTTP/1.1 404 Not\rFound\r\nContent-Length: 0\r\n\r\n"),
       "HTTP/1.1 404 Not Found"},
      {"escape and tab", TFaultAction::Respond("HTTP/1.1 500 A\x1b]0;x\x07\tB\x7f\r\nContent-Length: 0\r\n\r\n"),
       "HTTP/1.1 500 A ]0;x  B "},
  });
}

// A body beyond the limit is read no further, however long it claims to be or
// is, and the same client then fetches the next tile. (Bodies without end and
// their memory: DownThreadTest.)
TEST(HttpClientFaults, BodiesBeyondTheLimit) {
  const std::string jpegStart = "\xFF\xD8\xFF\xE0";
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const auto chunk = [](const std::string& bytes) {
    char size[16];
    std::snprintf(size, sizeof size, "%zx", bytes.size());
    return size + "\r\n"s + bytes + "\r\n";
  };
  struct Case {
    const char* Name;
    TFaultAction Action;
    long long Limit;
    std::optional<std::string> Message;  // none: fetched
    std::string Body = {};               // what is fetched then
  };
  const Case cases[] = {
      {"endless error body", TFaultAction::Endless("HTTP/1.1 404 Not Found\r\n\r\n"), 1 << 20,
       "HTTP/1.1 404 Not Found"},
      {"length at the limit", TFaultAction::Respond(OkAnswer), static_cast<long long>(Jpeg.size()), std::nullopt, Jpeg},
      {"length a byte over", TFaultAction::Respond(OkAnswer), static_cast<long long>(Jpeg.size()) - 1,
       std::string(TooLargeMessage)},
      {"chunks up to the limit", TFaultAction::Respond(chunked + chunk(jpegStart) + chunk("abcd") + chunk("")), 8,
       std::nullopt, jpegStart + "abcd"},
      {"chunks a byte over", TFaultAction::Respond(chunked + chunk(jpegStart) + chunk("abcde") + chunk("")), 8,
       std::string(TooLargeMessage)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TFaultServer server({c.Action, TFaultAction::Respond(OkAnswer)});
    const auto client = MakeCurlHttpClient();
    client->Settings.MaxBodyBytes = c.Limit;
    // Ends a transfer without a bound before it takes the test's time.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    client->Settings.StopRequested = [end] { return std::chrono::steady_clock::now() > end; };
    std::string buffer = "kept";
    EXPECT_EQ(GetError(*client, server.Url("/tile"), buffer), c.Message);
    EXPECT_EQ(buffer, "kept" + c.Body);
    client->Settings.MaxBodyBytes = 1 << 20;
    client->Settings.StopRequested = nullptr;
    buffer.clear();
    EXPECT_EQ(GetError(*client, server.Url("/next"), buffer), std::nullopt);
    EXPECT_EQ(buffer, Jpeg);
  }
}

// What goes wrong inside a transfer ends it as a failed GET and leaves the
// client working: an exception thrown through curl had left the handle in its
// transfer for good ("Failed initialization" for every later GET).
TEST(HttpClientFaults, FailureInsideATransferLeavesTheClientWorking) {
  TFaultServer server({TFaultAction::Respond(OkAnswer)});
  const auto client = MakeCurlHttpClient();
  int asked = 0;
  client->Settings.StopRequested = [&asked]() -> bool {
    if (++asked == 1) throw std::runtime_error("hook failed");
    return false;
  };
  std::string buffer = "kept";
  EXPECT_EQ(GetError(*client, server.Url("/a"), buffer), "hook failed");
  EXPECT_EQ(GetError(*client, server.Url("/b"), buffer), std::nullopt);
  EXPECT_EQ(buffer, "kept" + Jpeg);
}

// A stop ends a GET that waits for a silent server within a fraction of a
// second: curl's own loop looked at it only once a second.
TEST(HttpClientFaults, StopEndsAWaitingGetSoon) {
  TFaultServer server({TFaultAction::Silence()});
  const auto client = MakeCurlHttpClient();
  const auto start = std::chrono::steady_clock::now();
  const auto stopAt = start + std::chrono::milliseconds(300);
  client->Settings.StopRequested = [stopAt] { return std::chrono::steady_clock::now() >= stopAt; };
  std::string buffer = "kept";
  EXPECT_EQ(GetError(*client, server.Url("/tile"), buffer), std::string(StoppedMessage));
  EXPECT_EQ(buffer, "kept");
  EXPECT_LT(std::chrono::steady_clock::now() - stopAt, std::chrono::milliseconds(500));
}

// Slow is not stalled: about 3 KB a second over two stall windows arrives whole.
TEST(HttpClientFaults, SlowButSteadyServer) {
  const std::string body = "\xFF\xD8\xFF\xE0" + std::string(6000, 'x');
  TFaultServer server({TFaultAction::Trickle(ImageHead(body.size()), body, 600, 200)});
  const auto client = MakeCurlHttpClient();
  client->Settings.StallTimeoutSeconds = 1;
  std::string buffer;
  EXPECT_EQ(GetError(*client, server.Url("/tile"), buffer), std::nullopt);
  EXPECT_EQ(buffer, body);
}

TEST(HttpClientFaults, RefusedAndForeignUrls) {
  const auto client = MakeCurlHttpClient();
  std::string buffer = "kept";
  EXPECT_EQ(GetError(*client, "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/tile", buffer),
            "Socket Error # 10061\r\nConnection refused.");

  TFaultServer server({TFaultAction::Respond(OkAnswer)});
  const std::string authority = "127.0.0.1:" + std::to_string(server.Port());
  for (const std::string& url : {"file:///etc/passwd"s, "ftp://" + authority + "/tile.jpg", authority + "/tile.jpg",
                                 "gopher://" + authority + "/tile.jpg"}) {
    SCOPED_TRACE(url);
    EXPECT_NE(GetError(*client, url, buffer), std::nullopt);
  }
  EXPECT_EQ(buffer, "kept");
  EXPECT_EQ(server.Connections(), 0);
}

// Tests against the nginx and tinyproxy that the ctest fixture "servers" starts.
class ServersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Http = test::TestServerAddress("http");
    const std::string p = test::TestServerAddress("proxy");
    if (Http.empty() || p.empty())
      GTEST_SKIP() << "no test servers in MERIDANE_TEST_SERVERS_DIR; "
                      "run through ctest, whose fixture 'servers' starts nginx and tinyproxy";
    Dir = std::getenv("MERIDANE_TEST_SERVERS_DIR");
    ProxyHost = p.substr(0, p.rfind(':'));
    ProxyPort = std::stoi(p.substr(p.rfind(':') + 1));
  }

  std::string Url(const std::string& path) const { return "http://" + Http + path; }
  static std::string TilePath(int x, int y, const std::string& galileo = "Gal") {
    return "/kh/v=91&s=" + galileo + "&x=" + std::to_string(x) + "&y=" + std::to_string(y) + "&z=10";
  }
  std::string TileFile(int x, int y) const {
    return test::ReadAll(Dir + "/tiles/10/" + std::to_string(x) + "/" + std::to_string(y) + ".jpg");
  }

  // The $connection of each access log line whose request URI holds marker.
  std::vector<std::string> ConnectionsOf(const std::string& marker, std::size_t expected) const {
    std::vector<std::string> ids;
    // nginx logs a request just after answering it: read until all are there.
    test::WaitFor([&] {
      ids.clear();
      std::ifstream log(Dir + "/access.log");
      for (std::string line; std::getline(log, line);)
        if (line.find(marker) != std::string::npos) ids.push_back(line.substr(0, line.find(' ')));
      return ids.size() >= expected;
    });
    return ids;
  }

  std::string Http, Dir, ProxyHost;
  int ProxyPort = 0;
};

TEST_F(ServersTest, TilesThroughTheUrlPattern) {
  const auto client = MakeCurlHttpClient();
  for (const std::string galileo : {"", "G", "Gal", "Galileo"}) {
    SCOPED_TRACE("s=" + galileo);
    std::string buffer;
    EXPECT_EQ(GetError(*client, Url(TilePath(843, 388, galileo)), buffer), std::nullopt);
    EXPECT_EQ(buffer, TileFile(843, 388));
  }
  std::string last;
  EXPECT_EQ(GetError(*client, Url(TilePath(852, 397)), last), std::nullopt);
  EXPECT_EQ(last, TileFile(852, 397));
  EXPECT_TRUE(IsImageData(last));
  EXPECT_NE(last, TileFile(843, 388));
}

TEST_F(ServersTest, ErrorAnswersGiveTheStatusLine) {
  struct Case {
    std::string Path;
    std::string Message;
  };
  const Case cases[] = {
      {"/status/404", "HTTP/1.1 404 Not Found"},
      {"/status/403", "HTTP/1.1 403 Forbidden"},
      {"/status/500", "HTTP/1.1 500 Internal Server Error"},
      {"/status/400", "HTTP/1.1 400 Bad Request"},
      {TilePath(842, 388), "HTTP/1.1 404 Not Found"},
      {TilePath(850, 390), "HTTP/1.1 403 Forbidden"},
      {TilePath(851, 390), "HTTP/1.1 500 Internal Server Error"},
      {TilePath(843, 388, "Gx"), "HTTP/1.1 404 Not Found"},
  };
  // One client throughout: nginx closes the connection after some of these,
  // and the next GET must still work.
  const auto client = MakeCurlHttpClient();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Path);
    std::string buffer = "kept";
    EXPECT_EQ(GetError(*client, Url(c.Path), buffer), c.Message);
    EXPECT_EQ(buffer, "kept");
  }
  std::string buffer = "kept";
  EXPECT_THAT(GetError(*client, Url("/redirect"), buffer), ::testing::Optional(HasSubstr("302")));
  EXPECT_EQ(buffer, "kept");
  EXPECT_EQ(GetError(*client, Url(TilePath(843, 389)), buffer), std::nullopt);
  EXPECT_EQ(buffer, "kept" + TileFile(843, 389));
}

TEST_F(ServersTest, NonImageBodiesAreTheCallersBusiness) {
  const auto client = MakeCurlHttpClient();
  std::string text;
  EXPECT_EQ(GetError(*client, Url("/text"), text), std::nullopt);
  EXPECT_THAT(text, HasSubstr("<html>"));
  EXPECT_FALSE(IsImageData(text));
  std::string empty;
  EXPECT_EQ(GetError(*client, Url("/empty"), empty), std::nullopt);
  EXPECT_EQ(empty, "");
  EXPECT_FALSE(IsImageData(empty));
}

TEST_F(ServersTest, KeepAliveWithNginx) {
  std::ostringstream marker;
  marker << "keepalive=" << ::getpid() << '-' << std::chrono::steady_clock::now().time_since_epoch().count();
  const auto client = MakeCurlHttpClient();
  std::string buffer;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(GetError(*client, Url("/tile.jpg?" + marker.str()), buffer), std::nullopt);
  const std::vector<std::string> ids = ConnectionsOf(marker.str(), 3);
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids[0], ids[1]);
  EXPECT_EQ(ids[1], ids[2]);
}

TEST_F(ServersTest, ThroughTinyproxy) {
  using ::testing::Optional;
  const std::string refused = "HTTP/1.0 407 Proxy Authentication Required";
  struct Case {
    const char* Name;
    std::string User, Password;
    ::testing::Matcher<std::optional<std::string>> Message;
  };
  const Case cases[] = {
      {"right password", "meridane", "tiles", ::testing::Eq(std::nullopt)},
      {"no credentials", "", "tiles", Optional(refused)},
      // tinyproxy 1.11 answers a wrong password with 401 rather than 407.
      {"wrong password", "meridane", "files", Optional(::testing::AnyOf(refused, "HTTP/1.0 401 Unauthorized"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto client = MakeCurlHttpClient();
    client->Settings.ProxyServer = ProxyHost;
    client->Settings.ProxyPort = ProxyPort;
    client->Settings.ProxyUsername = c.User;
    client->Settings.ProxyPassword = c.Password;
    std::string buffer;
    EXPECT_THAT(GetError(*client, Url(TilePath(844, 390)), buffer), c.Message);
    EXPECT_EQ(buffer, c.User == "meridane" && c.Password == "tiles" ? TileFile(844, 390) : "");
  }
}

TEST(HttpClientHelpers, BasicCredentials) {
  struct Case {
    std::string User, Password, Expected;
  };
  const Case cases[] = {
      {"Aladdin", "open sesame", "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
      {"meridane", "tiles", "Basic bWVyaWRhbmU6dGlsZXM="},
      {"ab", "", "Basic YWI6"},
      {"a", "", "Basic YTo="},
      {"", "", "Basic Og=="},
      {"abc", "d", "Basic YWJjOmQ="},
      {"\xFB\xFF", "\xBF", "Basic +/86vw=="},
  };
  for (const Case& c : cases) EXPECT_EQ(BasicCredentials(c.User, c.Password), c.Expected) << c.User;
}

}  // namespace
}  // namespace meridane
