/*
 * Checks what a page may ask of the host. One part looks up names: shell operations are granted
 * per window, while host commands form a separate table, and the two tables are compared with each
 * other so that no name stands in both. The other part tests the two matchers, one for addresses
 * handed to the opener and one for path patterns.
 */
#include <gtest/gtest.h>

#include <set>
#include <string_view>

#include "grants.h"
#include "operations.h"

namespace lectorn {
namespace {

TEST(Grants, MainWindowMayCallOnlyItsGrantedOperations) {
  for (const char* op : {"dialog.open", "opener.open_url", "window.set_fullscreen", "window.set_position",
                         "window.maximize", "window.unmaximize", "window.show", "window.set_focus",
                         "window.monitors", "window.fullscreen_on_monitor", "window.is_fullscreen", "app.version"})
    EXPECT_TRUE(is_granted("main", op)) << op;
  // Whatever is not listed is refused, including the empty name. The name load_data is a host
  // command, so it is not found among the granted shell operations.
  for (const char* op : {"dialog.save", "dialog.message", "dialog.ask", "dialog.confirm", "window.close",
                         "window.set_title", "fs.read_file", "shell.execute", "", "load_data"})
    EXPECT_FALSE(is_granted("main", op)) << op;
  // The grant belongs to the window's label: the same operation that passes for main is refused
  // here.
  EXPECT_FALSE(is_granted("other", "dialog.open"));
}

TEST(Grants, HostCommandsAreTheEightNamedOnes) {
  for (const char* name : {"load_data", "save_data", "read_pdf_bytes", "pdf_file_size", "take_launch_pdf",
                           "pdf_open", "pdf_close", "pdf_shown"})
    EXPECT_TRUE(is_host_command(name)) << name;
  // Names are compared exactly, so another case or a trailing space makes a different, unknown
  // name.
  for (const char* name : {"LOAD_DATA", "load_data ", "dialog.open", "delete_data"})
    EXPECT_FALSE(is_host_command(name)) << name;
}

// A name listed twice would reach only its first entry's handler; an operation listed under two
// names would make one of them an alias nobody meant.
TEST(OperationTable, EveryNameAndEveryOperationAppearsOnce) {
  std::set<std::string_view> names;
  std::set<HostCommand> commands;
  std::set<ShellOp> ops;
  for (const auto& [name, command] : kHostCommands) {
    // The second part of insert's answer is false when the value was already in the set, which is
    // how a repeat shows up.
    EXPECT_TRUE(names.insert(name).second) << name;
    EXPECT_TRUE(commands.insert(command).second) << name;
    EXPECT_EQ(host_command_named(name), command) << name;
  }
  for (const auto& [name, op] : kShellOps) {
    // The set of names is carried over from the loop above, so a name used by both a host command
    // and a shell operation fails here too.
    EXPECT_TRUE(names.insert(name).second) << name;
    EXPECT_TRUE(ops.insert(op).second) << name;
    // The table is checked in both directions: the operation must lead back to the name it is
    // listed under.
    EXPECT_EQ(name_of(op), name);
    EXPECT_TRUE(is_granted("main", name)) << name;
  }
}

TEST(Opener, AcceptsWebMailAndPhoneAddressesOnly) {
  // The scheme decides, whatever its case, and it must be written out: example.com alone is
  // refused.
  const std::pair<const char*, bool> cases[] = {
      {"https://example.com/page?q=1", true},
      {"http://example.com", true},
      {"HTTPS://EXAMPLE.COM/", true},
      {"https://lectorn.app/support", true},
      {"mailto:someone@example.com?subject=Hello%20there", true},
      {"tel:+15551234567", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.com/file", false},
      {"lectorn://app/index.html", false},
      {"data:text/html,hi", false},
      {"example.com", false},
      {"", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(opener_allows(url), allowed) << url;
}

TEST(GlobMatch, StarsAndQuestionMarks) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"**", "/any/path/at/all.pdf", true},
      {"**", "", true},
      {"/home/*.pdf", "/home/a.pdf", true},
      {"/home/*.pdf", "/home/sub/a.pdf", false},
      {"/home/**/a.pdf", "/home/x/y/a.pdf", true},
      {"/tmp/?.pdf", "/tmp/a.pdf", true},
      {"/tmp/?.pdf", "/tmp/ab.pdf", false},
  };
  for (const auto& [pattern, text, match] : cases) EXPECT_EQ(glob_match(pattern, text), match) << pattern << " " << text;
}

}  // namespace
}  // namespace lectorn
