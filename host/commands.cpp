#include "commands.h"

#include <cmath>
#include <optional>

#include "data_store.h"
#include "identity.h"

namespace lectorn {
namespace {

using nlohmann::json;

std::optional<std::string> string_arg(const json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::int64_t> integer_arg(const json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_number()) return std::nullopt;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  double v = it->get<double>();
  if (!std::isfinite(v) || std::floor(v) != v) return std::nullopt;
  return static_cast<std::int64_t>(v);
}

Outcome invalid(const char* key) { return Outcome::error(std::string("invalid args: ") + key); }

}  // namespace

std::string bytes_url(const std::string& token) { return std::string(kAppOrigin) + "/.host/bytes/" + token; }

Outcome run_host_command(HostState& state, const std::string& name, const json& args) {
  const auto command = host_command_named(name);
  if (!command) return Outcome::error("not allowed: " + name);
  return run_host_command(state, *command, args);
}

Outcome run_host_command(HostState& state, HostCommand command, const json& args) {
  switch (command) {
    case HostCommand::LoadData:
      return load_data();

    case HostCommand::SaveData: {
      auto content = string_arg(args, "content");
      if (!content) return invalid("content");
      return save_data(*content);
    }

    case HostCommand::ReadPdfBytes: {
      auto path = string_arg(args, "path");
      if (!path) return invalid("path");
      Outcome token = state.byte_tokens.add(*path);
      if (!token.ok) return token;
      return Outcome::json(json(bytes_url(json::parse(token.value).get<std::string>())).dump());
    }

    case HostCommand::PdfFileSize: {
      auto path = string_arg(args, "path");
      if (!path) return invalid("path");
      return pdf_file_size(*path);
    }

    case HostCommand::TakeLaunchPdf: {
      auto path = state.launch.take();
      return Outcome::json(path ? json(*path).dump() : "null");
    }

    case HostCommand::PdfOpen: {
      auto path = string_arg(args, "path");
      if (!path) return invalid("path");
      return state.documents.open(*path);
    }

    case HostCommand::PdfClose: {
      auto handle = integer_arg(args, "handle");
      if (!handle) return invalid("handle");
      state.documents.close(*handle);
      return Outcome::json("null");
    }

    case HostCommand::PdfShown: {
      auto handle = integer_arg(args, "handle");
      if (!handle) return invalid("handle");
      state.documents.set_shown(*handle);
      return Outcome::json("null");
    }
  }
  return Outcome::error("not allowed");  // unreachable: every command has its case
}

}  // namespace lectorn
