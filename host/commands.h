// The host commands the reader calls by name.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "errors.h"
#include "file_access.h"
#include "file_scope.h"
#include "launch_state.h"
#include "operations.h"

namespace lectorn {

// What the commands keep between calls. Used on the main thread only.
struct HostState {
  explicit HostState(LaunchPdf& launch) : launch(launch) {}
  LaunchPdf& launch;
  DocumentTable documents;
  ByteTokens byte_tokens;
  ReadLimiter range_reads;
  // The files the reader may read (the user's choices); none: any (the host's unit tests).
  const FileScope* files = nullptr;
};

// The app-scheme address where the bytes of a read_pdf_bytes answer wait.
std::string bytes_url(const std::string& token);

// Runs a host command: a JSON result, or an error text. A missing argument or one of the wrong type
// (a number out of range too) gives "invalid args: <key>", arguments that are not an object for a
// command that takes none "invalid args", and the command does not run. Names that are not host
// commands give "not allowed: <name>".
Outcome run_host_command(HostState& state, const std::string& name, const nlohmann::json& args);
Outcome run_host_command(HostState& state, HostCommand command, const nlohmann::json& args);

}  // namespace lectorn
