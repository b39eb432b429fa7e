#include "platform/vault.h"

#include <libsecret/secret.h>

#include <functional>
#include <string>

namespace vault {

namespace {

// How long one call may wait for the Secret Service before it is cancelled.
constexpr gint64 limit_us = 10 * G_USEC_PER_SEC;
// After a cancel the call still reports back; this long at most.
constexpr gint64 grace_us = 2 * G_USEC_PER_SEC;

}  // namespace

// The innermost Patience of this thread, and what it knows about the store.
struct Scope {
  static thread_local Patience* current;
  static bool gave_up() { return current && current->silent_; }
  static void went_silent() {
    for (Patience* p = current; p; p = p->outer_) p->silent_ = true;
  }
};
thread_local Patience* Scope::current = nullptr;

Patience::Patience() : outer_(Scope::current) {
  if (outer_) silent_ = outer_->silent_;
  Scope::current = this;
}
Patience::~Patience() { Scope::current = outer_; }

namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {"app.orvane.studio.Credential",
                                 SECRET_SCHEMA_NONE,
                                 {{"entry", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

std::string_view label(Entry entry) {
  return entry == Entry::api_key ? "澜岑 Orvane 模型 API Key" : "澜岑 Orvane 桌面令牌";
}

// Where an asynchronous call leaves its result. Heap-held: when a call never reports back even
// after its cancel, the slot (and the context the call holds) is left behind rather than freed
// under it.
struct Slot {
  GAsyncResult* result = nullptr;
};

void on_done(GObject*, GAsyncResult* result, gpointer data) {
  static_cast<Slot*>(data)->result = G_ASYNC_RESULT(g_object_ref(result));
}

// Starts one asynchronous libsecret call on a private context of this thread and waits for it,
// at most `limit_us` (then cancels it). Answers the result (owned by the caller), or null with
// `timed_out` set when even the cancel went unanswered.
GAsyncResult* bounded(const std::function<void(GCancellable*, GAsyncReadyCallback, gpointer)>& start, bool& timed_out) {
  timed_out = false;
  // The store already kept this piece of work waiting once: it is not asked again.
  if (Scope::gave_up()) {
    timed_out = true;
    return nullptr;
  }
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GCancellable* cancel = g_cancellable_new();
  auto* slot = new Slot;
  start(cancel, on_done, slot);
  gint64 deadline = g_get_monotonic_time() + limit_us;
  bool cancelled = false;
  while (!slot->result) {
    gint64 now = g_get_monotonic_time();
    if (now >= deadline) {
      if (cancelled) break;
      g_cancellable_cancel(cancel);
      cancelled = true;
      timed_out = true;
      Scope::went_silent();
      deadline = now + grace_us;
      continue;
    }
    // A timer on the private context wakes the loop at the deadline.
    GSource* timer = g_timeout_source_new(static_cast<guint>((deadline - now + 999) / 1000));
    g_source_set_callback(
        timer, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(timer, context);
    g_main_context_iteration(context, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
  }
  GAsyncResult* result = slot->result;
  g_main_context_pop_thread_default(context);
  g_object_unref(cancel);
  if (result) {
    delete slot;
    g_main_context_unref(context);
  }
  return result;
}

std::string take_error(GError* error, bool timed_out) {
  if (timed_out) {
    if (error) g_error_free(error);
    return std::string(no_answer_text);
  }
  std::string text = error && error->message ? error->message : "未知错误";
  if (error) g_error_free(error);
  return text;
}

// One method call on the session bus, bounded like every other call; answers the reply tuple.
std::expected<GVariant*, std::string> bus_call(GDBusConnection* bus, const char* path, const char* interface,
                                               const char* method, GVariant* args, const GVariantType* reply) {
  bool timed_out = false;
  GAsyncResult* result = bounded(
      [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
        g_dbus_connection_call(bus, "org.freedesktop.secrets", path, interface, method, args, reply,
                               G_DBUS_CALL_FLAGS_NONE, -1, c, cb, data);
      },
      timed_out);
  if (!result) return std::unexpected(take_error(nullptr, true));
  GError* error = nullptr;
  GVariant* value = g_dbus_connection_call_finish(bus, result, &error);
  g_object_unref(result);
  if (!value) return std::unexpected(take_error(error, timed_out));
  return value;
}

// True when the default collection is locked. Its items cannot be searched then (a lookup finds
// nothing and says nothing), so an entry that reads as absent may well be there. Asked afresh on
// the bus each time: libsecret's cached collection objects only update on the context they were
// made on, which is long gone.
std::expected<bool, std::string> default_locked() {
  bool timed_out = false;
  GAsyncResult* result = bounded(
      [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) { g_bus_get(G_BUS_TYPE_SESSION, c, cb, data); },
      timed_out);
  if (!result) return std::unexpected(take_error(nullptr, true));
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  g_object_unref(result);
  if (!bus) return std::unexpected(take_error(error, timed_out));
  auto alias = bus_call(bus, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "ReadAlias",
                        g_variant_new("(s)", "default"), G_VARIANT_TYPE("(o)"));
  if (!alias) {
    g_object_unref(bus);
    return std::unexpected(alias.error());
  }
  const gchar* path = nullptr;
  g_variant_get(*alias, "(&o)", &path);
  std::string collection = path ? path : "/";
  g_variant_unref(*alias);
  if (collection == "/") {  // no default collection: nothing can be hidden in it
    g_object_unref(bus);
    return false;
  }
  auto locked = bus_call(bus, collection.c_str(), "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), G_VARIANT_TYPE("(v)"));
  g_object_unref(bus);
  if (!locked) return std::unexpected(locked.error());
  GVariant* inner = nullptr;
  g_variant_get(*locked, "(v)", &inner);
  bool is_locked = inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(inner);
  if (inner) g_variant_unref(inner);
  g_variant_unref(*locked);
  return is_locked;
}

}  // namespace

std::string_view name(Entry entry) { return entry == Entry::api_key ? "api_key" : "server_token"; }

std::expected<std::string, std::string> read(Entry entry) {
  Patience one_call;  // the lookup and the lock check wait once between them
  const std::string attr(name(entry));
  bool timed_out = false;
  GAsyncResult* result =
      bounded([&](GCancellable* c, GAsyncReadyCallback cb,
                  gpointer data) { secret_password_lookup(schema(), c, cb, data, "entry", attr.c_str(), nullptr); },
              timed_out);
  if (!result) return std::unexpected(take_error(nullptr, true));
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_finish(result, &error);
  g_object_unref(result);
  if (error) {
    if (secret) secret_password_free(secret);
    return std::unexpected(take_error(error, timed_out));
  }
  if (secret) {
    std::string value(secret);
    secret_password_free(secret);
    return value;
  }
  // Nothing came back: either there is no entry, or it sits in the locked collection.
  auto locked = default_locked();
  if (!locked) return std::unexpected(locked.error());
  if (*locked) return std::unexpected(std::string("钥匙串已锁定"));
  return std::string();
}

std::expected<void, std::string> write(Entry entry, std::string_view secret) {
  Patience one_call;
  const std::string attr(name(entry));
  const std::string value(secret);
  const std::string title(label(entry));
  bool timed_out = false;
  GAsyncResult* result = bounded(
      [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
        if (value.empty())
          secret_password_clear(schema(), c, cb, data, "entry", attr.c_str(), nullptr);
        else
          secret_password_store(schema(), SECRET_COLLECTION_DEFAULT, title.c_str(), value.c_str(), c, cb, data, "entry",
                                attr.c_str(), nullptr);
      },
      timed_out);
  if (!result) return std::unexpected(std::string(unavailable_text) + take_error(nullptr, true));
  GError* error = nullptr;
  if (value.empty())
    (void)secret_password_clear_finish(result, &error);
  else
    (void)secret_password_store_finish(result, &error);
  g_object_unref(result);
  if (error) return std::unexpected(std::string(unavailable_text) + take_error(error, timed_out));
  return {};
}

}  // namespace vault
