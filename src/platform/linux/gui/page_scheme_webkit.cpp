#include <libsoup/soup.h>

#include <cstdlib>
#include <string>

#include "platform/linux/gui/webkit_window.h"
#include "shell/config_build.h"
#include "shell/page_assets.h"

namespace ombrax::platform::webkit {
namespace {

struct SchemeState {
  AssetSource assets;
  std::string content_security_policy;
};

void finish(WebKitURISchemeRequest* request, const char* data, gsize size, guint status,
            const char* reason, const std::string& mime, SoupMessageHeaders* headers) {
  GInputStream* stream = g_memory_input_stream_new_from_data(data, static_cast<gssize>(size), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  const bool text = mime.rfind("text/", 0) == 0 || mime == "image/svg+xml" || mime == "application/json";
  soup_message_headers_replace(headers, "Content-Type",
                               text ? (mime + "; charset=utf-8").c_str() : mime.c_str());
  soup_message_headers_replace(headers, "Content-Length", std::to_string(size).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void serve(WebKitURISchemeRequest* request, const SchemeState* state) {
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Security-Policy", state->content_security_policy.c_str());
  soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_replace(headers, "Cache-Control", "no-cache");

  std::optional<PageAsset> asset = state->assets(webkit_uri_scheme_request_get_uri(request));
  if (!asset) {
    static const char kNotFound[] = "not found";
    finish(request, kNotFound, sizeof(kNotFound) - 1, 404, "Not Found", "text/plain", headers);
    return;
  }
  soup_message_headers_replace(headers, "Accept-Ranges", "bytes");

  const std::uint64_t size = asset->bytes.size();
  const char* range_header = nullptr;
  if (SoupMessageHeaders* request_headers = webkit_uri_scheme_request_get_http_headers(request)) {
    range_header = soup_message_headers_get_one(request_headers, "Range");
  }
  if (range_header != nullptr) {
    Result<std::optional<ByteRange>> range = parse_byte_range(range_header, size);
    if (!range) {
      soup_message_headers_replace(headers, "Content-Range", ("bytes */" + std::to_string(size)).c_str());
      finish(request, "", 0, 416, "Range Not Satisfiable", asset->mime, headers);
      return;
    }
    if (range->has_value()) {
      const ByteRange r = **range;
      const std::string content_range = "bytes " + std::to_string(r.first) + "-" +
                                        std::to_string(r.last) + "/" + std::to_string(size);
      soup_message_headers_replace(headers, "Content-Range", content_range.c_str());
      finish(request, asset->bytes.data() + r.first, r.last - r.first + 1, 206, "Partial Content",
             asset->mime, headers);
      return;
    }
  }
  finish(request, asset->bytes.data(), size, 200, "OK", asset->mime, headers);
}

#if OMBRAX_DEV_OVERRIDES
// Tests hold the page's script back this long (OMBRAX_AUTOMATION_SCRIPT_DELAY_MS) to see what a
// page that is still loading receives.
guint script_delay_ms() {
  static const guint ms = [] {
    const char* v = std::getenv("OMBRAX_AUTOMATION_SCRIPT_DELAY_MS");
    return v == nullptr ? 0u : static_cast<guint>(std::strtoul(v, nullptr, 10));
  }();
  return ms;
}

struct DelayedRequest {
  WebKitURISchemeRequest* request;
  const SchemeState* state;
};
#endif

void on_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* state = static_cast<const SchemeState*>(data);
#if OMBRAX_DEV_OVERRIDES
  const std::string path = webkit_uri_scheme_request_get_path(request);
  if (script_delay_ms() > 0 && path.size() >= 3 && path.compare(path.size() - 3, 3, ".js") == 0) {
    g_object_ref(request);
    g_timeout_add(script_delay_ms(), [](gpointer p) -> gboolean {
      auto* delayed = static_cast<DelayedRequest*>(p);
      serve(delayed->request, delayed->state);
      g_object_unref(delayed->request);
      delete delayed;
      return G_SOURCE_REMOVE;
    }, new DelayedRequest{request, state});
    return;
  }
#endif
  serve(request, state);
}

}  // namespace

void install_asset_scheme(WebKitWebContext* context, const WebWindowSettings& settings) {
  // The host bridge plays the page's own media from blob URLs of the same bytes (GStreamer cannot
  // read this scheme), so the policy admits blob media in addition to the page's own origin.
  auto* state = new SchemeState{settings.assets,
                                settings.content_security_policy + "; media-src 'self' blob:"};  // process lifetime
  webkit_web_context_register_uri_scheme(context, settings.asset_scheme.c_str(), on_request, state, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Secure: the page is a secure context (media autoplay, modern APIs) and may load https images.
  webkit_security_manager_register_uri_scheme_as_secure(security, settings.asset_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, settings.asset_scheme.c_str());
}

}  // namespace ombrax::platform::webkit
