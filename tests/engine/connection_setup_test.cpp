// Connection settings taken from the program options, and credentials written in an address.
#include <gtest/gtest.h>

#include "engine/connection_setup.h"
#include "net/http_client.h"
#include "store/options.h"

namespace qm {
namespace {

TEST(ConnectionSetup, CredentialsComeOutOfTheAddressDecoded) {
    std::string user = "old", password = "old";
    EXPECT_EQ(engine::WithoutCredentials("http://us%40er:p%3Ass@host:8/a@b", user, password), "http://host:8/a@b");
    EXPECT_EQ(user, "us@er");
    EXPECT_EQ(password, "p:ss");
    // The last "@" before the path ends them; a name alone has no password.
    EXPECT_EQ(engine::WithoutCredentials("ftp://a@b@host", user, password), "ftp://host");
    EXPECT_EQ(user, "a@b");
    EXPECT_EQ(password, "");
    // No credentials: the address as it is, user and password untouched.
    user = "kept";
    EXPECT_EQ(engine::WithoutCredentials("http://host/x@y", user, password), "http://host/x@y");
    EXPECT_EQ(engine::WithoutCredentials("no scheme@all", user, password), "no scheme@all");
    EXPECT_EQ(user, "kept");
    // An escape cut short stays as written.
    EXPECT_EQ(engine::WithoutCredentials("http://u%4:p%@h/", user, password), "http://h/");
    EXPECT_EQ(user, "u%4");
    EXPECT_EQ(password, "p%");

    // The queue's records keep their credentials as written.
    engine::SplitUserPassword("u%41:p:w", user, password);
    EXPECT_EQ(user, "u%41");
    EXPECT_EQ(password, "p:w");
}

TEST(ConnectionSetup, OptionsGoToTheConnection) {
    store::ProgramOptions o;
    o.ProxyType = 2;
    o.ProxyAddr = "proxy.test";
    o.ProxyPort = 3128;
    o.TimeOut = 12000;
    o.FtpPassive = true;
    o.KeepAlive = true;
    o.UAgent = "Agent/1";
    o.HTTPUser = "pu";
    o.HTTPPass = "pp";
    o.SSLAnyCert = true;
    net::DownloadConnection c;
    engine::ApplyConnectionOptions(c, o);
    EXPECT_EQ(c.ProxyType, net::ProxyKind::Socks4);
    EXPECT_EQ(c.ProxyHost, "proxy.test");
    EXPECT_EQ(c.ProxyPort, 3128);
    EXPECT_EQ(c.TimeOut, 12000);
    EXPECT_TRUE(c.FtpPassive);
    EXPECT_FALSE(c.KeepAlive);  // only the queue's pool keeps connections
    const std::string agent = net::DownloadConnection::UserAgent;
    engine::ApplySharedConnectionOptions(o);
    EXPECT_EQ(net::DownloadConnection::UserAgent, "Agent/1");
    EXPECT_EQ(net::DownloadConnection::ProxyUser, "pu");
    EXPECT_EQ(net::DownloadConnection::ProxyPassword, "pp");
    EXPECT_TRUE(net::DownloadConnection::AcceptUntrusted);
    net::DownloadConnection::UserAgent = agent;
    net::DownloadConnection::ProxyUser.clear();
    net::DownloadConnection::ProxyPassword.clear();
    net::DownloadConnection::AcceptUntrusted = false;
}

}  // namespace
}  // namespace qm
