#include "windows/local_server_probe.hpp"

#include <libsoup/soup.h>

#include <memory>
#include <string>
#include <utility>

#include <boost/url/parse.hpp>

namespace tavrel::windows {
namespace {

constexpr const char* connect_page = "http://127.0.0.1:8080/connect";

// One probe under way: it ends once, by its answer or by its deadline, whichever comes first.
struct Probe {
    std::function<void(bool)> answer;
    SoupSession* session = nullptr;  // owned
    GCancellable* cancel = nullptr;  // owned
    guint deadline = 0;

    ~Probe() {
        if (deadline) g_source_remove(deadline);
        g_object_unref(cancel);
        g_object_unref(session);
    }
};

void on_read(GObject* session, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Probe> probe(static_cast<Probe*>(data));
    auto* message = soup_session_get_async_result_message(SOUP_SESSION(session), result);
    g_autoptr(GBytes) body =
        soup_session_send_and_read_finish(SOUP_SESSION(session), result, nullptr);
    bool answered = false;
    if (body && message) {
        const char* server =
            soup_message_headers_get_one(soup_message_get_response_headers(message), "Server");
        answered = is_local_server_answer(soup_message_get_status(message), server ? server : "");
    }
    probe->answer(answered);
}

}  // namespace

void probe_local_server(std::function<void(bool)> answer, std::chrono::milliseconds within) {
    auto* probe = new Probe{
        .answer = std::move(answer), .session = soup_session_new(), .cancel = g_cancellable_new()};
    // Straight to the loopback address: a proxy from the environment would ask another host.
    soup_session_set_proxy_resolver(probe->session, nullptr);
    // The cancellation ends the read with an error, which answers false.
    probe->deadline = g_timeout_add(
        static_cast<guint>(within.count()),
        [](gpointer data) -> gboolean {
            auto* probe = static_cast<Probe*>(data);
            probe->deadline = 0;
            g_cancellable_cancel(probe->cancel);
            return G_SOURCE_REMOVE;
        },
        probe);
    g_autoptr(SoupMessage) message = soup_message_new("GET", connect_page);
    // An answer elsewhere is not the local server's.
    soup_message_add_flags(message, SOUP_MESSAGE_NO_REDIRECT);
    soup_session_send_and_read_async(probe->session, message, G_PRIORITY_DEFAULT, probe->cancel,
                                     on_read, probe);
}

bool is_local_server_answer(unsigned status, std::string_view server) {
    return status == 200 && server == "tavrel-server";
}

bool on_this_computer(std::string_view server_url) {
    const auto parsed = boost::urls::parse_uri(server_url);
    if (!parsed) return false;
    switch (parsed->host_type()) {
        case boost::urls::host_type::ipv4:
            return parsed->host_ipv4_address().is_loopback();
        case boost::urls::host_type::ipv6:
            return parsed->host_ipv6_address().is_loopback();
        default:
            return parsed->host() == "localhost";
    }
}

}  // namespace tavrel::windows
