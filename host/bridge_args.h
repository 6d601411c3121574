// What the page sends over the script bridge, checked before anything runs: the message itself
// (size, nesting, shape) and the arguments of the shell operations. Nothing here throws for any
// input; a malformed message or argument gets an error text.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "operations.h"

namespace lectorn {

// Messages larger than this, or whose arguments nest deeper than this, are refused unread.
inline constexpr std::size_t kMaxMessageBytes = 64 * 1024 * 1024;
inline constexpr int kMaxArgsDepth = 64;

// Whether arrays and objects in a JSON text nest deeper than `limit`, counted on the text itself so
// that no deep value is ever built. Brackets inside strings are text.
bool nests_deeper_than(std::string_view text, int limit);

struct BridgeMessage {
  std::string name;
  nlohmann::json args;  // a missing or null "args" becomes an empty object
};

// Reads one message `{"name": "...", "args": ...}`. Errors: "invalid message" (not JSON, not an
// object, no name), "invalid args: larger than 64 MiB", "invalid args: nested deeper than 64 levels".
std::optional<std::string> parse_bridge_message(std::string_view text, BridgeMessage& out);

// JSON text of a value; bytes that are not valid UTF-8 in its strings become U+FFFD, so that a file
// name read from disk can always be answered.
std::string json_text(const nlohmann::json& value);

// The open dialog's arguments: {title, filters: [{name, extensions: [..]}], multiple, directory}.
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};
struct OpenDialogOptions {
  std::string title = "Open";
  std::vector<FileFilter> filters;
};
std::optional<std::string> parse_open_dialog_args(const nlohmann::json& args, OpenDialogOptions& out);

// Whether the arguments of a shell operation are well formed: none when they are, otherwise the
// error to answer ("invalid args: <key>", or "invalid args" when they are not an object).
std::optional<std::string> shell_args_error(ShellOp op, const nlohmann::json& args);

}  // namespace lectorn
