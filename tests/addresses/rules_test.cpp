// The text rules of addresses: cleaning, mapping to file names, parts and lists.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "addresses/address_rules.h"
#include "slow_clean.h"
#include "engine/normalise.h"
#include "store/file_category.h"

namespace qm {
namespace {

// ---- cleaning ------------------------------------------------------------------------------

std::string Clean(std::string url, addresses::CleanStatus* status = nullptr,
                  addresses::CleanedAddress* info = nullptr) {
    addresses::CleanedAddress c;
    addresses::CleanStatus s = addresses::CleanAddress(url, c);
    if (status) *status = s;
    if (info) *info = c;
    return s == addresses::CleanStatus::Ok ? url : "<" + std::to_string(int(s)) + ">";
}

TEST(CleanAddress, SchemeIsTestedWithoutRegardToCaseAndKeepsItsCase) {
    EXPECT_EQ(Clean("HTTP://Some.Host"), "HTTP://Some.Host/");
    EXPECT_EQ(Clean("File://C:/x"), "File://C:/x");
    addresses::CleanStatus s;
    EXPECT_EQ(Clean("HTTPS://Some.Host:443"), "HTTPS://Some.Host/");
    // FTP addresses are cleaned as http ones are, with their own default port.
    EXPECT_EQ(Clean("FTP://Host:21/a/./b//c"), "FTP://Host/a/b/c");
    EXPECT_EQ(Clean("ftp://host:80/../x"), "ftp://host:80/x");
    addresses::CleanedAddress info;
    EXPECT_EQ(Clean("ftp://me:pw@host", nullptr, &info), "ftp://host/");
    EXPECT_EQ(info.credentials, "me:pw");
    for (const char* bad : {"ftp:/host/file", "ftps://host/", "mailto:a@b", "", "http:/x", "htt", "https:/x"}) {
        Clean(bad, &s);
        EXPECT_EQ(s, addresses::CleanStatus::BadScheme) << bad;
    }
}

TEST(CleanAddress, SegmentsPortAndDoubleSlashes) {
    EXPECT_EQ(Clean("http://host:80/a/./b//c/../d.html#top"), "http://host/a/b/d.html#top");
    EXPECT_EQ(Clean("http://host/../../x"), "http://host/x");
    EXPECT_EQ(Clean("http://host:8080/"), "http://host:8080/");
    EXPECT_EQ(Clean("http://host/a:80/b"), "http://host/a:80/b");
    EXPECT_EQ(Clean("http://host/a/b/../../c"), "http://host/c");
    EXPECT_EQ(Clean("http://host/a/b/../../../c"), "http://host/c");
    EXPECT_EQ(Clean("http://host/a/./././b"), "http://host/a/b");
    EXPECT_EQ(Clean("http://host/a//../b"), "http://host/a/b");
    EXPECT_EQ(Clean("file:///c:/x"), "file://c:/x");
}

TEST(CleanAddress, BackslashesAndLineBreaks) {
    EXPECT_EQ(Clean("http://host/dir\\sub\\f.htm?p=a\\b"), "http://host/dir/sub/f.htm?p=a\\b");
    EXPECT_EQ(Clean("http://host/a#x\\y"), "http://host/a#x\\y");
    EXPECT_EQ(Clean("http://ho\r\nst/a\nb\r"), "http://host/ab");
}

TEST(CleanAddress, EntitiesInAnyCaseAndDoubled) {
    EXPECT_EQ(Clean("http://host/a?x=1&amp;y=2"), "http://host/a?x=1&y=2");
    EXPECT_EQ(Clean("http://host/a?x=1&AMP;y=2&Amp;z"), "http://host/a?x=1&y=2&z");
    EXPECT_EQ(Clean("http://host/a?x=1&amp;amp;amp;y"), "http://host/a?x=1&y");
    EXPECT_EQ(Clean("http://host/a?x&am&amp;p;"), "http://host/a?x&am&p;");
}

TEST(CleanAddress, CredentialsBeforeTheHostOnly) {
    addresses::CleanedAddress c;
    addresses::CleanStatus s;
    EXPECT_EQ(Clean("http://user:secret@host:80/x", &s, &c), "http://host/x");
    EXPECT_TRUE(c.hasCredentials);
    EXPECT_EQ(c.credentials, "user:secret");
    EXPECT_EQ(Clean("http://host/a@b", &s, &c), "http://host/a@b");
    EXPECT_FALSE(c.hasCredentials);
    EXPECT_EQ(Clean("http://a@b@host/", &s, &c), "http://b@host/");
    EXPECT_EQ(c.credentials, "a");
}

// A "/../" before the end of the host used to be looked for again and again for ever.
TEST(CleanAddress, ParentMarkersInsideTheHostEndAtOnce) {
    EXPECT_EQ(Clean("http://../x"), "http://../x");
    EXPECT_EQ(Clean("http://.."), "http://../");
    EXPECT_EQ(Clean("http://../../x"), "http://../x");
    EXPECT_EQ(Clean("http:////../x"), "http://x");
    EXPECT_EQ(Clean("http://./x"), "http://./x");
}

TEST(CleanAddress, LocalFilesNeverClimbAboveTheirStart) {
    addresses::CleanStatus s;
    for (const char* up : {"file://../x", "file:///../etc/passwd", "file://c:/../x", "file:///c|/../x",
                           "file:///home/../../etc/passwd", "file:///a/b/../../../x"}) {
        Clean(up, &s);
        EXPECT_EQ(s, addresses::CleanStatus::ClimbsAbove) << up;
    }
    EXPECT_EQ(Clean("file:///home/u/../v/x"), "file://home/v/x");
    EXPECT_EQ(Clean("file://c:/web/../x"), "file://c:/x");
}

TEST(CleanAddress, SinglePassGivesTheResultOfRepeatedDeletion) {
    const char* pieces[] = {"a",    "b",     "/",    "/",   "//", ".", "..", "/../", "/./",  "&",
                            "amp;", "&amp;", "AMP;", ":80", "@",  "?", "#",  "\\",   "\r\n", ":"};
    std::mt19937 rng(7);
    int compared = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string url = (i & 1) ? "http://" : "file://";
        const int n = 1 + int(rng() % 12);
        for (int k = 0; k < n; ++k) url += pieces[rng() % (sizeof pieces / sizeof *pieces)];
        const std::string expected = test::SlowClean(url);
        addresses::CleanStatus s;
        const std::string got = Clean(url, &s);
        if (s == addresses::CleanStatus::ClimbsAbove) continue;  // refused before anything is written
        ASSERT_EQ(s, addresses::CleanStatus::Ok) << url;
        ASSERT_EQ(got, expected) << url;
        ++compared;
    }
    EXPECT_GT(compared, 15000);
}

TEST(CleanAddress, HostileRepetitionsKeepTheirResult) {
    std::string slashes = "http://host/" + std::string(1 << 20, '/') + "x";
    EXPECT_EQ(Clean(slashes), "http://host/x");
    std::string amps = "http://host/?a=&";
    for (int i = 0; i < 200000; ++i) amps += "amp;";
    amps += "b";
    EXPECT_EQ(Clean(amps), "http://host/?a=&b");
    std::string parents = "http://host/";
    for (int i = 0; i < 100000; ++i) parents += "a/";
    for (int i = 0; i < 100001; ++i) parents += "../";
    EXPECT_EQ(Clean(parents + "z"), "http://host/z");
    std::string dots = "http://host";
    for (int i = 0; i < 100000; ++i) dots += "/.";
    EXPECT_EQ(Clean(dots + "/y"), "http://host/y");
}

TEST(RelativeLocalName, DrivesAndLocalFiles) {
    EXPECT_EQ(addresses::RelativeLocalName("file://C:/Web/index.htm", true), "Local Files/Web/index.htm");
    EXPECT_EQ(addresses::RelativeLocalName("file://c|/Web/index.htm", true), "Local Files/Web/index.htm");
    EXPECT_EQ(addresses::RelativeLocalName("file://home/u/a.htm", true), "Local Files/home/u/a.htm");
    EXPECT_EQ(addresses::RelativeLocalName("http://host:8080/a?b", false), "host:8080/a?b");
    EXPECT_EQ(addresses::CountSeparators("Local Files/Web/index.htm"), 2);
    EXPECT_EQ(addresses::CountSeparators("a\\b/c"), 2);
}

// ---- mapping -------------------------------------------------------------------------------

std::string Map(std::string name, bool addRoot, const std::string& root = "/srv/q/",
                const std::string& doc = "default.htm") {
    addresses::MapNameWith(name, addRoot, root, doc);
    return name;
}

TEST(MapName, WithTheRoot) {
    EXPECT_EQ(Map("host/", true), "/srv/q/host/default.htm");
    EXPECT_EQ(Map("host:8080/a/b.htm", true), "/srv/q/host+8080/a/b.htm");
    EXPECT_EQ(Map("host/cgi/list.cgi?x=1&y=a%20b", true), "/srv/q/host/cgi/list.cgi@x=1&y=a_20b");
    EXPECT_EQ(Map("host//a/", true), "/srv/q/host/a/default.htm");
    EXPECT_EQ(Map("Local Files\\Web/index.htm", true), "/srv/q/Local Files/Web/index.htm");
    EXPECT_EQ(Map("host/a?q=x:y", true), "/srv/q/host/a@q=x+y");
    EXPECT_EQ(Map("host/a%2Fb", true), "/srv/q/host/a_2Fb");
    EXPECT_EQ(Map("host/", true, "/srv/q/", "index.html"), "/srv/q/host/index.html");
}

TEST(MapName, RootWithoutSeparatorIsStillAFolder) {
    // "/srv/dl" as a download folder stores under /srv/dl/, never beside it in /srv/dlhost.
    EXPECT_EQ(Map("host/", true, "/sites"), "/sites/host/default.htm");
    EXPECT_EQ(Map("127.0.0.1:8001/a.htm", true, "/srv/dl"), "/srv/dl/127.0.0.1+8001/a.htm");
    EXPECT_EQ(Map("host/x", true, "c:\\temp\\\\"), "c:/temp/host/x");
    EXPECT_EQ(Map("host/x", true, "/srv/dl\\"), "/srv/dl/host/x");
    // The length the root takes in front of a mapped name counts the separator that joins it.
    EXPECT_EQ(addresses::MappedRootLength("/srv/dl"), 8u);
    EXPECT_EQ(addresses::MappedRootLength("/srv/dl/"), 8u);
    EXPECT_EQ(addresses::MappedRootLength(""), 0u);
    EXPECT_EQ(addresses::AsFolder("/srv/dl"), "/srv/dl/");
    EXPECT_EQ(addresses::AsFolder("/srv/dl/"), "/srv/dl/");
    EXPECT_EQ(addresses::AsFolder("c:\\dl\\"), "c:\\dl\\");
    EXPECT_EQ(addresses::AsFolder(""), "");
}

TEST(MapName, WithoutTheRoot) {
    EXPECT_EQ(Map("host/a?b:c|d%e", false), "host/a@b+c_d_e");
    EXPECT_EQ(Map("", true), "");
    EXPECT_EQ(Map("host:80/x:80/y", false), "host/x+80/y");
    EXPECT_EQ(Map("user@host/x", false), "host/x");
    EXPECT_EQ(Map("host/a@b", false), "host/a@b");
    EXPECT_EQ(Map("host/a\\b/", false), "host/a\\b/");
}

TEST(MapName, DriveNamesGoUnderLocalFiles) {
    EXPECT_EQ(Map("c:/dir/x", false), "Local Files/dir/x");
    EXPECT_EQ(Map("C:\\dir\\x", true), "/srv/q/Local Files/dir/x");
    EXPECT_EQ(Map("c:/a?b", false), "Local Files/a?b");  // the other replacements are skipped
    EXPECT_EQ(Map("1:/a", false), "1+/a");
}

TEST(SegmentsStayInside, DotOnlySegmentsAreRefused) {
    EXPECT_TRUE(addresses::SegmentsStayInside("host/a.b/.x/x."));
    EXPECT_FALSE(addresses::SegmentsStayInside("host/../x"));
    EXPECT_FALSE(addresses::SegmentsStayInside("host/a/."));
    EXPECT_FALSE(addresses::SegmentsStayInside("../x"));
    EXPECT_FALSE(addresses::SegmentsStayInside("host\\...\\x"));
    EXPECT_FALSE(addresses::SegmentsStayInside(""));
    EXPECT_TRUE(addresses::SegmentsStayInside("/a/../srv/host/x", 9));
    EXPECT_EQ(addresses::MappedRootLength("/srv//q\\"), 7u);
}

// ---- parts and lists -----------------------------------------------------------------------

addresses::AddressParts Split(const std::string& text) {
    addresses::AddressParts p;
    addresses::SplitAddress(text, "default.htm", p);
    return p;
}

TEST(SplitAddress, ServerDirectoryAndFileName) {
    addresses::AddressParts p = Split("host:8080/dir/sub/page.asp?id=3");
    EXPECT_EQ(p.server, "host:8080");
    EXPECT_EQ(p.directory, "/dir/sub/");
    EXPECT_EQ(p.fileName, "page.asp?id=3");
    p = Split("host/dir/");
    EXPECT_EQ(p.directory, "/dir/");
    EXPECT_EQ(p.fileName, "default.htm");
    p = Split("http://host/a/b?x=/y/z");
    EXPECT_EQ(p.server, "host");
    EXPECT_EQ(p.directory, "/a/");
    EXPECT_EQ(p.fileName, "b?x=/y/z");
    p = Split("host/?q");
    EXPECT_EQ(p.fileName, "default.htm?q");
    p = Split("user@host");
    EXPECT_EQ(p.server, "host");
    EXPECT_EQ(p.directory, "");
    EXPECT_EQ(p.fileName, "default.htm");
}

// A ":/" inside the path must not let a link choose the server the rules compare.
TEST(SplitAddress, ColonSlashInThePathKeepsTheServer) {
    addresses::AddressParts p = Split("evil.example/x:/good.example/");
    EXPECT_EQ(p.server, "evil.example");
    EXPECT_EQ(p.directory, "/x:/good.example/");
}

TEST(FileExtension, CutAtTheQuery) {
    EXPECT_EQ(addresses::FileExtension("list.cgi?x=a.b"), "cgi");
    EXPECT_EQ(addresses::FileExtension("readme"), "");
    EXPECT_EQ(addresses::FileExtension("a.tar.gz#x.y"), "gz");
    EXPECT_EQ(addresses::FileExtension("default.htm"), "htm");
}

TEST(KeywordMatch, Anchors) {
    EXPECT_TRUE(addresses::KeywordMatch("mirror.host", "^mirror"));
    EXPECT_FALSE(addresses::KeywordMatch("host.mirror", "^mirror"));
    EXPECT_TRUE(addresses::KeywordMatch("a.gif", ".gif$"));
    EXPECT_FALSE(addresses::KeywordMatch("a.gif.bak", ".gif$"));
    EXPECT_TRUE(addresses::KeywordMatch("a.gif.gif", ".gif$"));
    EXPECT_TRUE(addresses::KeywordMatch("x/abc/y", "abc"));
    EXPECT_TRUE(addresses::KeywordMatch("abc", "^abc$"));
    EXPECT_FALSE(addresses::KeywordMatch("abcabc", "^abc$"));
    EXPECT_FALSE(addresses::KeywordMatch("host", "Host"));  // address parts are compared in lower case
    EXPECT_FALSE(addresses::KeywordMatch("anything", ""));
    EXPECT_FALSE(addresses::KeywordMatch("anything", "^$"));
    EXPECT_FALSE(addresses::KeywordMatch("ab", "abc"));
}

TEST(ListAllows, IncludeExcludeAndFlags) {
    EXPECT_TRUE(addresses::ListAllows("", "x", true));
    EXPECT_TRUE(addresses::ListAllows(" xx", "x", true));
    EXPECT_TRUE(addresses::ListAllows("foo\r\nbar\r\n", "a.bar.c", true));
    EXPECT_FALSE(addresses::ListAllows("foo\r\nbar\r\n", "baz", true));
    EXPECT_FALSE(addresses::ListAllows("foo\r\nbar\r\n", "a.bar.c", false));
    EXPECT_TRUE(addresses::ListAllows("foo\r\nbar\r\n", "baz", false));
    // Keywords out of use are skipped; an include list with none in use allows everything.
    EXPECT_TRUE(addresses::ListAllows("foo\r\nbar\r\n xo\r\n", "bar", false));
    EXPECT_FALSE(addresses::ListAllows("foo\r\nbar\r\n xo\r\n", "foo", false));
    EXPECT_TRUE(addresses::ListAllows("foo\r\nbar\r\n oo\r\n", "zzz", true));
    EXPECT_FALSE(addresses::ListAllows("foo\r\nbar\r\n ox\r\n", "zzz", true));
    // A keyword beyond a short flag line is not in use.
    EXPECT_TRUE(addresses::ListAllows("foo\nbar\n x", "bar", false));
    EXPECT_FALSE(addresses::ListAllows("foo\nbar\n x", "foo", false));
}

store::FileCategory Category(const std::string& exts, bool excluded = false, bool selectedOnly = false) {
    store::FileCategory c;
    c.Exts = exts;
    c.Flag(store::CategoryFlag::Excluded) = excluded;
    c.Flag(store::CategoryFlag::SelectedTypesOnly) = selectedOnly;
    return c;
}

TEST(CategoryTest, ExtensionsFlagsAndSelection) {
    const store::FileCategory images = Category("gif\r\njpg\r\npng\r\n");
    EXPECT_EQ(addresses::CategoryTest(images, "GIF"), addresses::CategoryVerdict::Accepted);
    EXPECT_EQ(addresses::CategoryTest(images, "bmp"), addresses::CategoryVerdict::None);
    EXPECT_EQ(addresses::CategoryTest(images, ""), addresses::CategoryVerdict::None);
    EXPECT_EQ(addresses::CategoryTest(Category(""), "gif"), addresses::CategoryVerdict::None);
    EXPECT_EQ(addresses::CategoryTest(Category("gif\r\n", true), "gif"), addresses::CategoryVerdict::Rejected);
    const store::FileCategory some = Category("gif\r\njpg\r\npng\r\n xo\r\n", false, true);
    EXPECT_EQ(addresses::CategoryTest(some, "gif"), addresses::CategoryVerdict::Accepted);
    EXPECT_EQ(addresses::CategoryTest(some, "jpg"), addresses::CategoryVerdict::Rejected);
    EXPECT_EQ(addresses::CategoryTest(some, "png"),
              addresses::CategoryVerdict::Accepted);  // missing flag counts as "x"
    // The selection only matters with the selected-only flag.
    EXPECT_EQ(addresses::CategoryTest(Category("gif\r\njpg\r\n xo\r\n"), "jpg"), addresses::CategoryVerdict::Accepted);
    EXPECT_EQ(addresses::CategoryTest(Category(" xx\r\n"), "gif"), addresses::CategoryVerdict::None);
}

// ---- redirects -----------------------------------------------------------------------------

TEST(ResolveLocation, AbsoluteHostRelativeAndRelative) {
    EXPECT_EQ(engine::ResolveLocation("", "http://host/a/b"), "");
    EXPECT_EQ(engine::ResolveLocation("/x/y", "http://host:81/a/b?c=/d"), "http://host:81/x/y");
    EXPECT_EQ(engine::ResolveLocation("/x", "http://host"), "/x");
    EXPECT_EQ(engine::ResolveLocation("HTTP://other/z", "http://host/a"), "HTTP://other/z");
    EXPECT_EQ(engine::ResolveLocation("c.htm", "http://host/a/b.htm?x=/y/z"), "http://host/a/c.htm");
    EXPECT_EQ(engine::ResolveLocation("c.htm", "http://host/a\\b.htm"), "http://host/a\\c.htm");
    EXPECT_EQ(engine::ResolveLocation("c.htm", "http://host"), "http://host/c.htm");
    EXPECT_EQ(engine::ResolveLocation("../c", "http://host/a/b/"), "http://host/a/b/../c");
}

}  // namespace
}  // namespace qm
