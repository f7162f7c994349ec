/*
 * Answers the web engine's requests for the program's own scheme from a resource bundle held in
 * memory. serve_own_pages registers serve together with a private copy of the settings; serve then
 * maps the address to a bundle path, looks the file up and replies with its bytes and a type from
 * mime_type, or with an error through not_found. OwnPages::origin and OwnPages::url give the
 * matching origin and addresses to the rest of the program.
 */
#include "webshell/own_pages.hpp"

#include <array>
#include <utility>

#include "util/log.hpp"

namespace tavrel::webshell {
namespace {

// What serve needs for as long as the scheme is registered; the destroy callback given at
// registration releases the reference and the struct.
struct Pages {
    GResource* resource;  // owned reference, or null
    std::string prefix;
};

// The types pages depend on: a module script is refused unless served as JavaScript.
std::string mime_type(std::string_view path, GBytes* data) {
    static constexpr std::array<std::pair<std::string_view, const char*>, 9> known = {{
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".wasm", "application/wasm"},
        {".woff2", "font/woff2"},
    }};
    // The table goes first because a guess from name and content can differ between systems; the
    // match is case-sensitive, so ".JS" falls through to the guess.
    for (auto [extension, type] : known) {
        if (path.ends_with(extension)) return type;
    }
    gsize size = 0;
    const auto* bytes = static_cast<const guchar*>(g_bytes_get_data(data, &size));
    g_autofree char* content =
        g_content_type_guess(std::string(path).c_str(), bytes, size, nullptr);
    g_autofree char* mime = g_content_type_get_mime_type(content);
    return mime ? mime : "application/octet-stream";
}

void not_found(WebKitURISchemeRequest* request, const std::string& path) {
    g_autoptr(GError) error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND,
                                          "no page file %s in the program", path.c_str());
    log::program().warn("{}", error->message);
    webkit_uri_scheme_request_finish_error(request, error);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
    const auto& pages = *static_cast<const Pages*>(data);
    auto origin = origin_of(webkit_uri_scheme_request_get_uri(request));
    g_autofree char* decoded =
        g_uri_unescape_string(webkit_uri_scheme_request_get_path(request), nullptr);
    std::string path = decoded ? decoded : "";
    // A folder stands for its index: with the prefix "/myapp/ui", the path "/" is looked up as
    // "/myapp/ui/index.html".
    if (path.empty() || path.ends_with('/')) path += "index.html";
    // The handler is registered for the scheme, whatever the host, so other hosts are turned away
    // here; otherwise the same files would appear under several origins.
    if (!origin || origin->host != own_host || !pages.resource) return not_found(request, path);

    g_autoptr(GBytes) bytes = g_resource_lookup_data(pages.resource, (pages.prefix + path).c_str(),
                                                     G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (!bytes) return not_found(request, path);
    g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
    g_autoptr(WebKitURISchemeResponse) response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_content_type(response, mime_type(path, bytes).c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
}

}  // namespace

Origin OwnPages::origin() const {
    // Port 0 is what origin_of gives for a scheme without a default port, so the two compare
    // equal. The scheme has to be in lower case, since origin_of lowers what it parses.
    return {scheme, std::string(own_host), 0};
}

std::string OwnPages::url(std::string_view path) const {
    return scheme + "://" + std::string(own_host) + "/" + std::string(path);
}

void serve_own_pages(WebKitWebContext* context, const OwnPages& pages) {
    // Takes its own reference and copy, so the caller's OwnPages may go away after this call.
    auto* data = new Pages{pages.resource ? g_resource_ref(pages.resource) : nullptr, pages.prefix};
    webkit_web_context_register_uri_scheme(context, pages.scheme.c_str(), serve, data,
                                           [](gpointer p) {
                                               auto* pages = static_cast<Pages*>(p);
                                               if (pages->resource)
                                                   g_resource_unref(pages->resource);
                                               delete pages;
                                           });
    auto* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, pages.scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, pages.scheme.c_str());
    // Only pages of the scheme itself may show, frame, embed or go to these: a remote page
    // must not run the program's pages, nor read them.
    webkit_security_manager_register_uri_scheme_as_display_isolated(security, pages.scheme.c_str());
}

}  // namespace tavrel::webshell
