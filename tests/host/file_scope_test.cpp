/*
 * Checks the two halves of local file access: turning a path into a lectorn-file URL and back, and
 * deciding which paths a scope lets through. A scope starts from a list of patterns and grows by
 * single files added later. The last test takes its patterns from an environment variable.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include "file_scope.h"

namespace lectorn {
namespace {

TEST(FileUrls, PathsRoundTripThroughTheLocalFileScheme) {
  for (const char* path : {"/tmp/a.pdf", "/home/u/my book #1 (100%).pdf", "/tmp/\xe6\x9b\xb8/\xc3\xa9t\xc3\xa9.pdf",
                           "/tmp/a?b&c=d.pdf"}) {
    // Left unescaped, a # or ? would end the URL's path and a bare % would be read as an escape,
    // so the way back would give another path.
    const std::string url = file_url_for(path);
    EXPECT_EQ(url.rfind("lectorn-file://localhost/", 0), 0u) << url;
    EXPECT_EQ(url.find(' '), std::string::npos) << url;
    EXPECT_EQ(path_for_file_url(url), std::string(path)) << url;
  }
  EXPECT_EQ(file_url_for("/tmp/a b.pdf"), "lectorn-file://localhost/tmp/a%20b.pdf");
  EXPECT_EQ(path_for_file_url("lectorn-file://otherhost/tmp/a.pdf"), std::nullopt);
  EXPECT_EQ(path_for_file_url("lectorn://app/index.html"), std::nullopt);
}

TEST(FileScope, ExactEntriesAreLiteral) {
  FileScope scope({});
  // The name is made of pattern characters on purpose: read as a shell pattern it would also match
  // /tmp/a.pdf, as a plain entry it matches itself alone.
  scope.allow_file("/tmp/[ab]*.pdf");
  EXPECT_TRUE(scope.allows("/tmp/[ab]*.pdf"));
  EXPECT_FALSE(scope.allows("/tmp/a.pdf"));
  FileScope everything({"**"});
  EXPECT_TRUE(everything.allows("/any/where.pdf"));
}

TEST(FileScope, ChosenFilesAndNamedFoldersOnly) {
  FileScope nothing({});
  EXPECT_FALSE(nothing.allows("/home/u/a.pdf"));
  nothing.allow_file("/home/u/a.pdf");
  EXPECT_TRUE(nothing.allows("/home/u/a.pdf"));

  // The variable must be set before the scope is read and unset afterwards, since the last check
  // expects an empty list. Entries are split at colons, and the empty one between the two colons
  // does no harm.
  g_setenv("LECTORN_READ_SCOPE", "/srv/books/**:relative/**::/srv/one.pdf", TRUE);
  FileScope named(read_scope_from_environment());
  g_unsetenv("LECTORN_READ_SCOPE");
  // Dots are resolved before matching: /srv/books/x/../../secret.pdf becomes /srv/secret.pdf,
  // outside the folder, while /srv/books/x/../a.pdf stays inside it.
  const std::pair<const char*, bool> cases[] = {
      {"/srv/books/a.pdf", true},
      {"/srv/books/deep/er/b.pdf", true},
      {"/srv/one.pdf", true},
      {"/srv/books/../secret.pdf", false},
      {"/srv/books/./../secret.pdf", false},
      {"/srv/books/x/../../secret.pdf", false},
      {"/srv/books/x/../a.pdf", true},
      {"relative/a.pdf", false},  // a pattern that is not absolute is not taken
      {"/srv/bookshelf/a.pdf", false},
  };
  for (const auto& [path, allowed] : cases) EXPECT_EQ(named.allows(path), allowed) << path;
  EXPECT_TRUE(read_scope_from_environment().empty());
}

}  // namespace
}  // namespace lectorn
