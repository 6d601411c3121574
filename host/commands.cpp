/*
 * Carries out the page's host commands and turns each result into JSON text or an error. A case
 * reads its arguments first, then asks the file scope about a path if it has one, and only after
 * that touches the shared state or the data file, so a refused call changes nothing. PDF bytes do
 * not travel in the reply: the path is registered for a token, and the page gets an address built
 * from it.
 */
#include "commands.h"

#include <cmath>
#include <cstdint>
#include <optional>

#include "bridge_args.h"
#include "data_store.h"
#include "identity.h"

namespace lectorn {
namespace {

// A file the user has not chosen is not read, and whether it exists is not told: the answer is
// the one for a missing file.
bool chosen(const HostState& state, const std::string& path) { return !state.files || state.files->allows(path); }


using nlohmann::json;

// Arguments that are no object, a missing key and a wrong type all look the same to the caller,
// which then names the key. An empty string counts as present.
std::optional<std::string> string_arg(const json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A whole number that fits 64 bits; larger ones are refused, not wrapped or cut.
std::optional<std::int64_t> integer_arg(const json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_number()) return std::nullopt;
  // Must precede the signed test, which is also true for unsigned values. The parser stores
  // non-negative integers as unsigned, and 9223372036854775808 would come out negative if read as
  // signed.
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  // Numbers written with a fraction or exponent arrive here, as do integers too long for 64 bits.
  // 5.0 gives 5, 5.5 is refused, and 18446744073709551616 fails the upper bound.
  const double v = it->get<double>();
  // 2^63 is exact as a double; every whole double below it and from -2^63 up fits
  if (!std::isfinite(v) || std::floor(v) != v || v < -9223372036854775808.0 || v >= 9223372036854775808.0)
    return std::nullopt;
  // Defined only because the range was checked above.
  return static_cast<std::int64_t>(v);
}

Outcome invalid(const char* key) { return Outcome::error(std::string("invalid args: ") + key); }

// Commands without arguments still take them as an object.
bool no_args(const json& args) { return args.is_object(); }

}  // namespace

std::string bytes_url(const std::string& token) { return std::string(kAppOrigin) + "/.host/bytes/" + token; }

// For callers that hold only a name; the bridge resolves the name itself and calls the other
// overload.
Outcome run_host_command(HostState& state, const std::string& name, const json& args) {
  const auto command = host_command_named(name);
  if (!command) return Outcome::error("not allowed: " + name);
  return run_host_command(state, *command, args);
}

Outcome run_host_command(HostState& state, HostCommand command, const json& args) {
  switch (command) {
    case HostCommand::LoadData:
      if (!no_args(args)) return Outcome::error("invalid args");
      return load_data();

    case HostCommand::SaveData: {
      auto content = string_arg(args, "content");
      if (!content) return invalid("content");
      return save_data(*content);
    }

    case HostCommand::ReadPdfBytes: {
      auto path = string_arg(args, "path");
      if (!path) return invalid("path");
      if (!chosen(state, *path)) return Outcome::error("not a pdf file");
      Outcome token = state.byte_tokens.add(*path);
      if (!token.ok) return token;
      // The token comes as JSON text, so its quotes are taken off before it joins the address, and
      // the whole address is then quoted again. A token value that is not a JSON string would
      // throw here.
      return Outcome::json(json_text(bytes_url(json::parse(token.value).get<std::string>())));
    }

    case HostCommand::PdfFileSize: {
      auto path = string_arg(args, "path");
      if (!path) return invalid("path");
      if (!chosen(state, *path)) return Outcome::error("file not found");
      return pdf_file_size(*path);
    }

    case HostCommand::TakeLaunchPdf: {
      if (!no_args(args)) return Outcome::error("invalid args");
      auto path = state.launch.take();
      // JSON null tells the page that there is no launch file.
      return Outcome::json(path ? json_text(*path) : "null");
    }

    case HostCommand::PdfOpen: {
      auto path = string_arg(args, "path");
      if (!path) return invalid("path");
      if (!chosen(state, *path)) return Outcome::error("not a pdf file");
      return state.documents.open(*path);
    }

    case HostCommand::PdfClose: {
      auto handle = integer_arg(args, "handle");
      if (!handle) return invalid("handle");
      // Nothing is read back from the table, so the reply does not tell the page whether the
      // handle was open.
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
