// The server as a hostile web page meets it: requests under another host name (DNS
// rebinding) get 421 before anything is mapped, what the pages print is escaped, no page
// shows a password, and a download folder written without its final separator stays a folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client.h"
#include "platform/event_loop.h"
#include "server/host_check.h"
#include "server/page_text.h"
#include "server/responses.h"
#include "server/web_server.h"
#include "store/folder.h"
#include "store/options.h"
#include "store/project.h"
#include "store/project_tree.h"
#include "support/peers.h"

namespace qm {
namespace {

using test::BodyOf;
using test::StatusLine;

class LocalOnlyServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { platform::InitEventLoop(); }

    void SetUp() override {
        store::Options().Reset();
        root_ = test::MakeTempDir("local-only");
        // Both written without their final separator.
        store::Options().PathPrefix = root_ + "/dl";
        store::Options().HTTPPort = test::FreePort();
        tree_.AddFolder("Odd & <b>\"Co\"");
        store::ProjectFolder& sites = tree_.AddFolder("Sites");
        sites.Dir = root_ + "/sites";
        auto p = std::make_unique<store::Project>();
        p->IID = 3;
        p->Caption = "<script>alert('c')</script> & \"q\"";
        p->URL = "http://alice:s3cret@intranet/index.htm";
        p->Psw = "projectPassword";
        p->User = "alice";
        tree_.AddProject(sites, std::move(p));
        // A Project made from an address is captioned with it, credentials and all.
        auto q = std::make_unique<store::Project>();
        q->IID = 4;
        q->URL = "http://alice:s3cret@intranet/other/";
        q->Caption = q->URL;
        tree_.AddProject(sites, std::move(q));
        ASSERT_TRUE(test::WriteFile(root_ + "/sites/intranet/index.htm", "<html>intranet</html>"));
        ASSERT_TRUE(test::WriteFile(root_ + "/sites/intranet/list/<script>x.html", "<html>odd name</html>"));
        ASSERT_TRUE(test::WriteFile(root_ + "/sites/intranet/<i>/f.htm", "<html>f</html>"));
        ASSERT_TRUE(test::WriteFile(root_ + "/dl/127.0.0.1+8001/a.htm", "<html>stored</html>"));
        ASSERT_TRUE(test::WriteFile(root_ + "/dl-x/secret", "beside the download folder"));
        SetServedTree(&tree_);
        StartServer();
        ASSERT_TRUE(platform::RunUntil([] { return ServerRunning(); }, 10000));
        port_ = ServerPort();
    }
    void TearDown() override {
        StopServer();
        SetServedTree(nullptr);
    }

    std::string GetAs(const std::string& host, const std::string& path = "/") {
        return test::Get(port_, path, "Host: " + host + "\r\n");
    }

    store::ProjectTree tree_;
    std::string root_;
    int port_ = 0;
};

TEST_F(LocalOnlyServer, OnlyItsOwnNamesAreAnswered) {
    const std::string p = std::to_string(port_);
    const std::vector<std::string> foreign = {"evil.example",
                                              "evil.example:" + p,
                                              "127.0.0.1.evil.example:" + p,
                                              "localhost.evil.example",
                                              "127.0.0.1:" + std::to_string(port_ + 1),
                                              "localhost:80",
                                              "127.0.0.1:",
                                              "[::1]:0" + p + "0",
                                              "127.0.0.2:" + p,
                                              ""};
    for (const std::string& host : foreign) {
        for (const char* path :
             {"/", "/?exec/3", "/Sites/intranet/index.htm", "/folder.gif", "/Sites/intranet/list/"}) {
            const std::string r = GetAs(host, path);
            EXPECT_EQ(r, server::Response421()) << host << " " << path;
        }
    }
    // A second Host line cannot smuggle a foreign name past the first.
    EXPECT_EQ(test::Get(port_, "/", "Host: 127.0.0.1:" + p + "\r\nHOST: evil.example\r\n"), server::Response421());
    // Methods other than GET under a foreign name learn nothing either.
    EXPECT_EQ(test::Exchange(port_, "POST / HTTP/1.1\r\nHost: evil.example\r\n\r\n"), server::Response421());
    EXPECT_NE(BodyOf(server::Response421()).find("421 Misdirected Request"), std::string::npos);

    const std::vector<std::string> own = {"127.0.0.1:" + p, "localhost:" + p, "[::1]:" + p, "127.0.0.1",
                                          "LOCALHOST",      "LocalHost:" + p, "[::1]"};
    for (const std::string& host : own) {
        EXPECT_EQ(StatusLine(GetAs(host)), "HTTP/1.0 200 OK") << host;
        EXPECT_EQ(BodyOf(GetAs(host, "/Sites/intranet/index.htm")), "<html>intranet</html>") << host;
    }
    // An HTTP/1.0 client that sends no Host at all is still answered.
    EXPECT_EQ(StatusLine(test::Get(port_, "/")), "HTTP/1.0 200 OK");
}

TEST_F(LocalOnlyServer, PagesEscapeWhatTheyPrintAndShowNoPassword) {
    const std::string index = BodyOf(GetAs("127.0.0.1"));
    const std::string info = BodyOf(GetAs("127.0.0.1", "/?exec/3"));
    const std::string listing = BodyOf(GetAs("127.0.0.1", "/Sites/intranet/list/"));
    const std::string addressCaption = BodyOf(GetAs("127.0.0.1", "/?exec/4"));
    ASSERT_FALSE(index.empty());
    EXPECT_NE(index.find(">http://intranet/other/</a>"), std::string::npos) << index;
    ASSERT_FALSE(info.empty());
    ASSERT_FALSE(listing.empty());
    EXPECT_NE(index.find(">Odd &amp; &lt;b&gt;&quot;Co&quot;</u>"), std::string::npos) << index;
    EXPECT_NE(index.find("&lt;script&gt;alert(&#39;c&#39;)&lt;/script&gt; &amp; &quot;q&quot;</a>"), std::string::npos);
    EXPECT_NE(info.find("<a href=\"Sites/intranet/index.htm\">"
                        "&lt;script&gt;alert(&#39;c&#39;)&lt;/script&gt; &amp; &quot;q&quot;</a>"),
              std::string::npos)
        << info;
    EXPECT_NE(info.find("<a href=\"http://intranet/index.htm\">http://intranet/index.htm</a>"), std::string::npos);
    EXPECT_NE(listing.find("<a href=\"&lt;script&gt;x.html\">&lt;script&gt;x.html</a>"), std::string::npos) << listing;
    for (const std::string* page : {&index, &info, &listing, &addressCaption}) {
        EXPECT_EQ(page->find("<script>alert"), std::string::npos);
        EXPECT_EQ(page->find("<script>x"), std::string::npos);
        EXPECT_EQ(page->find("<b>\"Co"), std::string::npos);
        EXPECT_EQ(page->find("s3cret"), std::string::npos);
        EXPECT_EQ(page->find("alice"), std::string::npos);
        EXPECT_EQ(page->find("projectPassword"), std::string::npos);
    }
    // A request path is printed as text in a listing and in a redirect's page.
    const std::string folder = BodyOf(GetAs("127.0.0.1", "/Sites/intranet/<i>/"));
    EXPECT_NE(folder.find("<title>/Sites/intranet/&lt;i&gt;/</title>"), std::string::npos) << folder;
    EXPECT_NE(folder.find("Directory of /Sites/intranet/&lt;i&gt;/</h3>"), std::string::npos);
    const std::string moved = GetAs("127.0.0.1", "/Sites/intranet/<i>");
    EXPECT_EQ(StatusLine(moved), "HTTP/1.0 302 Object Moved");
    EXPECT_NE(moved.find("\r\nLocation: /Sites/intranet/<i>/\r\n"), std::string::npos);
    EXPECT_EQ(BodyOf(moved),
              "<html><body>Object Moved to <a "
              "href=\"/Sites/intranet/&lt;i&gt;/\">/Sites/intranet/&lt;i&gt;/</a></body></html>");
    EXPECT_EQ(StatusLine(GetAs("127.0.0.1", "/Sites/intranet/%3Ci%3E/f.htm")), "HTTP/1.0 200 OK");
}

TEST_F(LocalOnlyServer, DownloadFolderWithoutSeparatorIsAFolder) {
    EXPECT_EQ(BodyOf(GetAs("127.0.0.1", "/127.0.0.1:8001/a.htm")), "<html>stored</html>");
    // The folder's name followed by more letters is a different folder, never reached.
    EXPECT_EQ(GetAs("127.0.0.1", "/-x/secret"), server::Response404());
    store::Options().PathPrefix = root_ + "/dl/";
    EXPECT_EQ(GetAs("127.0.0.1", "/-x/secret"), server::Response404());
}

TEST(HostCheck, HeaderForms) {
    EXPECT_TRUE(server::AddressedToUs("GET / HTTP/1.0\r\n\r\n", 800));
    EXPECT_TRUE(server::AddressedToUs("GET / HTTP/1.1\r\nhost:\t127.0.0.1:800 \r\n\r\n", 800));
    EXPECT_TRUE(server::AddressedToUs("GET / HTTP/1.1\nHost: [::1]\n\n", 800));
    EXPECT_FALSE(server::AddressedToUs("GET / HTTP/1.1\r\nHost: [::1]:8000\r\n\r\n", 800));
    EXPECT_FALSE(server::AddressedToUs("GET / HTTP/1.1\r\nHost: 127.0.0.1:800x\r\n\r\n", 800));
    EXPECT_FALSE(server::AddressedToUs("GET / HTTP/1.1\r\nHost: 127.0.0.1:99999999999\r\n\r\n", 800));
    EXPECT_FALSE(server::AddressedToUs("GET / HTTP/1.1\r\nHost: ::1\r\n\r\n", 800));
    EXPECT_FALSE(server::AddressedToUs("GET / HTTP/1.1\r\nHost: user@127.0.0.1\r\n\r\n", 800));
    // A header whose name only begins like Host is another header.
    EXPECT_TRUE(server::AddressedToUs("GET / HTTP/1.1\r\nHostile: evil\r\n\r\n", 800));
    // Only the head counts: a body line is no header.
    EXPECT_TRUE(server::AddressedToUs("GET / HTTP/1.0\r\n\r\nHost: evil\r\n", 800));

    EXPECT_EQ(server::WithoutCredentials("http://a:b@c@host:81/p@q?x@y"), "http://host:81/p@q?x@y");
    EXPECT_EQ(server::WithoutCredentials("ftp://user@host"), "ftp://host");
    EXPECT_EQ(server::WithoutCredentials("http://host/a@b"), "http://host/a@b");
    EXPECT_EQ(server::HtmlText("a<b>&\"c'"), "a&lt;b&gt;&amp;&quot;c&#39;");
}

}  // namespace
}  // namespace qm
