/*
 * Checks the way from command-line arguments to the PDF files to open. An argument is first
 * cleaned and turned into a path, or dropped if it is an option or empty. The path is then made
 * absolute against a given directory and kept only if the file counts as a PDF, by its extension
 * or else by its first bytes. A last test covers turning a path into valid UTF-8 text.
 */
#include <gtest/gtest.h>

#include "paths.h"
#include "test_support.h"

namespace lectorn {
namespace {

using test::TempDir;
using test::write_file;

struct ArgCase {
  const char* arg;
  // Empty when the argument names no path, as with an option or blank text.
  std::optional<std::string> path;
};

TEST(PathFromOpenArg, TurnsArgumentsIntoPaths) {
  // Spaces and double quotes are stripped from both ends in any mix, wide Unicode spaces included,
  // but single quotes are kept. The dash is looked for after stripping, so a quoted -x is still an
  // option. A file URL is decoded only for an empty or local host, while other schemes come back
  // unchanged and drop out later because no such file exists.
  const ArgCase cases[] = {
      {"/home/u/book.pdf", "/home/u/book.pdf"},
      {"  \"/home/u/my book.pdf\"  ", "/home/u/my book.pdf"},
      {"\"\"\"/tmp/a.pdf\"\"", "/tmp/a.pdf"},
      {" \" /tmp/a.pdf \" ", "/tmp/a.pdf"},
      {"\u3000/tmp/wide.pdf\u00a0", "/tmp/wide.pdf"},
      {"'/tmp/quoted.pdf'", "'/tmp/quoted.pdf'"},
      {"--foo", std::nullopt},
      {"-", std::nullopt},
      {"  \"-x\"", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"\"\"", std::nullopt},
      {"file:///tmp/a%20b.pdf", "/tmp/a b.pdf"},
      {"file://localhost/tmp/c.pdf", "/tmp/c.pdf"},
      {"FILE:///tmp/upper.pdf", "/tmp/upper.pdf"},
      {"file:///tmp/%E6%9B%B8.pdf", "/tmp/\xe6\x9b\xb8.pdf"},
      {"file://otherhost/tmp/a.pdf", std::nullopt},
      {"https://example.com/a.pdf", "https://example.com/a.pdf"},
      {"C:\\Users\\me\\a.pdf", "C:\\Users\\me\\a.pdf"},
      {"\\\\server\\share\\a.pdf", "\\\\server\\share\\a.pdf"},
      {"a", "a"},
      {"docs/a.pdf", "docs/a.pdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(path_from_open_arg(c.arg), c.path) << "argument: [" << c.arg << "]";
}

class PdfTest : public ::testing::Test {
 protected:
  // The member dir is built before SetUp runs, so the folder exists here. The names and contents
  // disagree on purpose, to show which of the two decides.
  void SetUp() override {
    write_file(dir / "plain.PDF", "just text");
    write_file(dir / "magic.bin", "%PDF-1.7\nrest");
    write_file(dir / "short.bin", "%PDF");
    write_file(dir / "other.txt", "hello world");
    write_file(dir / "empty.pdf", "");
    write_file(dir / ".pdf", "plain text");
    mkdir((dir / "hidden").c_str(), 0755);
    write_file(dir / "hidden/.pdf", "%PDF-1.4");
    write_file(dir / "noext", "%PDF-2.0");
    mkdir((dir / "folder.pdf").c_str(), 0755);
    symlink((dir / "magic.bin").c_str(), (dir / "link.bin").c_str());
    symlink((dir / "missing.pdf").c_str(), (dir / "dangling.pdf").c_str());
  }
  TempDir dir;
};

TEST_F(PdfTest, DecidesByExtensionThenByMagicBytes) {
  // Names are std::string rather than C strings so that one can hold a NUL byte: other.txt, the
  // NUL and .pdf make 14 bytes, and a C string would stop after nine.
  const std::pair<std::string, bool> cases[] = {
      {"plain.PDF", true},         // the extension decides, content unread
      {"empty.pdf", true},
      {"magic.bin", true},         // another extension, starts with %PDF-
      {"noext", true},
      {"link.bin", true},          // links are followed
      {"short.bin", false},        // four bytes only
      {"other.txt", false},
      {".pdf", false},             // a leading dot is no extension; content decides
      {"hidden/.pdf", true},
      {"folder.pdf", false},       // a directory
      {std::string("other.txt\0.pdf", 14), false},  // the system would open other.txt
      {"dangling.pdf", false},
      {"missing.pdf", false},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(is_pdf_file(dir / name), expected) << name;
  EXPECT_FALSE(is_pdf_file(""));
}

TEST_F(PdfTest, UnreadableFileWithoutPdfExtensionIsNoPdf) {
  // The folder must be open to others so that the unprivileged check can reach the files, leaving
  // only the files' own mode 0 in its way.
  chmod(dir.path().c_str(), 0755);
  write_file(dir / "locked.bin", "%PDF-1.7");
  chmod((dir / "locked.bin").c_str(), 0);
  write_file(dir / "locked.pdf", "%PDF-1.7");
  chmod((dir / "locked.pdf").c_str(), 0);
  const std::string bin = dir / "locked.bin", pdf = dir / "locked.pdf";
  EXPECT_EQ(test::run_unprivileged([&] { return std::string(is_pdf_file(bin) ? "yes" : "no"); }), "no");
  // The extension settles this one without opening the file, so the missing read permission does
  // not matter.
  EXPECT_EQ(test::run_unprivileged([&] { return std::string(is_pdf_file(pdf) ? "yes" : "no"); }), "yes");
}

TEST_F(PdfTest, PdfPathsFromArgsKeepsPdfsInOrderAsAbsolutePaths) {
  write_file(dir / "a.pdf", "%PDF-1.4");
  write_file(dir / "b.pdf", "%PDF-1.4");
  const auto paths = pdf_paths_from_args({"/usr/bin/lectorn", "--foo", "a.pdf", "\"b.pdf\"", "other.txt",
                                          "file://" + (dir / "magic.bin"), "https://example.com/x.pdf", "a.pdf"},
                                         dir.path());
  // The order of the arguments is kept and a.pdf appears twice, since repeats are not merged. The
  // file without a .pdf name is kept for its first bytes.
  const std::vector<std::string> expected = {dir / "a.pdf", dir / "b.pdf", dir / "magic.bin", dir / "a.pdf"};
  EXPECT_EQ(paths, expected);
}

// A later launch names files relative to where it was started, not to where the running copy was.
TEST_F(PdfTest, RelativePathsAreReadInTheGivenDirectoryNotTheProcesss) {
  // Both folders hold a notes.pdf, so resolving against the wrong one would still find a file and
  // show up only in the resulting path. The file only-ours.pdf must drop out.
  test::TempDir ours;
  mkdir((dir / "sub").c_str(), 0755);
  write_file(ours / "notes.pdf", "%PDF-1.4");
  write_file(ours / "only-ours.pdf", "%PDF-1.4");
  write_file(dir / "notes.pdf", "%PDF-1.4");
  write_file(dir / "sub/deeper.pdf", "%PDF-1.4");
  char* old = get_current_dir_name();
  // The working directory belongs to the whole process, so it is changed just for the call and put
  // back before the results are compared.
  ASSERT_EQ(chdir(ours.path().c_str()), 0);
  const auto paths =
      pdf_paths_from_args({"notes.pdf", "only-ours.pdf", "./notes.pdf", "sub/deeper.pdf", ours / "notes.pdf"}, dir.path() + "/");
  ASSERT_EQ(chdir(old), 0);
  free(old);
  // Paths are joined as written: the ./ stays, an absolute path ignores the given directory, and
  // that directory's trailing slash is not doubled.
  const std::vector<std::string> expected = {dir / "notes.pdf", dir / "./notes.pdf", dir / "sub/deeper.pdf",
                                             ours / "notes.pdf"};
  EXPECT_EQ(paths, expected);
}

TEST(PathText, ReplacesInvalidUtf8) {
  EXPECT_EQ(path_text("/tmp/\xe6\x9b\xb8.pdf"), "/tmp/\xe6\x9b\xb8.pdf");
  // The byte ff cannot occur in UTF-8 and becomes U+FFFD, whose encoding is ef bf bd.
  EXPECT_EQ(path_text("/tmp/a\xff.pdf"), "/tmp/a\xef\xbf\xbd.pdf");
}

}  // namespace
}  // namespace lectorn
