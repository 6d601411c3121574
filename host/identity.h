// Fixed identity of the program.
#pragma once

namespace lectorn {

inline constexpr const char* kProductName = "lectorn";
inline constexpr const char* kDisplayName = "Lectorn";
inline constexpr const char* kVersion = "2.8.1";
inline constexpr const char* kIdentifier = "io.github.lectorn.Lectorn";
inline constexpr const char* kMainWindowLabel = "main";
inline constexpr const char* kWindowTitle = kDisplayName;
inline constexpr int kWindowWidth = 1100;
inline constexpr int kWindowHeight = 800;
inline constexpr int kWindowMinWidth = 640;
inline constexpr int kWindowMinHeight = 480;
// The reader's paper, shown by the window before its page has painted (the page's own --paper-bg).
inline constexpr const char* kPaperColour = "#f4ecd8";
// The paper of the night page tone.
inline constexpr const char* kNightPaperColour = "#2a2722";

inline constexpr const char* kAppScheme = "lectorn";
inline constexpr const char* kAppOrigin = "lectorn://app";
inline constexpr const char* kFileScheme = "lectorn-file";
inline constexpr const char* kSupportOrigin = "https://lectorn.app";
// The script message handler the bridge posts to (webkit.messageHandlers.lectorn in host/bridge.js).
inline constexpr const char* kBridgeHandler = "lectorn";

}  // namespace lectorn
