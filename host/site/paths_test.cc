// Tests of URL path decoding, confinement, prefixes and regions.
#include "site/paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace vokhost {
namespace {

namespace fs = std::filesystem;

TEST(PathsTest, DecodeUrlPath) {
  struct Case {
    const char* raw;
    const char* decoded;  // null: refused
  } cases[] = {
      {"/", "/"},
      {"/a/b.html", "/a/b.html"},
      {"/a%20b/", "/a b/"},
      {"//admin//x", "/admin/x"},
      {"/../etc/passwd", nullptr},
      {"/a/%2e%2e/b", nullptr},
      {"/a/%2E%2E", nullptr},
      {"/a/./b", nullptr},
      {"/a%00.html", nullptr},
      {"/a%5c..%5cb", nullptr},
      {"relative", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    auto decoded = DecodeUrlPath(c.raw);
    if (c.decoded == nullptr) {
      EXPECT_FALSE(decoded.has_value()) << c.raw;
    } else {
      // ASSERT ends the test here, since the next line dereferences the optional.
      ASSERT_TRUE(decoded.has_value()) << c.raw;
      EXPECT_EQ(*decoded, c.decoded);
    }
  }
}

TEST(PathsTest, ResolveStaysInsideRoot) {
  // The process id keeps test processes that run at the same time out of each other's folder.
  fs::path base = fs::temp_directory_path() / ("vokhost_paths_" + std::to_string(getpid()));
  // A folder left by an earlier run with the same id would make create_symlink throw.
  fs::remove_all(base);
  fs::create_directories(base / "root" / "sub");
  std::ofstream(base / "root" / "sub" / "page.html") << "x";
  std::ofstream(base / "secret.txt") << "secret";
  // By name the link lies inside root, but its target lies beside root, so it must be refused
  // after the link is resolved.
  fs::create_symlink(base / "secret.txt", base / "root" / "escape.txt");
  // ResolveUnderRoot compares components with a canonical root, and the temporary folder may
  // itself be reached through a link.
  fs::path root = fs::canonical(base / "root");
  EXPECT_TRUE(ResolveUnderRoot(root, "/sub/page.html").has_value());
  EXPECT_TRUE(ResolveUnderRoot(root, "/").has_value());
  EXPECT_FALSE(ResolveUnderRoot(root, "/escape.txt").has_value());
  EXPECT_FALSE(ResolveUnderRoot(root, "/missing.html").has_value());
  fs::remove_all(base);
}

TEST(PathsTest, PrefixesAndRegions) {
  EXPECT_TRUE(PathHasPrefix("/admin/x", "/admin/"));
  EXPECT_TRUE(PathHasPrefix("/admin", "/admin/"));
  // Both begin with "/admin", but the prefix goes on with '/' and the path with 'i'.
  EXPECT_FALSE(PathHasPrefix("/administrator", "/admin/"));
  std::vector<std::string> regions = {"/shop/", "/shop/cart/", "/blog/"};
  // Two regions cover this path, and the longer one wins.
  EXPECT_EQ(RegionFor("/shop/cart/pay.html", regions), "/shop/cart/");
  EXPECT_EQ(RegionFor("/shop/index.html", regions), "/shop/");
  EXPECT_EQ(RegionFor("/shopping.html", regions), "/");
  EXPECT_EQ(RegionFor("/index.html", {}), "/");
}

TEST(PathsTest, ContentTypes) {
  EXPECT_EQ(ContentTypeFor("a/b.CSS"), "text/css; charset=utf-8");
  EXPECT_EQ(ContentTypeFor("x.png"), "image/png");
  EXPECT_EQ(ContentTypeFor("noext"), "application/octet-stream");
  // A dot in a folder's name is no extension of the file.
  EXPECT_EQ(ContentTypeFor("dir.css/noext"), "application/octet-stream");
  EXPECT_TRUE(IsPageFile("x.HTM"));
  EXPECT_FALSE(IsPageFile("x.html.txt"));
}

TEST(PathsTest, PageFilesAreNamedAsTheFileSystemLibraryReadsExtensions) {
  for (const char* name : {"x.html", "a/b.Html", "a.b/..x.htm", "/x.HTML"}) {
    EXPECT_TRUE(IsPageFile(name)) << name;
  }
  for (const char* name : {"a/.html", ".htm", "x.html/", "a.html/b", "x.html.", "..", "."}) {
    EXPECT_FALSE(IsPageFile(name)) << name;
    // Checks that path::extension() finds no ".html" in these names either.
    EXPECT_EQ(IsPageFile(name), std::filesystem::path(name).extension() == ".html") << name;
  }
}

}  // namespace
}  // namespace vokhost
