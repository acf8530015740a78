#include "platform/notifier.h"

#include "build_config.h"
#include "common/text.h"
#include "platform/main_thread.h"

namespace quindo::platform {
namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr int kCallTimeoutMs = 5000;

}  // namespace

Notifier::Notifier(GDBusConnection* bus, Activated on_activated)
    : bus_(bus), on_activated_(std::move(on_activated)) {
  if (!bus_) return;
  cancellable_ = g_cancellable_new();
  // The bus routes signals of the well-known name's current owner only: no other client can
  // fake a click.
  signal_subscription_ = g_dbus_connection_signal_subscribe(
      bus_, kName, kInterface, nullptr, kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, const char*, const char* name,
         GVariant* parameters,
         gpointer self) { static_cast<Notifier*>(self)->on_signal(name, parameters); },
      this, nullptr);
  // A new daemon may read markup differently, and knows nothing of the old one's ids.
  name_watch_ = g_bus_watch_name_on_connection(
      bus_, kName, G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
      [](GDBusConnection*, const char*, gpointer data) {
        auto* self = static_cast<Notifier*>(data);
        if (self->capabilities_ == Capabilities::Known) self->capabilities_ = Capabilities::Unknown;
        self->sent_ = SentNotifications();
      },
      this, nullptr);
  ask_capabilities();
}

Notifier::~Notifier() {
  if (cancellable_) {
    g_cancellable_cancel(cancellable_);
    g_object_unref(cancellable_);
  }
  if (name_watch_) g_bus_unwatch_name(name_watch_);
  if (bus_ && signal_subscription_)
    g_dbus_connection_signal_unsubscribe(bus_, signal_subscription_);
}

void Notifier::send(NotificationKind kind, const std::string& title, const std::string& body,
                    const std::string& open_label) {
  if (!bus_) return;
  // GVariant strings must be valid UTF-8; page texts may not be.
  Pending pending{kind, utf8_sanitize(title), utf8_sanitize(body), utf8_sanitize(open_label)};
  run_on_main([this, pending = std::move(pending)] {
    if (capabilities_ == Capabilities::Known) return dispatch(pending);
    // Held only until the daemon says whether it reads markup: a body sent the wrong way would
    // lose its tags or show entities.
    waiting_.push_back(pending);
    if (capabilities_ == Capabilities::Unknown) ask_capabilities();
  });
}

void Notifier::ask_capabilities() {
  capabilities_ = Capabilities::Asking;
  g_dbus_connection_call(
      bus_, kName, kPath, kInterface, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, cancellable_,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        g_autoptr(GError) error = nullptr;
        g_autoptr(GVariant) answer =
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
        auto* self = static_cast<Notifier*>(data);
        if (!answer) return self->capabilities_answered(std::nullopt);
        std::vector<std::string> capabilities;
        g_autoptr(GVariantIter) iter = nullptr;
        g_variant_get(answer, "(as)", &iter);
        const char* capability = nullptr;
        while (g_variant_iter_next(iter, "&s", &capability)) capabilities.emplace_back(capability);
        self->capabilities_answered(std::move(capabilities));
      },
      this);
}

void Notifier::capabilities_answered(std::optional<std::vector<std::string>> capabilities) {
  if (capabilities) {
    body_markup_ = reads_body_markup(*capabilities);
    capabilities_ = Capabilities::Known;
  } else {
    // No answer: escape, so a markup-reading daemon drops nothing; ask again next time.
    body_markup_ = true;
    capabilities_ = Capabilities::Unknown;
  }
  std::vector<Pending> waiting = std::move(waiting_);
  waiting_.clear();
  for (const auto& pending : waiting) dispatch(pending);
}

void Notifier::dispatch(const Pending& pending) {
  const NotificationForm form = notification_form(pending.kind, pending.title, pending.body,
                                                  body_markup_, pending.open_label);
  const std::string app_id(config::kIdentifier);
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(app_id.c_str()));
  if (form.urgency)
    g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(*form.urgency));
  if (form.category) {
    g_variant_builder_add(&hints, "{sv}", "category", g_variant_new_string(form.category->c_str()));
  }
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  for (const auto& [key, label] : form.actions) {
    g_variant_builder_add(&actions, "s", key.c_str());
    g_variant_builder_add(&actions, "s", label.c_str());
  }
  // The answer (our id) comes back whenever the daemon gives it; nothing waits for it, and a
  // daemon that never answers holds only this call.
  g_dbus_connection_call(
      bus_, kName, kPath, kInterface, "Notify",
      g_variant_new("(susssasa{sv}i)", std::string(config::kProductName).c_str(), 0u,
                    app_id.c_str(), form.summary.c_str(), form.body.c_str(), &actions, &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, cancellable_,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        g_autoptr(GError) error = nullptr;
        g_autoptr(GVariant) answer =
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (!answer) return;
        guint32 id = 0;
        g_variant_get(answer, "(u)", &id);
        static_cast<Notifier*>(data)->sent_.add(id);
      },
      this);
}

void Notifier::on_signal(const char* name, GVariant* parameters) {
  if (g_strcmp0(name, "ActivationToken") == 0 &&
      g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    guint32 id = 0;
    const char* token = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &token);
    sent_.set_token(id, token);
  } else if (g_strcmp0(name, "ActionInvoked") == 0 &&
             g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    guint32 id = 0;
    const char* key = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &key);
    if (g_strcmp0(key, kDefaultAction.data()) != 0) return;
    if (auto token = sent_.activate(id); token && on_activated_) on_activated_(*token);
  }
  // NotificationClosed is not followed: some daemons send it before ActionInvoked, and the list
  // of ids is bounded anyway.
}

}  // namespace quindo::platform
