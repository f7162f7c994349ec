#pragma once

#include <string>
#include <vector>

#include <gio/gio.h>

// A desktop notification server of the test's own, on the test program's session bus: it
// records each Notify call. Its method calls are served while the default main context runs.
namespace tavrel::test {

class NotificationServer {
  public:
    enum class Replies { Yes, Never };
    struct Notification {
        std::string app, summary, body;
    };

    // Owns org.freedesktop.Notifications on the bus before it returns.
    explicit NotificationServer(Replies replies);
    ~NotificationServer();
    NotificationServer(const NotificationServer&) = delete;
    NotificationServer& operator=(const NotificationServer&) = delete;

    const std::vector<Notification>& received() const { return received_; }

  private:
    static void on_call(GDBusConnection*, const char*, const char*, const char*, const char*,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);

    Replies replies_;
    GDBusConnection* bus_ = nullptr;
    guint object_ = 0;
    guint name_ = 0;
    bool owned_ = false;
    std::vector<Notification> received_;
    std::vector<GDBusMethodInvocation*> unanswered_;
};

}  // namespace tavrel::test
