// The end-to-end tests' stand-in for the desktop's settings portal, on the test's own session bus:
// it owns org.freedesktop.portal.Desktop and answers org.freedesktop.portal.Settings ReadOne and
// Read for org.freedesktop.appearance color-scheme. It prints "ready" once it owns the name; each
// line read from standard input ("0", "1" or "2") sets the scheme and sends SettingChanged.
//
//   lectorn-settings-portal INITIAL
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// GDBus checks each incoming call against this description, so a Read or ReadOne without exactly
// two strings is refused before on_call runs. Changing a signature here means changing the
// matching format string below.
constexpr const char* kXml =
    "<node><interface name='org.freedesktop.portal.Settings'>"
    "<method name='ReadOne'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='v' direction='out'/></method>"
    "<method name='Read'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='v' direction='out'/></method>"
    "<signal name='SettingChanged'><arg type='s'/><arg type='s'/><arg type='v'/></signal>"
    "<property name='version' type='u' access='read'/>"
    "</interface></node>";

// Set by main and on_line, read by on_call; these all run on the main loop's thread, so no lock is
// needed.
guint32 scheme = 0;
GDBusConnection* bus = nullptr;

void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
             GDBusMethodInvocation* call, gpointer) {
  const char* ns = nullptr;
  const char* key = nullptr;
  // "&s" borrows the strings from params: they must not be freed, nor kept after the call.
  g_variant_get(params, "(&s&s)", &ns, &key);
  if (std::strcmp(ns, "org.freedesktop.appearance") != 0 || std::strcmp(key, "color-scheme") != 0) {
    // This answer uses up the invocation, so the function must return here and not answer again.
    g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.portal.Error.NotFound", "no such setting");
    return;
  }
  // The new value is a floating reference, taken over by whichever variant wraps it. With scheme
  // 1, ReadOne sends one variant holding 1 and Read sends a variant inside a variant.
  GVariant* value = g_variant_new_uint32(scheme);
  // the older Read wraps the value in one more variant
  if (std::strcmp(method, "Read") == 0) value = g_variant_new_variant(value);
  g_dbus_method_invocation_return_value(call, g_variant_new("(v)", value));
}

GVariant* on_property(GDBusConnection*, const char*, const char*, const char*, const char*, GError**, gpointer) {
  // version is the one property declared, so its name is not examined; the type must stay "u".
  return g_variant_new_uint32(2);
}

gboolean on_line(GIOChannel* channel, GIOCondition, gpointer) {
  g_autofree char* line = nullptr;
  // Closing standard input ends the helper with status 0.
  if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) std::exit(0);
  // The line still has its newline, where strtoul stops; text without digits gives 0.
  scheme = static_cast<guint32>(std::strtoul(line, nullptr, 10));
  g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
                                "SettingChanged",
                                g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme",
                                              g_variant_new_uint32(scheme)),
                                nullptr);
  // Emitting only queues the signal. Flushing first means that "set" is printed after the signal
  // has been written to the bus.
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  std::printf("set %u\n", scheme);
  std::fflush(stdout);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) scheme = static_cast<guint32>(std::strtoul(argv[1], nullptr, 10));
  bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return 1;
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
  static const GDBusInterfaceVTable vtable = {on_call, on_property, nullptr, {}};
  // Registered before the name is requested, so a client that sees the name finds the object
  // already answering.
  g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", info->interfaces[0], &vtable, nullptr,
                                    nullptr, nullptr);
  g_bus_own_name_on_connection(
      bus, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_NONE,
      +[](GDBusConnection*, const char*, gpointer) {
        std::printf("ready\n");
        std::fflush(stdout);
      },
      +[](GDBusConnection*, const char*, gpointer) { std::exit(2); }, nullptr, nullptr);
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_line, nullptr);
  g_main_loop_run(g_main_loop_new(nullptr, FALSE));
}
