// The page's files on WebView2: requests below the page's origin are answered from the executable's
// resources, with the content policy, and byte ranges for media.
#include <windows.h>
#include <shlwapi.h>

#include <string>

#include "platform/windows/gui/webview2_window.h"
#include "platform/windows/wide.h"
#include "shell/page_assets.h"

namespace ombrax::platform::webview2 {
namespace {

struct SchemeState {
  AssetSource assets;
  std::string content_security_policy;
};

// A failed call, a missing header and an empty value all come back as an empty string, which serve
// treats as no header.
std::string request_header(ICoreWebView2WebResourceRequest* request, const wchar_t* name) {
  ComPtr<ICoreWebView2HttpRequestHeaders> headers;
  if (FAILED(request->get_Headers(&headers)) || !headers) return {};
  BOOL present = FALSE;
  if (FAILED(headers->Contains(name, &present)) || !present) return {};
  LPWSTR value = nullptr;
  if (FAILED(headers->GetHeader(name, &value))) return {};
  return take_co_string(value);
}

void respond(ICoreWebView2Environment* environment, ICoreWebView2WebResourceRequestedEventArgs* args,
             const char* data, size_t size, int status, const char* reason, const std::string& headers) {
  ComPtr<IStream> stream;
  // The stream copies the bytes, so data need not outlive this call.
  stream.Attach(SHCreateMemStream(reinterpret_cast<const BYTE*>(data), static_cast<UINT>(size)));
  ComPtr<ICoreWebView2WebResourceResponse> response;
  if (FAILED(environment->CreateWebResourceResponse(stream.Get(), status, win::widen(reason).c_str(),
                                                    win::widen(headers).c_str(), &response))) {
    return;  // the request then fails in the page
  }
  args->put_Response(response.Get());
}

void serve(const SchemeState& scheme, ICoreWebView2Environment* environment,
           ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  // Without a request there is nothing to look up, and the event is left with no response set.
  if (FAILED(args->get_Request(&request)) || !request) return;
  LPWSTR raw_uri = nullptr;
  request->get_Uri(&raw_uri);
  const std::string uri = take_co_string(raw_uri);

  // The lines are joined by CRLF with none at the end, so everything appended later starts with
  // its own "\r\n". The 404 and 416 answers carry the content policy too.
  std::string headers = "Content-Security-Policy: " + scheme.content_security_policy +
                        "\r\nX-Content-Type-Options: nosniff\r\nCache-Control: no-cache";
  std::optional<PageAsset> asset = scheme.assets(uri);
  if (!asset) {
    static const char kNotFound[] = "not found";
    // sizeof counts the terminating null, so one is taken off and 9 bytes are sent.
    respond(environment, args, kNotFound, sizeof(kNotFound) - 1, 404, "Not Found",
            headers + "\r\nContent-Type: text/plain; charset=utf-8");
    return;
  }
  const std::string& mime = asset->mime;
  // Only textual types get a charset: "text/html" becomes "text/html; charset=utf-8", while
  // "video/mp4" stays as it is.
  const bool text = mime.rfind("text/", 0) == 0 || mime == "image/svg+xml" || mime == "application/json";
  headers += "\r\nAccept-Ranges: bytes\r\nContent-Type: " + (text ? mime + "; charset=utf-8" : mime);

  const std::uint64_t size = asset->bytes.size();
  const std::string range_header = request_header(request.Get(), L"Range");
  if (!range_header.empty()) {
    // Three outcomes: an error is answered with 416 and the full size, a range with 206, and
    // success without a range falls through to the whole file with 200.
    Result<std::optional<ByteRange>> range = parse_byte_range(range_header, size);
    if (!range) {
      respond(environment, args, "", 0, 416, "Range Not Satisfiable",
              headers + "\r\nContent-Range: bytes */" + std::to_string(size) + "\r\nContent-Length: 0");
      return;
    }
    if (range->has_value()) {
      const ByteRange r = **range;
      // Both ends are inclusive, hence the + 1. For first 0 and last 99 of a 1000-byte file,
      // length is 100 and the header reads "bytes 0-99/1000". The range must lie inside the file,
      // because the pointer below is advanced by first unchecked.
      const std::uint64_t length = r.last - r.first + 1;
      respond(environment, args, asset->bytes.data() + r.first, length, 206, "Partial Content",
              headers + "\r\nContent-Range: bytes " + std::to_string(r.first) + "-" + std::to_string(r.last) + "/" +
                  std::to_string(size) + "\r\nContent-Length: " + std::to_string(length));
      return;
    }
  }
  respond(environment, args, asset->bytes.data(), size, 200, "OK",
          headers + "\r\nContent-Length: " + std::to_string(size));
}

}  // namespace

Status install_asset_handler(ICoreWebView2Environment* environment, ICoreWebView2* view,
                             const WebWindowSettings& settings) {
  // The handler captures this as a plain pointer, so it must never be freed while the view can
  // still raise requests.
  auto* scheme = new SchemeState{settings.assets, settings.content_security_policy};  // process lifetime
  const std::wstring filter = win::widen(settings.asset_origin + "/*");
  // WebView2 raises WebResourceRequested only for addresses that match a filter, so without this
  // the handler below would not be called.
  HRESULT hr = view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  if (FAILED(hr)) return Err{"런처 화면 파일을 연결할 수 없어요"};
  EventRegistrationToken token{};
  // The handler's copy of this pointer keeps the environment alive, as serve needs it to create
  // each response.
  ComPtr<ICoreWebView2Environment> env(environment);
  hr = view->add_WebResourceRequested(
      make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
          IID_ICoreWebView2WebResourceRequestedEventHandler,
          [scheme, env](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            serve(*scheme, env.Get(), args);
            // S_OK is returned even when serve set no response; failures show up only in the
            // page's request.
            return S_OK;
          })
          .Get(),
      &token);
  if (FAILED(hr)) return Err{"런처 화면 파일을 연결할 수 없어요"};
  return ok_status();
}

}  // namespace ombrax::platform::webview2
