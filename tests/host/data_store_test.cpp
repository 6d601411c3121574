#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sys/sysmacros.h>

#include <algorithm>
#include <chrono>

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

// What load_data answers: the text, or "error: " and the error text.
std::string loaded() {
  Outcome o = load_data();
  return o.ok ? nlohmann::json::parse(o.value).get<std::string>() : "error: " + o.value;
}

mode_t mode_of(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
}

// The names of the files set aside so far.
std::vector<std::string> set_aside_in(const std::string& dir) {
  std::vector<std::string> kept;
  for (const auto& name : list_dir(dir))
    if (name.rfind("data.json.broken-", 0) == 0) kept.push_back(name);
  return kept;
}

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
  EXPECT_EQ(loaded(), "");
  EXPECT_FALSE(exists(home / "data"));
}

TEST_F(DataStoreTest, SaveCreatesTheDirectoryChainAndReplacesWholly) {
  const std::string longer = R"({"recent":["/a/very/long/path.pdf"],"settings":{"lang":"fr"}})";
  const std::string shorter = R"({"x":1})";
  Outcome first = save_data(longer);
  ASSERT_TRUE(first.ok) << first.value;
  EXPECT_EQ(first.value, "null");
  EXPECT_EQ(read_file(file), longer);
  EXPECT_EQ(loaded(), longer);

  ASSERT_TRUE(save_data(shorter).ok);
  EXPECT_EQ(read_file(file), shorter);
  EXPECT_EQ(loaded(), shorter);
  // Only the data file remains: no temporary files are left beside it.
  EXPECT_EQ(list_dir(app_dir), std::vector<std::string>{"data.json"});

}

TEST_F(DataStoreTest, DataIsPrivateAndAStricterModeIsKept) {
  const mode_t old_mask = umask(022);
  // Made at start, before the web view keeps its data there.
  EXPECT_EQ(make_app_data_dir(), 0);
  EXPECT_EQ(mode_of(app_dir), 0700u);
  ASSERT_EQ(rmdir(app_dir.c_str()), 0);
  ASSERT_TRUE(save_data("{}").ok);
  // Every directory the save made, and the file, are the user's alone.
  EXPECT_EQ(mode_of(home / "data"), 0700u);
  EXPECT_EQ(mode_of(app_dir), 0700u);
  EXPECT_EQ(mode_of(file), 0600u);

  // The mode the file had before a save: what the next one leaves.
  const std::pair<mode_t, mode_t> cases[] = {{0644, 0600}, {0666, 0600}, {0400, 0400}, {0640, 0600}, {0600, 0600}};
  for (const auto& [before, after] : cases) {
    SCOPED_TRACE(before);
    ASSERT_EQ(chmod(file.c_str(), before), 0);
    ASSERT_TRUE(save_data("{\"x\":1}").ok);
    EXPECT_EQ(mode_of(file), after);
    EXPECT_EQ(read_file(file), "{\"x\":1}");
  }
  // A directory that was already there keeps its mode.
  ASSERT_EQ(chmod(app_dir.c_str(), 0750), 0);
  ASSERT_TRUE(save_data("{}").ok);
  EXPECT_EQ(mode_of(app_dir), 0750u);
  umask(old_mask);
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
    EXPECT_EQ(loaded(), "");
    EXPECT_FALSE(exists(file));
    std::vector<std::string> kept;
    for (const auto& name : list_dir(app_dir))
      if (name.rfind("data.json.broken-", 0) == 0 && read_file(app_dir + "/" + name) == content) kept.push_back(name);
    EXPECT_EQ(kept.size(), 1u);
    // A save after the set-aside leaves the kept file alone.
    ASSERT_TRUE(save_data("{\"fresh\":true}").ok);
    EXPECT_EQ(loaded(), "{\"fresh\":true}");
  }
  // Two set-asides within the same second keep both files.
  std::size_t broken = 0;
  for (const auto& name : list_dir(app_dir)) broken += name.rfind("data.json.broken-", 0) == 0;
  EXPECT_EQ(broken, 2u);
}

// A data file that is there but cannot be read is never replaced: the load answers an error (the
// reader then runs without saving) and saves are refused until a load reads the file again.
TEST_F(DataStoreTest, UnreadableFileIsNeverReplaced) {
  ASSERT_TRUE(save_data("{\"kept\":1}").ok);
  chmod(home.path().c_str(), 0755);
  chmod((home / "data").c_str(), 0755);
  // The directory would let the user replace the file; only its own mode keeps them from reading it.
  chmod(app_dir.c_str(), 0777);
  chmod(file.c_str(), 0);
  const std::string answer = test::run_unprivileged([] {
    const std::string load = loaded();
    Outcome save = save_data("{}");
    return load + " | " + (save.ok ? "saved" : "refused: " + save.value);
  });
  EXPECT_EQ(answer, "error: Permission denied (os error 13) | refused: the data file could not be read; it is left as it is");
  chmod(file.c_str(), 0600);
  EXPECT_EQ(read_file(file), "{\"kept\":1}");
  EXPECT_TRUE(set_aside_in(app_dir).empty());
}

// A read that fails once the file is open (here: a directory in the file's place) is an unreadable
// file too, and the refusal ends when a later load finds something it can read or nothing at all.
TEST_F(DataStoreTest, FailedReadAnswersTheErrorAndHoldsSavesUntilTheNextGoodLoad) {
  ASSERT_EQ(test::run_in_child([&] {
    mkdir((home / "data").c_str(), 0700);
    mkdir(app_dir.c_str(), 0700);
    mkdir(file.c_str(), 0700);
    std::string out = loaded();
    out += " | " + save_data("{}").value;
    rmdir(file.c_str());
    out += " | " + loaded();
    out += " | " + save_data("{\"after\":1}").value;
    return out + " | " + loaded();
  }, false),
            "error: Is a directory (os error 21) | the data file could not be read; it is left as it is |  | null | "
            "{\"after\":1}");
}

// Files that are no data file at all, or one that nobody should have to read whole, are set aside
// like any text the reader cannot parse; none of them blocks the load or fills the memory.
TEST_F(DataStoreTest, SpecialOversizedAndMarkedFilesAreSetAside) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
  };
  const Case cases[] = {
      {"FIFO without a writer", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
      {"link to an endless device", [](const std::string& p) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); }},
      {"larger than 64 MiB",
       [](const std::string& p) { write_file(p, "{\"a\":\"" + std::string((64 << 20) - 7, 'x') + "\"}"); }},
      {"UTF-8 byte-order mark", [](const std::string& p) { write_file(p, "\xEF\xBB\xBF{\"recent\":[]}"); }},
  };
  std::size_t expected = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(save_data("{}").ok);
    ASSERT_EQ(unlink(file.c_str()), 0);
    c.make(file);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(test::run_in_child([] { return "[" + loaded() + "]"; }, false, 10), "[]");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_FALSE(exists(file));
    EXPECT_EQ(set_aside_in(app_dir).size(), ++expected);
    // The next save writes a fresh file beside the one set aside.
    ASSERT_TRUE(save_data("{\"fresh\":true}").ok);
    EXPECT_EQ(loaded(), "{\"fresh\":true}");
  }
  // Exactly 64 MiB is still read.
  const std::string largest = "{\"a\":\"" + std::string((64 << 20) - 8, 'x') + "\"}";
  ASSERT_TRUE(save_data(largest).ok);
  EXPECT_TRUE(loaded() == largest);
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
  EXPECT_EQ(loaded(), text);
  EXPECT_EQ(list_dir(app_dir), std::vector<std::string>{"data.json"});
  // A text that stays broken after that is still set aside.
  ASSERT_TRUE(save_data(R"({"a":"\ud800)").ok);
  EXPECT_EQ(loaded(), "");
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
  EXPECT_EQ(loaded(), "{\"kept\":1}");
  std::vector<std::string> left = list_dir(app_dir);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{live, ".data.json.notes.tmp", "data.json"}));
}

}  // namespace
}  // namespace lectorn
