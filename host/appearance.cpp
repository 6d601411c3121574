// The desktop's colour-scheme preference, for the interface around the page.
//
// The settings portal's org.freedesktop.appearance color-scheme decides (1 dark, 2 light); where
// there is no portal, or it states no preference (0), GTK's gtk-application-prefer-dark-theme does.
// The reader learns the scheme at start from its address ("scheme=dark") and hears "color-scheme"
// ("dark" or "light") whenever it changes; GTK's own dialogs (opening, printing) follow it too.
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <string>

#include "gtk_host.h"
#include "identity.h"

namespace lectorn {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";
// A portal that is running answers at once; one that is not is never started for this.
constexpr int kPortalWaitMs = 250;

enum class Preference { None, Dark, Light };

Preference portal_preference = Preference::None;
bool gtk_prefers_dark = false;
bool dark_now = false;
bool watching = false;
// set while the host itself sets GTK's preference (for its dialogs), which is no news
bool setting_gtk = false;
GDBusConnection* portal_bus = nullptr;

// The portal's value arrives as a variant, inside one more with the older Read method.
Preference preference_of(GVariant* value) {
  g_autoptr(GVariant) inner = value ? g_variant_ref(value) : nullptr;
  while (inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
    GVariant* next = g_variant_get_variant(inner);
    g_variant_unref(inner);
    inner = next;
  }
  if (!inner || !g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) return Preference::None;
  switch (g_variant_get_uint32(inner)) {
    case 1:
      return Preference::Dark;
    case 2:
      return Preference::Light;
    default:
      return Preference::None;
  }
}

Preference read_portal(GDBusConnection* bus) {
  for (const char* method : {"ReadOne", "Read"}) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        bus, kPortalName, kPortalPath, kSettings, method, g_variant_new("(ss)", kNamespace, kKey), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kPortalWaitMs, nullptr, &error);
    if (!reply) {
      // no portal at all: the older method will not answer either
      if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
          g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
          g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT))
        return Preference::None;
      continue;
    }
    g_autoptr(GVariant) value = nullptr;
    g_variant_get(reply, "(v)", &value);
    return preference_of(value);
  }
  return Preference::None;
}

bool decide() {
  if (portal_preference == Preference::Dark) return true;
  if (portal_preference == Preference::Light) return false;
  return gtk_prefers_dark;
}

// GTK's own dialogs follow the portal's stated preference.
void apply_to_gtk() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings || portal_preference == Preference::None) return;
  setting_gtk = true;
  g_object_set(settings, "gtk-application-prefer-dark-theme", portal_preference == Preference::Dark, nullptr);
  setting_gtk = false;
}

void update() {
  apply_to_gtk();
  const bool dark = decide();
  if (dark == dark_now) return;
  dark_now = dark;
  emit_event("color-scheme", dark ? "dark" : "light");
}

void on_setting_changed(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                        gpointer) {
  const char* ns = nullptr;
  const char* key = nullptr;
  g_autoptr(GVariant) value = nullptr;
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
  g_variant_get(parameters, "(&s&sv)", &ns, &key, &value);
  if (g_strcmp0(ns, kNamespace) != 0 || g_strcmp0(key, kKey) != 0) return;
  portal_preference = preference_of(value);
  update();
}

void on_gtk_setting(GObject* settings, GParamSpec*, gpointer) {
  if (setting_gtk) return;
  gboolean prefer = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer, nullptr);
  gtk_prefers_dark = prefer;
  update();
}

}  // namespace

std::string page_tone_of(const nlohmann::json& data) {
  if (!data.is_object()) return "drawn";
  const auto settings = data.find("settings");
  if (settings == data.end() || !settings->is_object()) return "drawn";
  const auto saved = settings->find("pageTone");
  if (saved == settings->end() || !saved->is_string()) return "drawn";
  const std::string value = saved->get<std::string>();
  return value == "sepia" || value == "night" ? value : "drawn";
}

std::string saved_page_tone() { return host().page_tone; }

const char* paper_colour() { return saved_page_tone() == "night" ? kNightPaperColour : kPaperColour; }

bool desktop_prefers_dark() {
  if (watching) return dark_now;
  watching = true;
  if (GtkSettings* settings = gtk_settings_get_default()) {
    gboolean prefer = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer, nullptr);
    gtk_prefers_dark = prefer;
    g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(on_gtk_setting), nullptr);
  }
  // kept for the life of the program: the subscription lives with it
  portal_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (portal_bus) {
    // only the portal itself speaks for the desktop's settings
    g_dbus_connection_signal_subscribe(portal_bus, kPortalName, kSettings, "SettingChanged", kPortalPath, nullptr,
                                       G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, nullptr, nullptr);
    portal_preference = read_portal(portal_bus);
  }
  apply_to_gtk();
  dark_now = decide();
  return dark_now;
}

}  // namespace lectorn
