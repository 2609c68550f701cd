// The connection against scripted peers: the bytes it sends and how it reads what comes
// back, byte by byte, including broken and hostile answers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>

#include <cstdio>
#include <fstream>

#include "net/client_harness.h"
#include "net/host_lookup.h"
#include "net/scripted_server.h"
#include "support/peers.h"

using namespace qm;
using namespace qm::test;

namespace {

std::uint32_t FakeResolve(const std::string& name) {
    if (name == "peer.test" || name == "proxy.test") {
        in_addr a{};
        inet_pton(AF_INET, "127.0.0.1", &a);
        return a.s_addr;
    }
    return net::kNoAddress;
}

class ClientTest : public NetTest {
protected:
    void SetUp() override {
        NetTest::SetUp();
        net::SetResolverForTesting(&FakeResolve);
        net::ClearHostCache();
    }
    void TearDown() override {
        platform::RunUntil([] { return net::RunningLookups() == 0; }, 5000);
        net::SetResolverForTesting(nullptr);
    }
    void Prepare(net::DownloadConnection& c, const std::string& url) {
        Attach(c, e);
        c.SetURL(url);
        c.TimeOut = 5000;
    }
    Events e;
};

const char kOk[] = "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello";

}  // namespace

TEST_F(ClientTest, DirectRequestTextByteForByte) {
    ScriptedServer s({{ReadRequest(), Send(kOk), Close()}});
    net::DownloadConnection c;
    Prepare(c, "http://127.0.0.1:" + std::to_string(s.Port()) + "/dir/a.html");
    c.IfModifiedSince = "Sat, 01 Jan 2000 00:00:00 GMT \r\n";
    c.UserName = "Aladdin";
    c.Password = "open sesame";
    c.Challenge = "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\n\r\n";
    c.Referer = "http://r/";
    c.ResumeFrom = 10;
    c.RangeEnd = 20;
    net::DownloadConnection::UserAgent = "Agent/1";
    ASSERT_TRUE(c.Start(false));
    EXPECT_TRUE(c.Busy);
    ASSERT_TRUE(RunToDone(e)) << e.Dump();
    std::string expected =
        "GET /dir/a.html HTTP/1.1\r\n"
        "If-Modified-Since: Sat, 01 Jan 2000 00:00:00 GMT\r\n"
        "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n"
        "Accept: */*\r\n"
        "Accept-Encoding: identity\r\n"
        "Referer: http://r/\r\n"
        "Range: bytes=10-20\r\n"
        "User-Agent: Agent/1\r\n"
        "Host: 127.0.0.1:" +
        std::to_string(s.Port()) +
        "\r\n"
        "Connection: close\r\n"
        "Pragma: no-cache\r\n\r\n";
    EXPECT_EQ(s.Received().at(0), expected);
    EXPECT_EQ(e.code, 0);
    EXPECT_EQ(c.Received, 15) << "counted from ResumeFrom";
    EXPECT_TRUE(e.Has("GET /dir/a.html HTTP/1.1", 3));
    EXPECT_TRUE(e.Has("Pragma: no-cache", 3));
    EXPECT_TRUE(e.Has("Connecting to host 127.0.0.1...", 0));
    EXPECT_TRUE(e.Has("Host 127.0.0.1 connected. Waiting for " + c.GetURL() + ".", 0));
}

TEST_F(ClientTest, CredentialsAnswerOnlyAChallengeAndHttpsRefererStaysHome) {
    ScriptedServer s({{ReadRequest(), Send(kOk), Close()},
                      {ReadRequest(), Send(kOk), Close()},
                      {ReadRequest(), Send(kOk), Close()}});
    net::DownloadConnection c;
    const std::string url = "http://127.0.0.1:" + std::to_string(s.Port()) + "/dir/a%20b.html";
    Prepare(c, url);
    c.UserName = "alice";
    c.Password = "secret";
    c.Referer = "HTTPS://secure.test/page.html";
    ASSERT_TRUE(c.Start(false));
    ASSERT_TRUE(RunToDone(e)) << e.Dump();
    // No challenge yet: nothing of the password, and no https address over plain http.
    EXPECT_EQ(s.Received().at(0).find("Authorization"), std::string::npos) << s.Received().at(0);
    EXPECT_EQ(s.Received().at(0).find("Referer"), std::string::npos) << s.Received().at(0);

    // A Digest challenge is answered for the request target as sent.
    e = Events{};
    Prepare(c, url);
    c.Referer = "http://plain.test/";
    c.Challenge =
        "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\", "
        "qop=\"auth\", algorithm=SHA-256\r\n\r\n";
    ASSERT_TRUE(c.Start(false));
    ASSERT_TRUE(RunToDone(e)) << e.Dump();
    const std::string second = s.Received().at(1);
    EXPECT_NE(second.find("\r\nAuthorization: Digest username=\"alice\", realm=\"r\", nonce=\"n\", "
                          "uri=\"/dir/a%20b.html\", algorithm=SHA-256, qop=auth, nc=00000001"),
              std::string::npos)
        << second;
    EXPECT_NE(second.find("Referer: http://plain.test/\r\n"), std::string::npos);

    // A local page's path is nobody's business.
    e = Events{};
    Prepare(c, url);
    c.Challenge.clear();
    c.Referer = "File://home/me/site/index.html";
    ASSERT_TRUE(c.Start(false));
    ASSERT_TRUE(RunToDone(e)) << e.Dump();
    EXPECT_EQ(s.Received().at(2).find("Referer"), std::string::npos) << s.Received().at(2);
    EXPECT_EQ(s.Received().at(2).find("Authorization"), std::string::npos);
}

TEST_F(ClientTest, PlainRequestAndHttpProxyRequest) {
    ScriptedServer s({{ReadRequest(), Send(kOk), Close()}, {ReadRequest(), Send(kOk), Close()}});
    net::DownloadConnection::UserAgent = "";
    net::DownloadConnection c;
    Prepare(c, "peer.test");
    c.Port = 80;
    // Direct to the scripted peer under a name: Host line without port 80.
    c.SetURL("http://peer.test/");
    c.ProxyType = net::ProxyKind::Http;
    c.ProxyHost = "127.0.0.1";
    c.ProxyPort = s.Port();
    c.Referer = "http://ref/";
    c.ResumeFrom = 3;
    net::DownloadConnection::UserAgent = "UA";
    net::DownloadConnection::ProxyUser = "pu";
    net::DownloadConnection::ProxyPassword = "pp";
    ASSERT_TRUE(c.Start(false));
    ASSERT_TRUE(RunToDone(e)) << e.Dump();
    EXPECT_EQ(s.Received().at(0),
              "GET http://peer.test/ HTTP/1.1\r\n"
              "Proxy-Connection: close\r\n"
              "User-Agent: UA\r\n"
              "Referer: http://ref/\r\n"
              "Range: bytes=3-\r\n"
              "Host: peer.test\r\n"
              "Accept: */*\r\n"
              "Accept-Encoding: identity\r\n"
              "Proxy-Authorization: Basic cHU6cHA=\r\n"
              "Pragma: no-cache\r\n\r\n");
    EXPECT_TRUE(e.Has("Connecting to Proxy server...", 0));

    // Without user agent, proxy user or any optional line.
    net::DownloadConnection::UserAgent = "";
    net::DownloadConnection::ProxyUser = "";
    Events e2;
    net::DownloadConnection d;
    Attach(d, e2);
    d.SetURL("http://127.0.0.1:" + std::to_string(s.Port()));
    ASSERT_TRUE(d.Start(false));
    ASSERT_TRUE(RunToDone(e2)) << e2.Dump();
    EXPECT_EQ(s.Received().at(1),
              "GET / HTTP/1.1\r\nAccept: */*\r\nAccept-Encoding: gzip, deflate, br, zstd\r\nHost: 127.0.0.1:" +
                  std::to_string(s.Port()) + "\r\nConnection: close\r\nPragma: no-cache\r\n\r\n");
}

// Links found in pages may hold blanks, quotes, control characters and bytes above 127;
// the request line carries them percent-encoded, escapes already made stay as they are.
TEST_F(ClientTest, RequestTargetIsPercentEncoded) {
    ScriptedServer s({{ReadRequest(), Send(kOk), Close()}, {ReadRequest(), Send(kOk), Close()}});
    net::DownloadConnection::UserAgent = "";
    net::DownloadConnection c;
    const std::string base = "http://127.0.0.1:" + std::to_string(s.Port());
    Prepare(c, base + "/_static/; q=0.01/\"x\"\t<a>|{}^`\\\xe9%20%zz%4?a=b c&d=%41#f");
    c.Referer = base + "/p q.html";
    ASSERT_TRUE(c.Start(false));
    ASSERT_TRUE(RunToDone(e)) << e.Dump();
    EXPECT_EQ(s.Received().at(0),
              "GET /_static/;%20q=0.01/%22x%22%09%3Ca%3E%7C%7B%7D%5E%60%5C%E9%20%25zz%254?a=b%20c&d=%41%23f"
              " HTTP/1.1\r\n"
              "Accept: */*\r\n"
              "Accept-Encoding: gzip, deflate, br, zstd\r\n"
              "Referer: " +
                  base +
                  "/p%20q.html\r\n"
                  "Host: 127.0.0.1:" +
                  std::to_string(s.Port()) +
                  "\r\n"
                  "Connection: close\r\nPragma: no-cache\r\n\r\n");

    // Through an HTTP proxy the whole address is the target, encoded the same way.
    Events e2;
    net::DownloadConnection d;
    Attach(d, e2);
    d.SetURL("http://peer.test/a b/\"c\"");
    d.ProxyType = net::ProxyKind::Http;
    d.ProxyHost = "127.0.0.1";
    d.ProxyPort = s.Port();
    ASSERT_TRUE(d.Start(false));
    ASSERT_TRUE(RunToDone(e2)) << e2.Dump();
    EXPECT_EQ(s.Received().at(1).substr(0, s.Received().at(1).find("\r\n")),
              "GET http://peer.test/a%20b/%22c%22 HTTP/1.1");
}

TEST_F(ClientTest, LookupOfANameThenConnect) {
    ScriptedServer s({{ReadRequest(), Send(kOk), Close()}});
    net::DownloadConnection c;
    Prepare(c, "http://peer.test:" + std::to_string(s.Port()) + "/x");
    ASSERT_TRUE(c.Start(false));
    ASSERT_TRUE(RunToDone(e)) << e.Dump();
    EXPECT_TRUE(e.Has("Looking up host peer.test...", 0));
    EXPECT_EQ(e.body, "hello");
    EXPECT_TRUE(c.Complete);
    EXPECT_EQ(e.code, 0);
    EXPECT_NE(s.Received().at(0).find("Host: peer.test:" + std::to_string(s.Port()) + "\r\n"), std::string::npos);
}

TEST_F(ClientTest, SplitTerminatorAndBodyInTheSameRead) {
    ScriptedServer s({{ReadRequest(), Send("HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r"), Pause(150), Send("\nabc"),
                       Pause(150), Send("defgh"), Hold(3000)}});
    net::DownloadConnection c;
    Prepare(c, s.Url("/"));
    ASSERT_TRUE(c.Start(false));
    ASSERT_TRUE(RunToDone(e)) << e.Dump();
    EXPECT_EQ(c.Header, "HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\n");
    EXPECT_EQ(e.body, "abcdefgh");
    EXPECT_EQ(e.headers, 1);
    EXPECT_FALSE(e.dataBeforeHeader);
    EXPECT_EQ(c.StatusCode, 200);
    EXPECT_EQ(c.ContentLength, 8);
    EXPECT_EQ(c.Remaining, 0);
    EXPECT_TRUE(c.Complete);
    EXPECT_EQ(e.code, 0);
    EXPECT_TRUE(e.Has("Read Transaction complete.", 2));
    EXPECT_TRUE(e.Has("38% of 8 bytes of " + c.GetURL() + ".", 1)) << e.Dump();  // 3 of 8: 37.5 rounds to even
    EXPECT_TRUE(e.Has("100% of 8 bytes of " + c.GetURL() + ".", 1));
    EXPECT_FALSE(c.Busy);
}

TEST_F(ClientTest, OtherTerminatorsAreFoundEarliestFirst) {
    // LF LF begins before the CR LF CR LF further on.
    ScriptedServer s({{ReadRequest(), Send("HTTP/1.0 200 OK\nContent-Length: 3\n\nxyz\r\n\r\n"), Close()}});
    net::DownloadConnection c;
    Prepare(c, s.Url("/"));
    ASSERT_TRUE(c.Start(false));
    ASSERT_TRUE(RunToDone(e)) << e.Dump();
    EXPECT_EQ(c.Header, "HTTP/1.0 200 OK\nContent-Length: 3\n\n");
    EXPECT_EQ(e.body.substr(0, 3), "xyz");
}

TEST_F(ClientTest, HeaderlessResponseIsAllBody) {
    ScriptedServer s({{ReadRequest(), Send("<html>no header</html>"), Close()}});
    net::DownloadConnection c;
    Prepare(c, s.Url("/"));
    ASSERT_TRUE(c.Start(false));
    ASSERT_TRUE(RunToDone(e)) << e.Dump();
    EXPECT_EQ(c.Header, "HTTP/1.0 200 OK\r\n\r\n");
    EXPECT_EQ(c.StatusCode, 200);
    EXPECT_EQ(e.body, "<html>no header</html>");
    EXPECT_EQ(e.headers, 1);
    // No length: it ends when the server closes.
    EXPECT_TRUE(e.Has("Connection Reset by Peer. Status: 200 OK.", 2)) << e.Dump();
    EXPECT_EQ(e.code, 1);
}

TEST_F(ClientTest, NoRecognisedLengthRunsUntilCloseWithoutResume) {
    ScriptedServer s({{ReadRequest(), Send("HTTP/1.0 200 OK\r\nContent-Length:5\r\n\r\nhello"), Pause(100), Close()}});
    net::DownloadConnection c;
    Prepare(c, s.Url("/"));
    ASSERT_TRUE(c.Start(false));
    ASSERT_TRUE(RunToDone(e)) << e.Dump();
    EXPECT_EQ(e.body, "hello");
    EXPECT_EQ(c.ContentLength, 0);
    EXPECT_FALSE(c.Complete);
    EXPECT_EQ(e.code, 1);
    EXPECT_TRUE(e.Has("Connection Reset by Peer. Status: 200 OK.", 2));
    EXPECT_TRUE(e.Has("5 bytes of " + c.GetURL() + ".", 1));
    EXPECT_EQ(s.Accepted(), 1) << "no resume without a length";
}

TEST_F(ClientTest, ZeroLengthEndsOnTheHeader) {
    ScriptedServer s({{ReadRequest(), Send("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n"), Hold(3000)}});
    net::DownloadConnection c;
    Prepare(c, s.Url("/"));
    ASSERT_TRUE(c.Start(false));
    ASSERT_TRUE(RunToDone(e, 2000)) << e.Dump();
    EXPECT_EQ(e.code, 0);
    EXPECT_TRUE(c.Complete);
    EXPECT_TRUE(e.Has("Read Transaction complete.", 2));
}

TEST_F(ClientTest, ErrorStatusEndsWithoutBody) {
    ScriptedServer s(
        {{ReadRequest(), Send("HTTP/1.0 404 Not here\r\nContent-Length: 9\r\n\r\nnot found"), Hold(3000)}});
    net::DownloadConnection c;
    Prepare(c, s.Url("/missing"));
    ASSERT_TRUE(c.Start(false));
    ASSERT_TRUE(RunToDone(e, 2000)) << e.Dump();
    EXPECT_EQ(c.StatusCode, 404);
    EXPECT_TRUE(c.Complete);
    EXPECT_EQ(e.code, 0);
    EXPECT_EQ(e.body, "");
    EXPECT_EQ(e.headers, 1);
    EXPECT_TRUE(e.Has("Read Transaction complete. Status: 404 Not Found.", 2));
}

TEST_F(ClientTest, CloseAfterTheEndCountsAsComplete) {
    // More body than announced is cut at the end of the read; a close then is complete.
    ScriptedServer s({{ReadRequest(), Send("HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n01234"), Pause(100),
                       Send("56789"), Close()}});
    net::DownloadConnection c;
    Prepare(c, s.Url("/"));
    ASSERT_TRUE(c.Start(false));
    ASSERT_TRUE(RunToDone(e)) << e.Dump();
    EXPECT_EQ(e.body, "0123456789");
    EXPECT_EQ(e.code, 0);
}

TEST_F(ClientTest, BrokenTransferResumesWithRange206) {
    ScriptedServer s(
        {{ReadRequest(), Send("HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n0123"), Pause(100), Close()},
         {ReadRequest(),
          Send("HTTP/1.0 206 Partial Content\r\nContent-Length: 6\r\nContent-Range: bytes 4-9/10\r\n\r\n456789"),
          Hold(3000)}});
    net::DownloadConnection c;
    Prepare(c, s.Url("/f"));
    ASSERT_TRUE(c.Start(false));
    ASSERT_TRUE(RunToDone(e)) << e.Dump();
    EXPECT_EQ(e.dones, 1);
    EXPECT_EQ(e.code, 0);
    EXPECT_EQ(e.body, "0123456789");
    EXPECT_EQ(e.headers, 1) << "a resumed response gets no header event";
    EXPECT_EQ(c.StatusCode, 200) << "the first status stays";
    EXPECT_EQ(c.RegetHeader,
              "HTTP/1.0 206 Partial Content\r\nContent-Length: 6\r\nContent-Range: bytes 4-9/10\r\n\r\n");
    EXPECT_TRUE(c.Complete);
    auto got = s.Received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_NE(got[1].find("\r\nRange: bytes=4-\r\n"), std::string::npos) << got[1];
    EXPECT_TRUE(e.Has("Connection Reset by Peer. Status: 200 OK.", 2));
    EXPECT_TRUE(e.Has("100% of 10 bytes of " + c.GetURL() + ".", 1));
}

TEST_F(ClientTest, ResumeAnsweredWith200IsRefused) {
    ScriptedServer s({{ReadRequest(), Send("HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n0123"), Pause(100), Close()},
                      {ReadRequest(), Send("HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n0123456789"), Hold(3000)}});
    net::DownloadConnection c;
    Prepare(c, s.Url("/f"));
    ASSERT_TRUE(c.Start(false));
    ASSERT_TRUE(RunToDone(e)) << e.Dump();
    EXPECT_EQ(e.dones, 1);
    EXPECT_EQ(e.code, 1);
    EXPECT_FALSE(c.Complete);
    EXPECT_EQ(e.body, "0123");
    EXPECT_TRUE(e.Has("Reget is not supported.", 2));

    // With resume off the break ends it.
    Events e2;
    ScriptedServer s2(
        {{ReadRequest(), Send("HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n0123"), Pause(100), Close()}});
    net::DownloadConnection d;
    Attach(d, e2);
    d.AllowResume = false;
    d.SetURL(s2.Url("/f"));
    ASSERT_TRUE(d.Start(false));
    ASSERT_TRUE(RunToDone(e2)) << e2.Dump();
    EXPECT_EQ(e2.code, 1);
    EXPECT_EQ(s2.Accepted(), 1);
}

TEST_F(ClientTest, SilenceEndsWithTimeOut) {
    ScriptedServer s({{ReadRequest(), Send("HTTP/1.0 200 OK\r\n\r\npart"), Hold(10000)}});
    net::DownloadConnection c;
    Prepare(c, s.Url("/"));
    c.TimeOut = 300;
    ASSERT_TRUE(c.Start(false));
    ASSERT_TRUE(RunToDone(e, 5000)) << e.Dump();
    EXPECT_EQ(e.code, 2);
    EXPECT_TRUE(e.Has("Connection Timed out.", 2));
    EXPECT_EQ(e.body, "part");
    EXPECT_EQ(s.Accepted(), 1) << "no resume without a length";
}

TEST_F(ClientTest, SilenceBeforeAnyAnswerAndDuringLookup) {
    ScriptedServer s({{ReadRequest(), Hold(10000)}});
    net::DownloadConnection c;
    Prepare(c, s.Url("/"));
    c.TimeOut = 200;
    ASSERT_TRUE(c.Start(false));
    ASSERT_TRUE(RunToDone(e, 5000));
    EXPECT_EQ(e.code, 2);
    EXPECT_EQ(c.StatusCode, 0);
}

TEST_F(ClientTest, RefusedConnectionReportsAfterOneSecond) {
    int port = FreePort();
    net::DownloadConnection c;
    Prepare(c, "http://127.0.0.1:" + std::to_string(port) + "/");
    ASSERT_TRUE(c.Start(false));
    Settle(700);
    EXPECT_EQ(e.dones, 0) << "a quick refusal waits before it is reported";
    ASSERT_TRUE(RunToDone(e, 3000)) << e.Dump();
    EXPECT_EQ(e.code, 4);
    EXPECT_TRUE(e.Has("Connection to host 127.0.0.1 failed.", 0));
    EXPECT_FALSE(c.Busy);
}

TEST_F(ClientTest, UnknownHostsServerProxyAndSocksTarget) {
    net::DownloadConnection c;
    Prepare(c, "http://nosuch.test/");
    ASSERT_TRUE(c.Start(false));
    ASSERT_TRUE(RunToDone(e));
    EXPECT_EQ(e.code, 4);
    EXPECT_TRUE(e.Has("Looking up host nosuch.test...", 0));
    EXPECT_TRUE(e.Has("Host nosuch.test not found.", 0));

    Events e2;
    net::DownloadConnection p;
    Attach(p, e2);
    p.SetURL("http://peer.test/");
    p.ProxyType = net::ProxyKind::Http;
    p.ProxyHost = "badproxy.test";
    p.ProxyPort = 1;
    ASSERT_TRUE(p.Start(false));
    ASSERT_TRUE(RunToDone(e2));
    EXPECT_TRUE(e2.Has("Host badproxy.test not found.", 0)) << e2.Dump();

    Events e3;
    net::DownloadConnection k;
    Attach(k, e3);
    k.SetURL("http://nosuch.test/");
    k.ProxyType = net::ProxyKind::Socks4;
    k.ProxyHost = "proxy.test";
    k.ProxyPort = 1;
    ASSERT_TRUE(k.Start(false));
    ASSERT_TRUE(RunToDone(e3));
    EXPECT_EQ(e3.code, 4);
    EXPECT_TRUE(e3.Has("Host nosuch.test not found.", 0)) << e3.Dump();
}

TEST_F(ClientTest, SizeLimitAnnouncedAndReceived) {
    std::string big(10241, 'a');
    ScriptedServer s({{ReadRequest(), Send("HTTP/1.0 200 OK\r\nContent-Length: 10241\r\n\r\n"), Hold(3000)},
                      {ReadRequest(), Send("HTTP/1.0 200 OK\r\n\r\n"), Send(big), Hold(3000)}});
    net::DownloadConnection c;
    Prepare(c, s.Url("/"));
    c.SizeLimit = 10;
    ASSERT_TRUE(c.Start(false));
    ASSERT_TRUE(RunToDone(e));
    EXPECT_EQ(e.code, 5);
    EXPECT_TRUE(c.Complete);
    EXPECT_EQ(e.headers, 0);
    EXPECT_TRUE(e.Has("File size limit exceed.", 2));

    Events e2;
    Attach(c, e2);
    ASSERT_TRUE(c.Start(false));
    ASSERT_TRUE(RunToDone(e2));
    EXPECT_EQ(e2.code, 5);
    EXPECT_GT(c.Received, 10240);
    EXPECT_LE(e2.body.size(), 10240u + 4096u);
}

TEST_F(ClientTest, SocksRequestIsTwoSendsThenTheRequest) {
    std::string grant("\x00\x5a\x00\x00\x00\x00\x00\x00", 8);
    ScriptedServer s({{ReadBytes(12), Pause(50), Send(grant.substr(0, 3)), Pause(100), Send(grant.substr(3)),
                       ReadRequest(), Send(kOk), Close()}});
    net::DownloadConnection c;
    Prepare(c, "http://10.9.8.7:8081/p");
    c.ProxyType = net::ProxyKind::Socks4;
    c.ProxyHost = "127.0.0.1";
    c.ProxyPort = s.Port();
    net::DownloadConnection::UserAgent = "";
    ASSERT_TRUE(c.Start(false));
    ASSERT_TRUE(RunToDone(e)) << e.Dump();
    std::string got = s.Received().at(0);
    std::string head("\x04\x01\x1f\x91\x0a\x09\x08\x07SSL\x00", 12);
    ASSERT_GE(got.size(), 12u);
    EXPECT_EQ(got.substr(0, 12), head);
    EXPECT_EQ(got.substr(12),
              "GET /p HTTP/1.1\r\nAccept: */*\r\nAccept-Encoding: gzip, deflate, br, zstd\r\nHost: "
              "10.9.8.7:8081\r\nConnection: close\r\n"
              "Pragma: no-cache\r\n\r\n");
    EXPECT_TRUE(e.Has("Proxy server connected. Waiting for reply.", 0));
    EXPECT_EQ(e.body, "hello") << "the grant's bytes are not taken for the answer";
}

// A SOCKS4 request carries only an IPv4 address: a target name with only IPv6 addresses goes
// to the proxy by name (SOCKS4a), and an IPv6 literal is refused before anything is sent.
TEST_F(ClientTest, SocksCarriesIpv6OnlyNamesByNameAndRefusesIpv6Literals) {
    net::SetResolver6ForTesting([](const std::string& name) {
        return name == "v6only.test" ? std::vector<in6_addr>{in6addr_loopback} : std::vector<in6_addr>{};
    });
    std::string grant("\x00\x5a\x00\x00\x00\x00\x00\x00", 8);
    ScriptedServer s({{ReadBytes(8 + 4 + 12), Send(grant), ReadRequest(), Send(kOk), Close()}});
    net::DownloadConnection c;
    Prepare(c, "http://v6only.test:8081/p");
    c.ProxyType = net::ProxyKind::Socks4;
    c.ProxyHost = "127.0.0.1";
    c.ProxyPort = s.Port();
    ASSERT_TRUE(c.Start(false));
    ASSERT_TRUE(RunToDone(e)) << e.Dump();
    EXPECT_EQ(e.code, 0) << e.Dump();
    EXPECT_EQ(e.body, "hello");
    const std::string got = s.Received().at(0);
    const std::string head("\x04\x01\x1f\x91\x00\x00\x00\x01SSL\x00v6only.test\x00", 24);
    ASSERT_GE(got.size(), head.size());
    EXPECT_EQ(got.substr(0, head.size()), head);
    EXPECT_NE(got.find("Host: v6only.test:8081\r\n"), std::string::npos) << got;

    Events e2;
    net::DownloadConnection literal;
    Attach(literal, e2);
    literal.SetURL("http://[::1]:8081/p");
    literal.ProxyType = net::ProxyKind::Socks4;
    literal.ProxyHost = "127.0.0.1";
    literal.ProxyPort = s.Port();
    ASSERT_TRUE(literal.Start(false));
    ASSERT_TRUE(RunToDone(e2)) << e2.Dump();
    EXPECT_EQ(e2.code, 4);
    EXPECT_TRUE(e2.Has("Host [::1] is an IPv6 address, which a SOCKS4 proxy cannot reach.", 0)) << e2.Dump();
    EXPECT_FALSE(e2.Has("Connecting to Proxy server...", 0)) << e2.Dump();
    net::SetResolver6ForTesting(nullptr);
}

TEST_F(ClientTest, SocksRefusalEndsByTimeOut) {
    ScriptedServer s({{ReadBytes(12), Send(std::string("\x00\x5b\x00\x00\x00\x00\x00\x00", 8)), Hold(5000)}});
    net::DownloadConnection c;
    Prepare(c, "http://10.9.8.7/p");
    c.ProxyType = net::ProxyKind::Socks4;
    c.ProxyHost = "127.0.0.1";
    c.ProxyPort = s.Port();
    c.TimeOut = 300;
    ASSERT_TRUE(c.Start(false));
    ASSERT_TRUE(RunToDone(e));
    EXPECT_EQ(e.code, 2);
}

TEST_F(ClientTest, AbortInEveryState) {
    // Idle: nothing at all.
    net::DownloadConnection idle;
    Attach(idle, e);
    idle.Abort();
    EXPECT_TRUE(e.status.empty());
    EXPECT_EQ(e.dones, 0);

    // Waiting out a delay.
    Events ed;
    net::DownloadConnection d;
    Attach(d, ed);
    d.SetURL("http://127.0.0.1:9/x");
    d.Delay = 5;
    ASSERT_TRUE(d.Start(false));
    EXPECT_TRUE(ed.Has("Delay 5 seconds before http://127.0.0.1:9/x.", 0));
    d.Abort();
    EXPECT_EQ(ed.code, 3);
    EXPECT_TRUE(ed.Has("Aborted.", 2));
    Settle(50);
    EXPECT_EQ(ed.dones, 1);

    // During a lookup: the answer that comes later is ignored.
    Events el;
    net::DownloadConnection l;
    Attach(l, el);
    l.SetURL("http://peer.test:9/");
    ASSERT_TRUE(l.Start(false));
    l.Abort();
    EXPECT_EQ(el.code, 3);
    platform::RunUntil([] { return net::RunningLookups() == 0; }, 3000);
    Settle(50);
    EXPECT_EQ(el.dones, 1);

    // While a refusal waits to be reported.
    Events er;
    net::DownloadConnection r;
    Attach(r, er);
    r.SetURL("http://127.0.0.1:" + std::to_string(FreePort()) + "/");
    ASSERT_TRUE(r.Start(false));
    Settle(200);
    r.Abort();
    EXPECT_EQ(er.code, 3);
    Settle(1200);
    EXPECT_EQ(er.dones, 1);

    // Mid-transfer; with nothing outstanding it counts as complete.
    ScriptedServer s({{ReadRequest(), Send("HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n01"), Hold(5000)}});
    Events et;
    net::DownloadConnection t;
    Attach(t, et);
    t.SetURL(s.Url("/"));
    t.OnData = [&](net::DownloadConnection& self, const char*, std::size_t) { self.Abort(); };
    ASSERT_TRUE(t.Start(false));
    ASSERT_TRUE(RunToDone(et));
    EXPECT_EQ(et.code, 3);
    EXPECT_FALSE(t.Complete);
    EXPECT_TRUE(et.Has("Aborted.", 2));
    Settle(100);
    EXPECT_EQ(et.dones, 1);
}

TEST_F(ClientTest, HandlersMayAbortRestartOrDestroy) {
    ScriptedServer s({{ReadRequest(), Send(kOk), Close()}}, true);
    // Abort from the header event: no data, one end.
    {
        Events ev;
        net::DownloadConnection c;
        Attach(c, ev);
        c.OnHeader = [&](net::DownloadConnection& self) {
            ++ev.headers;
            self.Abort();
        };
        c.SetURL(s.Url("/"));
        ASSERT_TRUE(c.Start(false));
        ASSERT_TRUE(RunToDone(ev));
        Settle(100);
        EXPECT_EQ(ev.dones, 1);
        EXPECT_EQ(ev.code, 3);
        EXPECT_EQ(ev.body, "");
    }
    // Start again from the end event, three times over.
    {
        Events ev;
        net::DownloadConnection c;
        Attach(c, ev);
        int rounds = 0;
        c.OnDone = [&](net::DownloadConnection& self, net::DoneCode code) {
            ev.code = static_cast<int>(code);
            if (++rounds < 3)
                self.Start(false);
            else
                ++ev.dones;
        };
        c.SetURL(s.Url("/"));
        ASSERT_TRUE(c.Start(false));
        ASSERT_TRUE(RunToDone(ev));
        EXPECT_EQ(rounds, 3);
        EXPECT_EQ(ev.code, 0);
        EXPECT_EQ(ev.body, "hellohellohello");
    }
    // Start anew from inside a data event while the first transfer runs.
    {
        ScriptedServer slow({{ReadRequest(), Send("HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nab"), Hold(3000)},
                             {ReadRequest(), Send(kOk), Close()}});
        Events ev;
        net::DownloadConnection c;
        Attach(c, ev);
        bool restarted = false;
        c.OnData = [&](net::DownloadConnection& self, const char* d, std::size_t n) {
            ev.body.append(d, n);
            if (!restarted) {
                restarted = true;
                self.Start(false);
            }
        };
        c.SetURL(slow.Url("/"));
        ASSERT_TRUE(c.Start(false));
        ASSERT_TRUE(RunToDone(ev));
        Settle(100);
        EXPECT_EQ(ev.dones, 1) << ev.Dump();
        EXPECT_EQ(ev.body, "abhello");
    }
    // Destroy the client from its own data and status events.
    {
        Events ev;
        auto* c = new net::DownloadConnection;
        Attach(*c, ev);
        c->OnData = [&](net::DownloadConnection& self, const char*, std::size_t) {
            ++ev.dones;
            delete &self;
        };
        c->SetURL(s.Url("/"));
        ASSERT_TRUE(c->Start(false));
        ASSERT_TRUE(RunToDone(ev));
        Settle(100);
    }
    {
        Events ev;
        auto* c = new net::DownloadConnection;
        c->OnStatus = [&](net::DownloadConnection& self, const std::string& text, net::StatusKind) {
            if (text.rfind("Host ", 0) == 0) {
                ++ev.dones;
                delete &self;
            }
        };
        c->SetURL(s.Url("/"));
        ASSERT_TRUE(c->Start(false));
        ASSERT_TRUE(RunToDone(ev));
        Settle(100);
    }
}

TEST_F(ClientTest, HostileAnswersEndCleanly) {
    // A header that never ends.
    std::string noise(256 * 1024, 'H');
    ScriptedServer s({{ReadRequest(), Send("HTTP/1.0 200 OK\r\nX: "), Send(noise), Hold(5000)},
                      {ReadRequest(), Send(std::string("H\0\xff\x01\x02garbage\0\0\r\n\r\nrest", 22)), Close()},
                      {ReadRequest(), Send("HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nabc"), Pause(100), Reset()},
                      {ReadRequest(), Reset()},
                      {ReadRequest(), Send("Hello\r\n\r\nbody"), Close()}});
    net::DownloadConnection c;
    Prepare(c, s.Url("/"));
    c.AllowResume = false;
    ASSERT_TRUE(c.Start(false));
    ASSERT_TRUE(RunToDone(e));
    EXPECT_EQ(e.code, 4);
    EXPECT_TRUE(e.Has("Response header too long.", 2));
    EXPECT_LE(c.Header.size(), 64u * 1024 + 4096u);

    for (int round = 0; round < 4; ++round) {
        Events ev;
        Attach(c, ev);
        ASSERT_TRUE(c.Start(false));
        ASSERT_TRUE(RunToDone(ev)) << round;
        EXPECT_EQ(ev.dones, 1);
        EXPECT_FALSE(c.Busy);
        if (round == 0) {  // binary noise, then close
            EXPECT_EQ(ev.code, 1) << ev.Dump();
        }
        if (round == 1) {  // reset mid-body
            EXPECT_EQ(ev.code, 1);
            EXPECT_TRUE(ev.Has("Connection Reset by Peer. Status: 200 OK.", 2));
        }
        if (round == 2) {  // reset before any answer
            EXPECT_EQ(ev.code, 1);
        }
        if (round == 3) {  // not an HTTP header
            EXPECT_EQ(c.StatusCode, 0);
            EXPECT_EQ(ev.body, "body");
        }
    }
}

TEST_F(ClientTest, DelayBeforeTheTransaction) {
    ScriptedServer s({{ReadRequest(), Send(kOk), Close()}});
    net::DownloadConnection c;
    Prepare(c, s.Url("/d"));
    c.Delay = 1;
    ASSERT_TRUE(c.Start(false));
    EXPECT_TRUE(e.Has("Delay 1 seconds before " + c.GetURL() + ".", 0));
    Settle(600);
    EXPECT_EQ(s.Accepted(), 0);
    ASSERT_TRUE(RunToDone(e, 3000));
    EXPECT_EQ(e.code, 0);
    EXPECT_EQ(c.Delay, 0);
    EXPECT_EQ(e.body, "hello");
}

TEST_F(ClientTest, LocalFiles) {
    std::string dir = MakeTempDir("net-local");
    std::string path = dir + "/page.htm";
    std::string content(5000, 'x');
    ASSERT_TRUE(WriteFile(path, content));
    net::DownloadConnection c;
    Prepare(c, "file://" + path);
    c.Delay = 3;
    std::vector<std::size_t> blocks;
    c.OnData = [&](net::DownloadConnection&, const char* d, std::size_t n) {
        blocks.push_back(n);
        e.body.append(d, n);
    };
    ASSERT_TRUE(c.Start(false));
    EXPECT_EQ(e.dones, 1) << "everything happens inside Start";
    EXPECT_EQ(e.code, 0);
    EXPECT_EQ(e.body, content);
    EXPECT_EQ(blocks, (std::vector<std::size_t>{2048, 2048, 904}));
    EXPECT_EQ(c.StatusCode, 200);
    EXPECT_EQ(c.Header, "Content-type: text/html\r\n");
    EXPECT_TRUE(e.Has("Local file " + path + " found.", 0));
    EXPECT_TRUE(e.Has("Read Transaction complete.", 2));
    EXPECT_FALSE(c.Busy);

    Events e2;
    Attach(c, e2);
    c.SetURL("file://" + dir + "/missing.gif");
    EXPECT_FALSE(c.Start(false));
    EXPECT_EQ(c.StatusCode, 404);
    EXPECT_EQ(e2.dones, 0);
    EXPECT_TRUE(e2.Has("Local file " + dir + "/missing.gif not found.", 0));
    EXPECT_FALSE(c.Busy);

    // A folder is not a file.
    Events e3;
    Attach(c, e3);
    c.SetURL("file://" + dir);
    EXPECT_FALSE(c.Start(false));
}

TEST_F(ClientTest, FtpAddressRefusedGreetingEndsAsALogonFailure) {
    ScriptedServer s({{Send("421 Too many users.\r\n"), Hold(3000)}});
    net::DownloadConnection c;
    Prepare(c, "ftp://127.0.0.1:" + std::to_string(s.Port()) + "/pub/");
    ASSERT_TRUE(c.Start(false));
    ASSERT_TRUE(RunToDone(e));
    EXPECT_EQ(e.code, 4);
    EXPECT_TRUE(e.Has("FTP server access denied.", 2));
    EXPECT_FALSE(c.Busy);
}
