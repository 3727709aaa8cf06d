#include "notify/notify.hpp"

#include <libnotify/notify.h>

#include <mutex>
#include <string>

namespace bmoor::notify {

namespace {

constexpr const char* title = "Brightmooring";

// Posts one notification: no icon, no sound. libnotify is not thread-safe, and
// without a session bus or a notification server it fails at once.
Result<> post(const std::string& message) {
    static std::mutex mu;
    std::lock_guard lock(mu);
    if (!notify_is_initted() && !notify_init(title)) return fail("notify: cannot initialise libnotify");
    NotifyNotification* notification = notify_notification_new(title, message.c_str(), "");
    notify_notification_set_hint(notification, "suppress-sound", g_variant_new_boolean(TRUE));
    GError* error = nullptr;
    gboolean shown = notify_notification_show(notification, &error);
    g_object_unref(notification);
    if (shown) return {};
    std::string text = error != nullptr ? error->message : "notification not shown";
    if (error != nullptr) g_error_free(error);
    return fail("notify: " + text);
}

}  // namespace

Result<> Transfer(int count) {
    return post(count == 1 ? "1 photo received" : std::to_string(count) + " photos received");
}

void TransferError() { (void)post("Could not save photo \u2014 disk may be full"); }

}  // namespace bmoor::notify
