// What the reader's script may call: the host commands, and the shell operations granted to a window.
#pragma once

#include <string>
#include <string_view>

namespace lectorn {

// The host commands of the operation table (operations.h).
bool is_host_command(std::string_view name);

// Whether the window with this label may call the shell operation.
bool is_granted(std::string_view window_label, std::string_view operation);

// Whether the opener may hand this URL to the system: the support site, mail and telephone
// addresses, and web addresses.
bool opener_allows(const std::string& url);

// Glob match where "**" spans anything, "*" anything but "/", "?" one character but "/".
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace lectorn
