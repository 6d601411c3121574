/*
 * Decides whether a page message may go further, working from the cheapest test to the finest. The
 * raw text is measured and scanned before the JSON parser builds a value from it, and then the
 * name and arguments are taken out of the parsed object. The per-operation check afterwards looks
 * at types and ranges but hands back no values, so the code that runs an operation reads them from
 * the same JSON again. An empty optional means success, and both parsers fill their output only
 * then.
 */
#include "bridge_args.h"

#include <climits>

namespace lectorn {
namespace {

using nlohmann::json;

std::string invalid(const char* key) { return std::string("invalid args: ") + key; }


// A screen coordinate in physical pixels: a number that fits the toolkit's integers.
bool is_coordinate(const json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_number()) return false;
  // Integers and fractions are both compared as doubles, which hold the two int limits exactly:
  // 10.5 passes, 2147483648 does not. Converting a double outside this range to int would be
  // undefined.
  const double v = it->get<double>();
  return v >= static_cast<double>(INT_MIN) && v <= static_cast<double>(INT_MAX);
}

bool has_string(const json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_string();
}

bool has_boolean(const json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_boolean();
}

// One entry of the dialog's "filters": {name, extensions: [..]}, both optional.
bool read_filter(const json& entry, FileFilter& out) {
  if (!entry.is_object()) return false;
  // Starts from the defaults, so {} gives a filter named "Files" without extensions. A later
  // failure can leave this half filled, and the caller then drops it.
  out = FileFilter{"Files", {}};
  if (auto name = entry.find("name"); name != entry.end()) {
    // Optional means absent: a null name is refused like a number.
    if (!name->is_string()) return false;
    out.name = name->get<std::string>();
  }
  if (auto extensions = entry.find("extensions"); extensions != entry.end()) {
    if (!extensions->is_array()) return false;
    for (const auto& ext : *extensions) {
      if (!ext.is_string()) return false;
      out.extensions.push_back(ext.get<std::string>());
    }
  }
  return true;
}

}  // namespace

// With limit 1, {"a":[1]} is refused at the '['. A stray closer can take the count below zero, but
// the parser stops at that same closer, so no deep value comes of it.
bool nests_deeper_than(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    if (in_string) {
      // Only the one character after a backslash is skipped. In "\"[" the bracket therefore stays
      // text, while in "\\" the last quote does close the string.
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

std::optional<std::string> parse_bridge_message(std::string_view text, BridgeMessage& out) {
  // Comes first because it bounds the work of the scan and the parse; exactly 64 MiB still passes.
  if (text.size() > kMaxMessageBytes) return invalid("larger than 64 MiB");
  // the message object holds the arguments, one level above them
  if (nests_deeper_than(text, kMaxArgsDepth + 1)) return invalid("nested deeper than 64 levels");
  // With exceptions turned off, malformed text yields a discarded value, which is not an object,
  // so the next test catches it too.
  json message = json::parse(text.begin(), text.end(), nullptr, false);
  if (!message.is_object()) return "invalid message";
  auto name = message.find("name");
  if (name == message.end() || !name->is_string()) return "invalid message";
  auto args = message.find("args");
  out.name = name->get<std::string>();
  // Moved, not copied, since the arguments can be nearly the whole message. Other kinds, such as 5
  // or an array, pass through here and are refused by the checks of the operation or command.
  out.args = args == message.end() || args->is_null() ? json::object() : std::move(*args);
  return std::nullopt;
}

// The library's default handler throws on invalid UTF-8, hence the explicit one.
std::string json_text(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::optional<std::string> parse_open_dialog_args(const json& args, OpenDialogOptions& out) {
  if (!args.is_object()) return "invalid args";
  // Filled locally, so a bad later key leaves the caller's options untouched.
  OpenDialogOptions options;
  if (args.contains("title")) {
    if (!has_string(args, "title")) return invalid("title");
    options.title = args.at("title").get<std::string>();
  }
  // Only the types of these two are checked; the options have no field for them.
  for (const char* flag : {"multiple", "directory"})
    if (args.contains(flag) && !has_boolean(args, flag)) return invalid(flag);
  if (auto filters = args.find("filters"); filters != args.end()) {
    if (!filters->is_array()) return invalid("filters");
    for (const auto& entry : *filters) {
      FileFilter filter;
      if (!read_filter(entry, filter)) return invalid("filters");
      options.filters.push_back(std::move(filter));
    }
  }
  out = std::move(options);
  return std::nullopt;
}

std::optional<std::string> shell_args_error(ShellOp op, const json& args) {
  if (!args.is_object()) return "invalid args";
  switch (op) {
    case ShellOp::DialogOpen: {
      OpenDialogOptions options;
      // The parsed options are thrown away. Using the parser itself keeps one set of rules for
      // checking and reading.
      return parse_open_dialog_args(args, options);
    }
    case ShellOp::OpenerOpenUrl:
      if (!has_string(args, "url")) return invalid("url");
      return std::nullopt;
    case ShellOp::WindowSetFullscreen:
      if (!has_boolean(args, "fullscreen")) return invalid("fullscreen");
      return std::nullopt;
    case ShellOp::WindowSetPosition:
    case ShellOp::WindowFullscreenOnMonitor:
      if (!is_coordinate(args, "x")) return invalid("x");
      if (!is_coordinate(args, "y")) return invalid("y");
      return std::nullopt;
    case ShellOp::WindowResumeOffer:
      if (!has_string(args, "path")) return invalid("path");
      return std::nullopt;
    case ShellOp::WindowResumeCapture:
      if (!has_string(args, "path")) return invalid("path");
      if (!has_string(args, "view")) return invalid("view");
      // On a const value operator[] requires the key to exist, so contains must come first. The
      // test goes by how the number was written: 3 passes, 3.0 does not.
      if (!args.contains("handle") || !args["handle"].is_number_integer()) return invalid("handle");
      // The elements of the array are not looked at here.
      if (!args.contains("expect") || !args["expect"].is_array()) return invalid("expect");
      return std::nullopt;
    case ShellOp::WindowPrint:
      if (!args.contains("handle") || !args["handle"].is_number_integer()) return invalid("handle");
      // An unsigned value above the signed range turns negative in this conversion, so
      // 18446744073709551615 becomes -1 and fails the lower bound.
      if (!args.contains("page") || !args["page"].is_number_integer() || args["page"].get<std::int64_t>() < 1 ||
          args["page"].get<std::int64_t>() > 1000000)
        return invalid("page");
      if (!has_string(args, "title")) return invalid("title");
      return std::nullopt;
    case ShellOp::WindowResumeDone:
      if (!has_boolean(args, "same")) return invalid("same");
      if (!args.contains("offer") || !args["offer"].is_number_integer()) return invalid("offer");
      return std::nullopt;
    case ShellOp::AppName:
    case ShellOp::AppVersion:
    case ShellOp::AppIdentifier:
    case ShellOp::WindowIsFullscreen:
    case ShellOp::WindowIsMaximized:
    case ShellOp::WindowIsMinimized:
    case ShellOp::WindowMaximize:
    case ShellOp::WindowUnmaximize:
    case ShellOp::WindowShow:
    case ShellOp::WindowUnminimize:
    case ShellOp::WindowSetFocus:
    case ShellOp::WindowInnerSize:
    case ShellOp::WindowOuterSize:
    case ShellOp::WindowOuterPosition:
    case ShellOp::WindowScaleFactor:
    case ShellOp::WindowMonitors:
      return std::nullopt;  // no arguments
  }
  // An operation added without a case ends up here and is accepted with any object as its
  // arguments.
  return std::nullopt;
}

}  // namespace lectorn
