/*
 * Exercises what the page can ask of the host, without a window or a web view: commands are run
 * directly on a host state and their answers compared as exact text. The fixture gives each of its
 * tests a new folder of sample files and a new state, so tokens, open documents and launch paths
 * do not carry over. Later tests cover the stages around a command: checking shell operation
 * arguments, parsing the raw message, escaping text for the terminal and containing exceptions.
 * Error wording is part of what is checked, so rewording an error in the host breaks tests here.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "bridge_args.h"
#include "commands.h"
#include "errors.h"
#include "paths.h"
#include "test_support.h"

namespace lectorn {
namespace {

using nlohmann::json;
using test::TempDir;
using test::write_file;

class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Lets other users enter the folder, so that in the permission test the refusal comes from
    // each file's own mode and not from the folder.
    chmod(dir.path().c_str(), 0755);
    // 19 bytes: the header line takes offsets 0 to 8 and the digits 9 to 18. The size and range
    // checks below depend on this.
    write_file(dir / "doc.pdf", "%PDF-1.4\n0123456789");
    write_file(dir / "upper.PDF", "plain text, not a pdf");
    write_file(dir / "magic.dat", "%PDF-1.7 body");
    // One byte short of the "%PDF-" mark and without the .pdf ending, so neither half of the rule
    // accepts it.
    write_file(dir / "four.dat", "%PDF");
    write_file(dir / "empty.txt", "");
    // The name satisfies the ending rule, so only the check for a regular file can refuse it.
    mkdir((dir / "folder.pdf").c_str(), 0755);
  }

  Outcome run(const std::string& name, const json& args = json::object()) {
    return run_host_command(state, name, args);
  }

  // Fetches the bytes behind a read_pdf_bytes answer the way the app scheme does.
  std::string fetch_bytes(const Outcome& answer) {
    // An answer's value is JSON text: the URL arrives in quotes and must be parsed before its
    // prefix is compared.
    const std::string url = json::parse(answer.value).get<std::string>();
    const std::string prefix = "lectorn://app/.host/bytes/";
    EXPECT_EQ(url.rfind(prefix, 0), 0u) << url;
    // take removes the token and hands over the open descriptor, which the caller must close.
    auto file = state.byte_tokens.take(url.substr(prefix.size()));
    // Returned as text, a missing file shows up as a mismatch in the caller's comparison and the
    // empty result is not dereferenced.
    if (!file) return "<no file>";
    std::string bytes;
    int err = 0;
    EXPECT_TRUE(read_range(file->fd, 0, file->size, bytes, err));
    close(file->fd);
    return bytes;
  }

  TempDir dir;
  // Must stay declared before state, which is constructed from it; members are initialised in
  // declaration order. A path offered to launch is then what take_launch_pdf finds through state.
  LaunchPdf launch;
  HostState state{launch};
};

TEST_F(CommandsTest, ReadPdfBytesFollowsThePdfTest) {
  const std::pair<std::string, std::string> readable[] = {
      {"doc.pdf", "%PDF-1.4\n0123456789"},
      {"upper.PDF", "plain text, not a pdf"},  // the extension decides
      {"magic.dat", "%PDF-1.7 body"},
  };
  for (const auto& [name, bytes] : readable) {
    Outcome answer = run("read_pdf_bytes", {{"path", dir / name}});
    ASSERT_TRUE(answer.ok) << name << ": " << answer.value;
    EXPECT_EQ(fetch_bytes(answer), bytes) << name;
  }
  // Too short a mark, a folder, a missing file and an empty file all get the same answer. The page
  // cannot tell them apart here, whereas pdf_file_size reports a missing file as such.
  for (const char* name : {"four.dat", "folder.pdf", "missing.pdf", "empty.txt"}) {
    Outcome answer = run("read_pdf_bytes", {{"path", dir / name}});
    EXPECT_FALSE(answer.ok) << name;
    EXPECT_EQ(answer.value, "not a pdf file") << name;
  }
}

TEST_F(CommandsTest, ByteAnswersAreServedOnce) {
  Outcome answer = run("read_pdf_bytes", {{"path", dir / "doc.pdf"}});
  ASSERT_TRUE(answer.ok);
  const std::string url = json::parse(answer.value).get<std::string>();
  // The token is whatever follows the last slash of the URL.
  const std::string token = url.substr(url.rfind('/') + 1);
  auto first = state.byte_tokens.take(token);
  ASSERT_TRUE(first);
  close(first->fd);
  EXPECT_FALSE(state.byte_tokens.take(token));
  // Unfetched answers do not pile up.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(run("read_pdf_bytes", {{"path", dir / "doc.pdf"}}).ok);
  // Each waiting answer holds an open file, so the store has to drop some: after 20 unfetched
  // requests at most 4 remain.
  EXPECT_LE(state.byte_tokens.size(), 4u);
}

TEST_F(CommandsTest, UnreadablePdfAnswersPermissionDenied) {
  write_file(dir / "locked.pdf", "%PDF-1.4");
  chmod((dir / "locked.pdf").c_str(), 0);
  write_file(dir / "locked.dat", "%PDF-1.4");
  chmod((dir / "locked.dat").c_str(), 0);
  const std::string a = dir / "locked.pdf", b = dir / "locked.dat";
  // Root can open files whatever their mode, so the check has to run without that privilege. The
  // lambda builds its own state and joins the three answers with "|" so that one comparison covers
  // them all.
  const std::string answers = test::run_unprivileged([&] {
    LaunchPdf l;
    HostState s{l};
    return run_host_command(s, "read_pdf_bytes", {{"path", a}}).value + "|" +
           run_host_command(s, "read_pdf_bytes", {{"path", b}}).value + "|" +
           run_host_command(s, "pdf_open", {{"path", a}}).value;
  });
  // locked.pdf passes by its name, so the failure to open it is what gets reported. locked.dat
  // could pass only by its first bytes, and since these cannot be read it counts as no PDF.
  EXPECT_EQ(answers, "Permission denied (os error 13)|not a pdf file|Permission denied (os error 13)");
}

TEST_F(CommandsTest, PdfFileSizeMeasuresAnyRegularFile) {
  // The PDF rule is not applied here: the empty text file measures 0, and upper.PDF measures 21,
  // the length of its text.
  EXPECT_EQ(run("pdf_file_size", {{"path", dir / "empty.txt"}}).value, "0");
  EXPECT_EQ(run("pdf_file_size", {{"path", dir / "upper.PDF"}}).value, "21");
  for (const char* name : {"missing.pdf", "folder.pdf"}) {
    Outcome answer = run("pdf_file_size", {{"path", dir / name}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "file not found");
  }
}

// The explicit length 5 keeps the leading NUL; built from the literal alone, the suffix would be
// empty. As a C++ string the path ends in .pdf, so a test of the ending alone would accept it.
TEST_F(CommandsTest, PathWithNulByteNamesNoFile) {
  // The system would stop reading the name at the NUL and reach empty.txt, which is no PDF.
  const std::string path = dir / "empty.txt" + std::string("\0.pdf", 5);
  // If the path were cut at the NUL, pdf_file_size would find empty.txt and answer 0 instead of an
  // error.
  const std::pair<const char*, const char*> cases[] = {
      {"read_pdf_bytes", "not a pdf file"},
      {"pdf_open", "not a pdf file"},
      {"pdf_file_size", "file not found"},
  };
  for (const auto& [command, error] : cases) {
    Outcome answer = run(command, {{"path", path}});
    EXPECT_FALSE(answer.ok) << command;
    EXPECT_EQ(answer.value, error) << command;
  }
}

TEST_F(CommandsTest, OpenDocumentsAnswerRangesFromTheOpenedVersion) {
  Outcome opened = run("pdf_open", {{"path", dir / "doc.pdf"}});
  ASSERT_TRUE(opened.ok) << opened.value;
  const json info = json::parse(opened.value);
  EXPECT_EQ(info["size"], 19);
  const std::int64_t handle = info["handle"];

  // The file is replaced on disk; the open document still reads the old bytes.
  write_file(dir / "replacement", "something else entirely");
  // rename points the name at another file while the open descriptor stays on the old one. Writing
  // into doc.pdf directly would change the bytes the handle reads, and the test would prove
  // nothing.
  ASSERT_EQ(rename((dir / "replacement").c_str(), (dir / "doc.pdf").c_str()), 0);
  auto doc = state.documents.find(handle);
  ASSERT_TRUE(doc);
  std::string bytes;
  int err = 0;
  // The end offset is exclusive: 9 to 13 skips the nine header bytes and gives the four bytes
  // "0123".
  ASSERT_TRUE(read_range(doc->fd, 9, 13, bytes, err));
  EXPECT_EQ(bytes, "0123");
  // Bytes 15 to 18 exist, but the range asks for up to 25 of a 19-byte file, so it fails as a
  // whole and is not shortened.
  EXPECT_FALSE(read_range(doc->fd, 15, 25, bytes, err));  // beyond the end

  // A command with nothing to return answers JSON null, as the text "null".
  EXPECT_EQ(run("pdf_close", {{"handle", handle}}).value, "null");
  EXPECT_FALSE(state.documents.find(handle));
  EXPECT_EQ(run("pdf_close", {{"handle", 12345}}).value, "null");  // unknown handles are ignored

  EXPECT_EQ(run("pdf_open", {{"path", dir / "four.dat"}}).value, "not a pdf file");
}

TEST_F(CommandsTest, OpenDocumentsAreCappedClosingTheOldest) {
  std::vector<std::int64_t> handles;
  // Opening the same path again gives a new handle each time, so ten opens are ten documents.
  for (int i = 0; i < 10; ++i) handles.push_back(json::parse(run("pdf_open", {{"path", dir / "doc.pdf"}}).value)["handle"]);
  EXPECT_EQ(state.documents.size(), 8u);
  // With room for 8, the ninth open closes handles[0] and the tenth closes handles[1], leaving
  // handles[2] to handles[9].
  EXPECT_FALSE(state.documents.find(handles[0]));
  EXPECT_FALSE(state.documents.find(handles[1]));
  EXPECT_TRUE(state.documents.find(handles[2]));
  EXPECT_TRUE(state.documents.find(handles[9]));
}

TEST_F(CommandsTest, WrongArgumentsAreRefusedBeforeTheCommandRuns) {
  // A missing argument and one of the wrong type get the same error, which names the argument. A
  // list instead of an object counts as lacking it, and 1.5 is refused as a handle, not rounded.
  const std::tuple<const char*, json, const char*> cases[] = {
      {"save_data", json::object(), "invalid args: content"},
      {"save_data", {{"content", 42}}, "invalid args: content"},
      {"read_pdf_bytes", {{"file", "x"}}, "invalid args: path"},
      {"pdf_file_size", {{"path", nullptr}}, "invalid args: path"},
      {"pdf_open", json::array(), "invalid args: path"},
      {"pdf_close", {{"handle", "1"}}, "invalid args: handle"},
      {"pdf_close", {{"handle", 1.5}}, "invalid args: handle"},
      {"no_such_command", json::object(), "not allowed: no_such_command"},
  };
  for (const auto& [name, args, error] : cases) {
    Outcome answer = run(name, args);
    EXPECT_FALSE(answer.ok) << name << " " << args.dump();
    EXPECT_EQ(answer.value, error) << name << " " << args.dump();
  }
}

TEST_F(CommandsTest, TakeLaunchPdfAnswersOnce) {
  // Taking the path also clears it, so asking a second time cannot open the same document again.
  // The quotes in the first answer belong to its JSON form.
  launch.offer("/tmp/a b.pdf");
  EXPECT_EQ(run("take_launch_pdf").value, "\"/tmp/a b.pdf\"");
  EXPECT_EQ(run("take_launch_pdf").value, "null");
}

TEST_F(CommandsTest, FifosAndLinksThatLeadNowhereAreRefusedWithoutWaiting) {
  // All four names end in .pdf, so each refusal must come from what the name leads to and not from
  // its spelling.
  ASSERT_EQ(mkfifo((dir / "pipe.pdf").c_str(), 0644), 0);
  ASSERT_EQ(symlink((dir / "pipe.pdf").c_str(), (dir / "to-pipe.pdf").c_str()), 0);
  ASSERT_EQ(symlink((dir / "nowhere.pdf").c_str(), (dir / "dangling.pdf").c_str()), 0);
  // A link to itself: following it ends in an error from the system, never at a file.
  ASSERT_EQ(symlink((dir / "loop.pdf").c_str(), (dir / "loop.pdf").c_str()), 0);
  // Nobody ever writes to the pipe: a blocking open or read would hang here.
  for (const char* name : {"pipe.pdf", "to-pipe.pdf", "dangling.pdf", "loop.pdf"}) {
    EXPECT_FALSE(is_pdf_file(dir / name)) << name;
    EXPECT_EQ(run("read_pdf_bytes", {{"path", dir / name}}).value, "not a pdf file") << name;
    EXPECT_EQ(run("pdf_open", {{"path", dir / name}}).value, "not a pdf file") << name;
    EXPECT_EQ(run("pdf_file_size", {{"path", dir / name}}).value, "file not found") << name;
  }
  OpenFile file;
  std::string error;
  // open_pdf is also called directly, so that its own refusal is tested and not just the commands'
  // answers.
  EXPECT_FALSE(open_pdf(dir / "pipe.pdf", file, error));
}

// Malformed calls as a page could send them: every one is answered with an error, none throws.
TEST_F(CommandsTest, MalformedHostCommandCallsAreAnsweredWithErrors) {
  // Commands without arguments still refuse anything but an object, with no argument name to
  // report. The last two handles are 2^63, one more than a signed 64-bit number holds, and 2^64 -
  // 1, which a plain conversion would turn into -1. 1e300 is far outside the range too, and
  // converting it unchecked would be undefined behaviour.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"load_data", "[]", "invalid args"},
      {"take_launch_pdf", "\"x\"", "invalid args"},
      {"save_data", "42", "invalid args: content"},
      {"save_data", R"({"content": ["a"]})", "invalid args: content"},
      {"pdf_open", R"({"path": {"nested": true}})", "invalid args: path"},
      {"pdf_close", "[1]", "invalid args: handle"},
      {"pdf_close", R"({"handle": 1e300})", "invalid args: handle"},
      {"pdf_close", R"({"handle": -1e300})", "invalid args: handle"},
      {"pdf_close", R"({"handle": 9223372036854775808})", "invalid args: handle"},
      {"pdf_close", R"({"handle": 18446744073709551615})", "invalid args: handle"},
  };
  for (const auto& [name, args, error] : cases) {
    Outcome answer;
    // The argument texts are all valid JSON, so an exception caught here comes from the command
    // and not from parsing the test's own input.
    ASSERT_NO_THROW(answer = run(name, json::parse(args))) << name << " " << args;
    EXPECT_FALSE(answer.ok) << name << " " << args;
    EXPECT_EQ(answer.value, error) << name << " " << args;
  }
}

TEST_F(CommandsTest, MalformedShellOperationArgumentsAreRefused) {
  // Arguments that are not an object get "invalid args" alone, even when the operation needs a
  // named one; pdf_open and pdf_close above name theirs instead. Where several are needed, the
  // error names the one at fault: {"x": 0} has a valid x, so y is reported. 2147483648 is 2^31,
  // one above the largest signed 32-bit value.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"dialog.open", "[]", "invalid args"},
      {"dialog.open", "\"pdf\"", "invalid args"},
      {"dialog.open", "7", "invalid args"},
      {"dialog.open", R"({"title": 3})", "invalid args: title"},
      {"dialog.open", R"({"filters": "pdf"})", "invalid args: filters"},
      {"dialog.open", R"({"filters": {"name": "PDF"}})", "invalid args: filters"},
      {"dialog.open", R"({"filters": [1]})", "invalid args: filters"},
      {"dialog.open", R"({"filters": [{"name": 5, "extensions": ["pdf"]}]})", "invalid args: filters"},
      {"dialog.open", R"({"filters": [{"name": "PDF", "extensions": "pdf"}]})", "invalid args: filters"},
      {"dialog.open", R"({"filters": [{"name": "PDF", "extensions": ["pdf", 1]}]})", "invalid args: filters"},
      {"dialog.open", R"({"multiple": "no"})", "invalid args: multiple"},
      {"dialog.open", R"({"directory": 0})", "invalid args: directory"},
      {"opener.open_url", "[]", "invalid args"},
      {"opener.open_url", "{}", "invalid args: url"},
      {"opener.open_url", R"({"url": 5})", "invalid args: url"},
      {"window.set_fullscreen", "[true]", "invalid args"},
      {"window.set_fullscreen", R"({"fullscreen": "true"})", "invalid args: fullscreen"},
      {"window.set_position", R"({"x": "1", "y": 0})", "invalid args: x"},
      {"window.set_position", R"({"x": 0})", "invalid args: y"},
      {"window.set_position", R"({"x": 1e300, "y": 0})", "invalid args: x"},
      {"window.set_position", R"({"x": 0, "y": -1e12})", "invalid args: y"},
      {"window.set_position", R"({"x": 2147483648, "y": 0})", "invalid args: x"},
      {"window.fullscreen_on_monitor", R"({"x": 1e300, "y": 0})", "invalid args: x"},
      {"window.fullscreen_on_monitor", R"({"x": 0})", "invalid args: y"},
      {"window.print", R"({"page": 1, "title": "a"})", "invalid args: handle"},
      {"window.print", R"({"handle": 1.5, "page": 1, "title": "a"})", "invalid args: handle"},
      {"window.print", R"({"handle": 1, "page": 0, "title": "a"})", "invalid args: page"},
      {"window.print", R"({"handle": 1, "page": 2.5, "title": "a"})", "invalid args: page"},
      {"window.print", R"({"handle": 1, "page": 1})", "invalid args: title"},
      {"window.is_fullscreen", "[]", "invalid args"},
      {"window.monitors", "\"all\"", "invalid args"},
      {"app.name", "5", "invalid args"},
  };
  for (const auto& [name, args, error] : cases) {
    const auto op = shell_op_named(name);
    // A misspelt operation name stops the test here, before the empty result is dereferenced
    // below.
    ASSERT_TRUE(op) << name;
    std::optional<std::string> answer;
    ASSERT_NO_THROW(answer = shell_args_error(*op, json::parse(args))) << name << " " << args;
    // No value means that the arguments passed; the marker makes a wrongly accepted case readable
    // in the failure message.
    EXPECT_EQ(answer.value_or("<accepted>"), error) << name << " " << args;
  }
}

TEST_F(CommandsTest, WellFormedShellOperationArgumentsPass) {
  // The dialog's arguments are all optional, and a filter may lack a name or list no extensions.
  // Members the check does not need, such as "type", do no harm. Positions may have fractions,
  // unlike handles and pages, and both ends of the signed 32-bit range are allowed.
  const std::pair<const char*, const char*> cases[] = {
      {"dialog.open", "{}"},
      {"dialog.open", R"({"title": "Open a PDF", "filters": [{"name": "PDF", "extensions": ["pdf"]}],
                        "multiple": false, "directory": false})"},
      {"dialog.open", R"({"filters": [{"extensions": []}, {"name": "All"}]})"},
      {"opener.open_url", R"({"url": "https://example.org/"})"},
      {"window.set_fullscreen", R"({"fullscreen": false})"},
      {"window.set_position", R"({"type": "Physical", "x": -3840.5, "y": 2160})"},
      {"window.set_position", R"({"x": -2147483648, "y": 2147483647})"},
      {"window.monitors", "{}"},
      {"app.version", "{}"},
  };
  for (const auto& [name, args] : cases) {
    const auto op = shell_op_named(name);
    ASSERT_TRUE(op) << name;
    EXPECT_EQ(shell_args_error(*op, json::parse(args)).value_or("<accepted>"), "<accepted>") << name << " " << args;
  }
  OpenDialogOptions options;
  // The result is the error, if there is one, so false means success and options has been filled
  // in.
  ASSERT_FALSE(parse_open_dialog_args(
      json::parse(R"({"title": "Choose", "filters": [{"name": "PDF", "extensions": ["pdf", "PDF"]}, {"extensions": ["x"]}]})"),
      options));
  EXPECT_EQ(options.title, "Choose");
  ASSERT_EQ(options.filters.size(), 2u);
  EXPECT_EQ(options.filters[0].name, "PDF");
  EXPECT_EQ(options.filters[0].extensions, (std::vector<std::string>{"pdf", "PDF"}));
  // A filter without a name is given "Files", and a dialog without a title is given "Open", as
  // checked below.
  EXPECT_EQ(options.filters[1].name, "Files");
  OpenDialogOptions defaults;
  ASSERT_FALSE(parse_open_dialog_args(json::object(), defaults));
  EXPECT_EQ(defaults.title, "Open");
  EXPECT_TRUE(defaults.filters.empty());
}

// nested(2) is "[[]]", two levels deep; the innermost list is empty but counts as a level.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(BridgeMessageTest, MessagesAreCheckedBeforeTheyAreRead) {
  // The limit applies to the arguments themselves: 64 levels pass even though the message object
  // around them makes 65 in all.
  const std::string deep = "{\"name\":\"load_data\",\"args\":" + nested(kMaxArgsDepth) + "}";
  const std::string too_deep = "{\"name\":\"load_data\",\"args\":" + nested(kMaxArgsDepth + 1) + "}";
  // Code that went one call deeper for each level would run out of stack on this text, so an
  // ordinary error answer shows that the depth is handled without that.
  const std::string far_too_deep = "{\"name\":\"load_data\",\"args\":" + nested(1000000) + "}";
  // brackets inside strings are text, not nesting
  const std::string brackets = "{\"name\":\"save_data\",\"args\":{\"content\":\"" + std::string(500, '[') + "\\\"{\"}}";
  // Text that is not one JSON object with a string as its name is an invalid message, and so is a
  // byte that is not UTF-8 or anything after the object. Excess depth is reported as a fault of
  // the arguments instead.
  const std::pair<std::string, const char*> refused[] = {
      {"", "invalid message"},
      {"not json", "invalid message"},
      {"[]", "invalid message"},
      {R"("load_data")", "invalid message"},
      {R"({"args": {}})", "invalid message"},
      {R"({"name": 5})", "invalid message"},
      {R"({"name": "load_data"} trailing)", "invalid message"},
      {"{\"name\": \"caf\xe9\"}", "invalid message"},
      {too_deep, "invalid args: nested deeper than 64 levels"},
      {far_too_deep, "invalid args: nested deeper than 64 levels"},
  };
  for (const auto& [text, error] : refused) {
    BridgeMessage message;
    std::optional<std::string> answer;
    // The deepest text has two million brackets, so only its first 80 bytes go into a failure
    // message.
    ASSERT_NO_THROW(answer = parse_bridge_message(text, message)) << text.substr(0, 80);
    EXPECT_EQ(answer.value_or("<accepted>"), error) << text.substr(0, 80);
  }

  // Missing and null arguments both become an empty object, so commands without arguments can be
  // called by name alone. Any other value, such as 5, passes unchanged here and is left to the
  // command's own check. In the last case the escaped quote does not end the string, so the brace
  // after it is still text.
  const std::tuple<std::string, std::string, json> accepted[] = {
      {R"({"name": "load_data"})", "load_data", json::object()},
      {R"({"name": "load_data", "args": null})", "load_data", json::object()},
      {R"({"name": "pdf_close", "args": 5})", "pdf_close", json(5)},
      {deep, "load_data", json::parse(nested(kMaxArgsDepth))},
      {brackets, "save_data", json{{"content", std::string(500, '[') + "\"{"}}},
  };
  for (const auto& [text, name, args] : accepted) {
    BridgeMessage message;
    EXPECT_EQ(parse_bridge_message(text, message).value_or("<accepted>"), "<accepted>") << text.substr(0, 80);
    EXPECT_EQ(message.name, name);
    EXPECT_EQ(message.args, args) << text.substr(0, 80);
  }
}

TEST(BridgeMessageTest, MessagesOver64MiBAreRefused) {
  const std::string head = "{\"name\":\"save_data\",\"args\":{\"content\":\"";
  const std::string tail = "\"}}";
  // The filler is the limit less the lengths of head and tail, so the whole message, not just its
  // content, is exactly as long as allowed.
  std::string text = head + std::string(kMaxMessageBytes - head.size() - tail.size(), 'a') + tail;
  BridgeMessage message;
  EXPECT_EQ(parse_bridge_message(text, message).value_or("<accepted>"), "<accepted>");
  // One more byte inside the content keeps the JSON valid, so size is the only possible reason for
  // the refusal.
  text.insert(head.size(), "a");
  EXPECT_EQ(parse_bridge_message(text, message).value_or("<accepted>"), "invalid args: larger than 64 MiB");
}

TEST_F(CommandsTest, AnswersReplaceBytesThatAreNotUtf8) {
  // A lone E9 byte is not UTF-8 and becomes U+FFFD, the bytes EF BF BD. The JSON library's default
  // output would throw on it, and the page would get no answer.
  EXPECT_EQ(json_text(json{{"name", "caf\xe9.pdf"}}), "{\"name\":\"caf\xef\xbf\xbd.pdf\"}");
  // a launch path that reached the host without being made valid text
  launch.offer("/tmp/caf\xe9.pdf");
  Outcome answer;
  ASSERT_NO_THROW(answer = run("take_launch_pdf"));
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, "\"/tmp/caf\xef\xbf\xbd.pdf\"");
}

TEST(TerminalTextTest, ControlCharactersAndBrokenBytesAreEscaped) {
  // Some literals are split because a hex escape takes in every hex digit after it: "\x07b" would
  // be read as one number. A backslash is doubled so that a real one cannot pass for an escape. C2
  // 9B is valid UTF-8 but encodes the control character U+009B, so it is escaped as well. E4 B8 is
  // a three-byte character cut short, and each leftover byte is shown separately.
  const std::pair<std::string, std::string> cases[] = {
      {"plain name.pdf", "plain name.pdf"},
      {"caf\xc3\xa9 \xe4\xb8\xad\xe6\x96\x87.pdf", "caf\xc3\xa9 \xe4\xb8\xad\xe6\x96\x87.pdf"},
      {"a\x1b]0;owned\x07" "b\x1b[31m.pdf", "a\\x1b]0;owned\\x07b\\x1b[31m.pdf"},
      {"line\nbreak\ttab\rreturn", "line\\nbreak\\ttab\\rreturn"},
      {"back\\slash", "back\\\\slash"},
      {"del\x7f", "del\\x7f"},
      {"csi\xc2\x9b" "31m", "csi\\u009b31m"},
      {"caf\xe9", "caf\\xe9"},
      {"cut \xe4\xb8", "cut \\xe4\\xb8"},
      {std::string("nul\0x", 5), "nul\\x00x"},
  };
  for (const auto& [raw, shown] : cases) EXPECT_EQ(terminal_text(raw), shown) << shown;
}

TEST(GuardedTest, ExceptionsStayInside) {
  int ran = 0;
  // True means that the function returned normally; false means that it threw.
  EXPECT_TRUE(guarded("test", [&] { ++ran; }));
  EXPECT_FALSE(guarded("test", [&] {
    ++ran;
    throw std::runtime_error("boom \x1b[2J");
  }));
  // An int is not a std::exception, so catching that type alone would let this one escape.
  EXPECT_FALSE(guarded("test", [] { throw 42; }));
  EXPECT_FALSE(guarded("test", [] { (void)json::parse("{").dump(); }));
  // The second function counted itself before throwing, and that change stays: guarded contains an
  // exception but undoes nothing. A total of 2 also shows that neither function ran twice.
  EXPECT_EQ(ran, 2);
}

}  // namespace
}  // namespace lectorn
