#include <gtest/gtest.h>

#include <algorithm>

#include "data_store.h"
#include "test_support.h"

namespace lectorn {
namespace {

using test::exists;
using test::list_dir;
using test::read_file;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;

class DataStoreTest : public ::testing::Test {
 protected:
  TempDir home;
  ScopedEnv xdg{"XDG_DATA_HOME", home / "data"};
  const std::string app_dir = home / "data/io.github.lectorn.Lectorn";
  const std::string file = app_dir + "/data.json";
};

TEST_F(DataStoreTest, DataFileLivesUnderXdgDataHome) {
  EXPECT_EQ(data_file(), file);
}

TEST_F(DataStoreTest, RelativeXdgDataHomeFallsBackToHome) {
  ScopedEnv relative("XDG_DATA_HOME", std::string("relative/dir"));
  ScopedEnv h("HOME", home.path());
  EXPECT_EQ(data_file(), home / ".local/share/io.github.lectorn.Lectorn/data.json");
}

TEST_F(DataStoreTest, LoadBeforeAnySaveIsEmptyAndCreatesNothing) {
  EXPECT_EQ(load_data(), "");
  EXPECT_FALSE(exists(home / "data"));
}

TEST_F(DataStoreTest, SaveCreatesTheDirectoryChainAndReplacesWholly) {
  const std::string longer = R"({"recent":["/a/very/long/path.pdf"],"settings":{"lang":"fr"}})";
  const std::string shorter = R"({"x":1})";
  Outcome first = save_data(longer);
  ASSERT_TRUE(first.ok) << first.value;
  EXPECT_EQ(first.value, "null");
  EXPECT_EQ(read_file(file), longer);
  EXPECT_EQ(load_data(), longer);

  ASSERT_TRUE(save_data(shorter).ok);
  EXPECT_EQ(read_file(file), shorter);
  EXPECT_EQ(load_data(), shorter);
  // Only the data file remains: no temporary files are left beside it.
  EXPECT_EQ(list_dir(app_dir), std::vector<std::string>{"data.json"});

  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST_F(DataStoreTest, UnusableFileIsSetAsideNeverDeleted) {
  const std::pair<const char*, std::string> cases[] = {
      {"not UTF-8", std::string("{\"a\":\"\xff\xfe\"}")},
      {"not JSON", std::string("{\"a\": 1")},
  };
  for (const auto& [what, content] : cases) {
    SCOPED_TRACE(what);
    ASSERT_TRUE(save_data("{}").ok);
    write_file(file, content);
    EXPECT_EQ(load_data(), "");
    EXPECT_FALSE(exists(file));
    std::vector<std::string> kept;
    for (const auto& name : list_dir(app_dir))
      if (name.rfind("data.json.broken-", 0) == 0 && read_file(app_dir + "/" + name) == content) kept.push_back(name);
    EXPECT_EQ(kept.size(), 1u);
    // A save after the set-aside leaves the kept file alone.
    ASSERT_TRUE(save_data("{\"fresh\":true}").ok);
    EXPECT_EQ(load_data(), "{\"fresh\":true}");
  }
  // Two set-asides within the same second keep both files.
  std::size_t broken = 0;
  for (const auto& name : list_dir(app_dir)) broken += name.rfind("data.json.broken-", 0) == 0;
  EXPECT_EQ(broken, 2u);
}

TEST_F(DataStoreTest, UnreadableFileAnswersEmptyAndStaysInPlace) {
  ASSERT_TRUE(save_data("{\"kept\":1}").ok);
  chmod(home.path().c_str(), 0755);
  chmod(file.c_str(), 0);
  const std::string answer = test::run_unprivileged([] { return "[" + load_data() + "]"; });
  EXPECT_EQ(answer, "[]");
  EXPECT_TRUE(exists(file));
}

TEST_F(DataStoreTest, SaveAnswersTheSystemErrorText) {
  chmod(home.path().c_str(), 0755);
  mkdir((home / "data").c_str(), 0555);
  const std::string answer = test::run_unprivileged([] {
    Outcome o = save_data("{}");
    return std::string(o.ok ? "ok:" : "error:") + o.value;
  });
  EXPECT_EQ(answer, "error:Permission denied (os error 13)");
  EXPECT_FALSE(exists(app_dir));

  // The directory cannot be created because a file stands in its way.
  write_file(app_dir, "in the way");
  Outcome blocked = save_data("{}");
  EXPECT_FALSE(blocked.ok);
  EXPECT_EQ(blocked.value, "Not a directory (os error 20)");
}

TEST_F(DataStoreTest, FailedSaveKeepsThePreviousContent) {
  ASSERT_TRUE(save_data("{\"old\":1}").ok);
  chmod(home.path().c_str(), 0755);
  chmod((home / "data").c_str(), 0755);
  chmod(app_dir.c_str(), 0555);
  const std::string answer = test::run_unprivileged([] { return save_data("{\"new\":1}").value; });
  EXPECT_EQ(answer, "Permission denied (os error 13)");
  EXPECT_EQ(read_file(file), "{\"old\":1}");
  EXPECT_EQ(list_dir(app_dir), std::vector<std::string>{"data.json"});
}

TEST_F(DataStoreTest, EscapedLoneSurrogatesAreNoReasonToSetTheFileAside) {
  // Valid pairs pass anyway; lone halves are legal JSON that the reader parses.
  const std::string text = R"({"progress":{"a\ud800b.pdf|1":{"page":4},"\ud83d\ude00.pdf|2":{"page":2}},"k":"\\ud800\udc00x\udfff"})";
  ASSERT_TRUE(save_data(text).ok);
  EXPECT_EQ(load_data(), text);
  EXPECT_EQ(list_dir(app_dir), std::vector<std::string>{"data.json"});
  // A text that stays broken after that is still set aside.
  ASSERT_TRUE(save_data(R"({"a":"\ud800)").ok);
  EXPECT_EQ(load_data(), "");
}

TEST_F(DataStoreTest, TemporariesOfKilledSavesAreClearedAtLoad) {
  ASSERT_TRUE(save_data("{\"kept\":1}").ok);
  EXPECT_EQ(list_dir(app_dir), std::vector<std::string>{"data.json"});
  pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  waitpid(child, nullptr, 0);
  const std::string dead = ".data.json." + std::to_string(child) + ".3.tmp";
  const std::string live = ".data.json." + std::to_string(getppid()) + ".1.tmp";
  write_file(app_dir + "/" + dead, "{\"half\":");
  write_file(app_dir + "/" + live, "{}");
  write_file(app_dir + "/.data.json.notes.tmp", "not ours");
  EXPECT_EQ(load_data(), "{\"kept\":1}");
  std::vector<std::string> left = list_dir(app_dir);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{live, ".data.json.notes.tmp", "data.json"}));
}

}  // namespace
}  // namespace lectorn
