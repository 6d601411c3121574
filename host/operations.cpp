/*
 * Looks up names and values by scanning the tables from the top, with one template serving both
 * kinds of name; an unknown name gives nullopt.
 */
#include "operations.h"

namespace lectorn {
namespace {

template <typename Op, std::size_t N>
std::optional<Op> find(const NamedOp<Op> (&table)[N], std::string_view name) {
  for (const auto& entry : table)
    if (entry.name == name) return entry.op;
  return std::nullopt;
}

}  // namespace

std::optional<HostCommand> host_command_named(std::string_view name) { return find(kHostCommands, name); }

std::optional<ShellOp> shell_op_named(std::string_view name) { return find(kShellOps, name); }

std::string_view name_of(ShellOp op) {
  for (const auto& entry : kShellOps)
    if (entry.op == op) return entry.name;
  // Reached only for a value without a table row; the name is then empty.
  return {};
}

}  // namespace lectorn
