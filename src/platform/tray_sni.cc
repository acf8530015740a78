// StatusTray as an org.kde.StatusNotifierItem of our own on the session bus.
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>

#include "common/text.h"
#include "platform/gobject_ptr.h"
#include "platform/tray.h"
#include "platform/tray_menu.h"
#include "platform/tray_pixmap.h"

namespace quindo::platform {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// The Title property always reports this fixed name; the optional title set later feeds only the
// XAyatana label.
constexpr const char* kTitle = "Quindo";

// item_interface_info parses this once and uses its first interface to export the item.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="XAyatanaLabel" type="s" access="read"/>
    <property name="XAyatanaLabelGuide" type="s" access="read"/>
    <method name="ContextMenu"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="Activate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="SecondaryActivate">
      <arg type="i" direction="in"/><arg type="i" direction="in"/>
    </method>
    <method name="Scroll"><arg type="i" direction="in"/><arg type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg type="s"/></signal>
    <signal name="XAyatanaNewLabel"><arg type="s"/><arg type="s"/></signal>
  </interface>
</node>)xml";

// These deleters let unique_ptr drop the GLib references that Core holds.
struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
struct ContextUnref {
  void operator()(GMainContext* c) const { g_main_context_unref(c); }
};

// Everything the bus callbacks reach. They hold it weakly: a call that arrives after the tray
// is gone finds nothing.
struct Core {
  GObjectPtr<GDBusConnection> bus;
  std::unique_ptr<GMainContext, ContextUnref> context;
  // owner is the thread that called create. post runs jobs at once only on this thread and
  // otherwise sends them to context.
  GThread* owner = nullptr;
  std::string bus_name, id, tooltip, icon_name, icon_theme_path;
  std::optional<std::string> title;
  std::unique_ptr<GVariant, VariantUnref> pixmaps;
  std::unique_ptr<TrayMenu> menu;
  // Zero means the bus resource was never obtained, so the destructor releases only what create
  // acquired.
  guint registration = 0, name_owner = 0, watcher_watch = 0;

  ~Core() {
    if (watcher_watch) g_bus_unwatch_name(watcher_watch);
    if (name_owner) g_bus_unown_name(name_owner);
    if (registration) g_dbus_connection_unregister_object(bus.get(), registration);
  }

  // Returns a new value, or nullptr for an unknown name, which on_get_property turns into
  // UnknownProperty. For ToolTip, the text goes in the title field, with an empty icon name, no
  // pixmaps and an empty description.
  GVariant* property(std::string_view name) const {
    const std::string label = title.value_or("");
    if (name == "Category") return g_variant_new_string("Communications");
    if (name == "Id") return g_variant_new_string(id.c_str());
    if (name == "Title") return g_variant_new_string(kTitle);
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconName") return g_variant_new_string(icon_name.c_str());
    if (name == "IconThemePath") return g_variant_new_string(icon_theme_path.c_str());
    // The stored list is referenced rather than handed over, because the caller takes a reference
    // and later reads must still find it.
    if (name == "IconPixmap") return g_variant_ref(pixmaps.get());
    if (name == "ToolTip")
      return g_variant_new("(s@a(iiay)ss)", "",
                           g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                           tooltip.c_str(), "");
    if (name == "ItemIsMenu") return g_variant_new_boolean(TRUE);
    if (name == "Menu") return g_variant_new_object_path(TrayMenu::kObjectPath);
    if (name == "XAyatanaLabel" || name == "XAyatanaLabelGuide")
      return g_variant_new_string(label.c_str());
    return nullptr;
  }

  void emit(const char* signal, GVariant* parameters) {
    // A null destination broadcasts the signal to every listener on the bus.
    g_dbus_connection_emit_signal(bus.get(), nullptr, kItemPath, kItemInterface, signal, parameters,
                                  nullptr);
  }

  void register_with_watcher() {
    // Fire and forget: a watcher that refuses or vanishes just leaves us unlisted until it returns.
    g_dbus_connection_call(bus.get(), kWatcherName, kWatcherPath, kWatcherName,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", bus_name.c_str()),
                           nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
  }
};

using WeakCore = std::weak_ptr<Core>;

// This is the destroy notify for the heap WeakCore given to each GDBus registration or watch; each
// copy is deleted when GDBus drops it.
void free_weak_core(gpointer data) {
  delete static_cast<WeakCore*>(data);
}

std::shared_ptr<Core> lock_core(gpointer data) {
  // Returns an empty pointer once the SniTray that owns Core has been destroyed.
  return static_cast<WeakCore*>(data)->lock();
}

void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                    GVariant*, GDBusMethodInvocation* invocation, gpointer) {
  // Clicks open the menu on the host's side; the item itself has nothing to do.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                          const gchar* name, GError** error, gpointer data) {
  // If Core is gone, every property read fails as unknown instead of touching freed state.
  const auto core = lock_core(data);
  GVariant* value = core ? core->property(name) : nullptr;
  if (!value)
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", name);
  return value;
}

void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
  // GDBus calls this when the watcher name is already owned at watch time and again each time it
  // reappears, so the item re-registers after a watcher restart.
  if (const auto core = lock_core(data)) core->register_with_watcher();
}

// There is no set_property handler, so every property is read-only, as the introspection XML
// declares.
const GDBusInterfaceVTable kVTable = {on_method_call, on_get_property, nullptr, {}};

class SniTray final : public StatusTray {
 public:
  explicit SniTray(std::shared_ptr<Core> core) : core_(std::move(core)) {}

  void set_tooltip(std::string text) override {
    // Sanitizing happens on the calling thread, so the job only compares and stores.
    post([text = utf8_sanitize(text)](Core& core) {
      // Hosts read the properties when told of a change: an unchanged one is not announced.
      if (core.tooltip == text) return;
      core.tooltip = text;
      core.emit("NewToolTip", nullptr);
    });
  }

  void set_title(std::optional<std::string> title) override {
    if (title) title = utf8_sanitize(*title);
    post([title = std::move(title)](Core& core) {
      // Equal visible labels still store the new value, so nullopt and "" stay distinct, but no
      // signal is sent. For example, going from nullopt to "" emits nothing.
      if (core.title.value_or("") == title.value_or("")) {
        core.title = title;
        return;
      }
      core.title = title;
      const std::string label = title.value_or("");
      // The label is sent twice, as the label and as its guide, matching the two string arguments
      // of XAyatanaNewLabel.
      core.emit("XAyatanaNewLabel", g_variant_new("(ss)", label.c_str(), label.c_str()));
    });
  }

  void set_label(std::string id, std::string text) override {
    post([id = std::move(id), text = std::move(text)](Core& core) {
      // If the tray has no menu the job does nothing; TrayMenu itself ignores unknown ids and
      // sanitizes the text.
      if (core.menu) core.menu->set_label(id, text);
    });
  }

  void set_checked(std::string id, bool checked) override {
    post([id = std::move(id), checked](Core& core) {
      if (core.menu) core.menu->set_checked(id, checked);
    });
  }

 private:
  using Job = std::function<void(Core&)>;

  // Runs `job` on the tray's main context: now when called there, else from an idle source.
  void post(Job job) {
    if (g_thread_self() == core_->owner) {
      job(*core_);
      return;
    }
    struct Posted {
      WeakCore core;
      Job job;
    };
    // Posted holds Core only weakly, so a job left queued after the tray is destroyed is dropped
    // unrun.
    auto* posted = new Posted{core_, std::move(job)};
    GSource* source = g_idle_source_new();
    // A plain idle source has a lower priority; default priority keeps tray updates from waiting
    // behind other idle work.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          auto* p = static_cast<Posted*>(data);
          if (const auto core = p->core.lock()) p->job(*core);
          return G_SOURCE_REMOVE;
        },
        posted, [](gpointer data) { delete static_cast<Posted*>(data); });
    g_source_attach(source, core_->context.get());
    // The attached context keeps its own reference to the source, so dropping ours here does not
    // cancel it.
    g_source_unref(source);
  }

  std::shared_ptr<Core> core_;
};

GDBusInterfaceInfo* item_interface_info() {
  // The static node is parsed once on first use and kept for the life of the process; if the XML
  // fails to parse, every create fails.
  static GDBusNodeInfo* const node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return node ? node->interfaces[0] : nullptr;
}

}  // namespace

std::unique_ptr<StatusTray> StatusTray::create(GDBusConnection* bus, std::string_view id,
                                               std::string_view tooltip, const TrayImage& image,
                                               std::vector<TrayMenuEntry> entries,
                                               MenuHandler handler, std::string* error) {
  const auto fail = [&](const char* message) -> std::unique_ptr<StatusTray> {
    if (error) *error = message;
    return nullptr;
  };
  GDBusInterfaceInfo* info = item_interface_info();
  if (!bus || !info) return fail("tray icon: no bus");

  auto core = std::make_shared<Core>();
  core->bus = retain(bus);
  // The creator's thread-default context is captured, so jobs posted from other threads run on the
  // loop that created the tray.
  core->context.reset(g_main_context_ref_thread_default());
  core->owner = g_thread_self();
  // The process id makes the name unique per process. For example, pid 4242 gives
  // org.kde.StatusNotifierItem-4242-1.
  core->bus_name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
  core->id = utf8_sanitize(id);
  core->tooltip = utf8_sanitize(tooltip);
  core->pixmaps.reset(tray_icon_pixmaps(image.pixmap_png));
  core->icon_name = utf8_sanitize(image.icon_name);
  core->icon_theme_path = utf8_sanitize(image.theme_path);
  core->menu = TrayMenu::create(entries, std::move(handler), error);
  // TrayMenu::create has already written its own message into error, so it is returned without
  // being overwritten.
  if (!core->menu) return nullptr;

  g_autoptr(GError) register_error = nullptr;
  // Each GDBus registration or watch gets its own heap WeakCore, freed by free_weak_core.
  core->registration = g_dbus_connection_register_object(
      bus, kItemPath, info, &kVTable, new WeakCore(core), free_weak_core, &register_error);
  if (!core->registration) return fail("tray icon: item not exported");

  // The name request goes out before the watcher is asked, so the watcher sees it owned.
  core->name_owner = g_bus_own_name_on_connection(
      bus, core->bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr, nullptr);
  core->watcher_watch = g_bus_watch_name_on_connection(
      bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher_appeared, nullptr,
      new WeakCore(core), free_weak_core);
  // SniTray holds the only strong reference. Destroying it runs ~Core, which releases the bus
  // resources and expires every WeakCore.
  return std::make_unique<SniTray>(std::move(core));
}

}  // namespace quindo::platform
