/*
 * Runs each HTTP request on a fresh libcurl easy handle. http_stream does the transfer: it applies
 * the client's settings, joins the shared pool when there is one, and hands the status and the
 * body pieces to two caller functions through a StreamState on its own stack. http_send builds on
 * it and gathers the pieces into one response under a size limit. A non-empty text returned by a
 * caller's function stops the transfer and comes back through StreamState as the error.
 */
#include "util/http.h"

#include <cstring>
#include <memory>
#include <mutex>

namespace ombrax {
namespace {

constexpr const char* kBodyTooLarge = "body larger than allowed";

// The static local runs curl_global_init once, even when several threads arrive together. Its
// result is kept, so a failed start is reported again on later calls and not retried.
CURLcode global_init() {
  static CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  return code;
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// One per transfer, reached by both callbacks through their user pointer. A non-empty abort_text
// is what tells a stop asked for by the caller's functions from a transport error.
struct StreamState {
  CURL* curl = nullptr;
  HeadersFn on_headers;
  ChunkFn on_chunk;
  bool headers_seen = false;
  std::string abort_text;
};

// Called before the first body byte and again at the end, so an empty body still reports headers.
bool report_headers(StreamState* s) {
  if (s->headers_seen) return true;
  s->headers_seen = true;
  long status = 0;
  curl_easy_getinfo(s->curl, CURLINFO_RESPONSE_CODE, &status);
  // libcurl answers -1 when the length is unknown, which becomes an empty optional; 0 stays a
  // known, empty body.
  curl_off_t length = -1;
  curl_easy_getinfo(s->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  std::optional<uint64_t> len;
  if (length >= 0) len = static_cast<uint64_t>(length);
  if (s->on_headers) s->abort_text = s->on_headers(status, len);
  return s->abort_text.empty();
}

// Any return other than size * n makes libcurl end the transfer, so abort_text is filled in before
// the error value is returned.
size_t stream_write(char* data, size_t size, size_t n, void* user) {
  auto* s = static_cast<StreamState*>(user);
  if (!report_headers(s)) return CURL_WRITEFUNC_ERROR;
  if (s->on_chunk) {
    s->abort_text = s->on_chunk(data, size * n);
    if (!s->abort_text.empty()) return CURL_WRITEFUNC_ERROR;
  }
  return size * n;
}

// Reports the status as soon as a final response's headers are complete, so a body that then stalls
// or breaks is told apart from a request that never got an answer.
size_t stream_header(char* data, size_t size, size_t n, void* user) {
  auto* s = static_cast<StreamState*>(user);
  const size_t len = size * n;
  // libcurl passes one header line per call with its line end, so the blank line that closes a
  // header block is "\r\n" (2 bytes) or "\n" (1 byte).
  if (len <= 2 && (len == 0 || data[0] == '\r' || data[0] == '\n')) {
    long status = 0;
    curl_easy_getinfo(s->curl, CURLINFO_RESPONSE_CODE, &status);
    // A 100 or a 302 is passed over because another response may follow it. A 302 that is not
    // followed is reported later, by its first body byte or at the end of http_stream. Returning 0
    // for a non-empty line aborts the transfer.
    if (status >= 200 && (status < 300 || status >= 400) && !report_headers(s)) return 0;
  }
  return len;
}

}  // namespace

// Holds one mutex per kind of shared data, indexed by curl_lock_data. The destructor's body runs
// before the members are destroyed, so the mutexes still exist while curl_share_cleanup calls the
// lock functions.
struct ConnectionPool {
  CURLSH* share = nullptr;
  std::mutex locks[CURL_LOCK_DATA_LAST];
  ~ConnectionPool() {
    if (share != nullptr) curl_share_cleanup(share);
  }
};

std::shared_ptr<ConnectionPool> make_connection_pool() {
  if (global_init() != CURLE_OK) return nullptr;
  auto pool = std::make_shared<ConnectionPool>();
  pool->share = curl_share_init();
  if (pool->share == nullptr) return nullptr;
  curl_share_setopt(pool->share, CURLSHOPT_LOCKFUNC,
                    +[](CURL*, curl_lock_data data, curl_lock_access, void* user) {
                      static_cast<ConnectionPool*>(user)->locks[data].lock();
                    });
  curl_share_setopt(pool->share, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data data, void* user) {
    static_cast<ConnectionPool*>(user)->locks[data].unlock();
  });
  // The lock functions get this raw pointer back as `user`. It stays valid because the pool sits
  // on the heap and cleans up the share in its own destructor.
  curl_share_setopt(pool->share, CURLSHOPT_USERDATA, pool.get());
  for (curl_lock_data kept : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_DNS}) {
    curl_share_setopt(pool->share, CURLSHOPT_SHARE, kept);
  }
  return pool;
}

Result<HttpClient> make_http_client(HttpClient settings) {
  CURLcode code = global_init();
  if (code != CURLE_OK) return Err{curl_easy_strerror(code)};
  return settings;
}

// The TLS 1.3 suites offered, AES-128-GCM first as browsers do: game data comes in gigabytes, and
// this suite costs both ends about a third less processor time per byte than AES-256-GCM; both are
// standard and safe. A server that honours the client's order picks it; the others stay offered.
constexpr const char* kTls13Ciphers =
    "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";

void apply_client(CURL* curl, const HttpClient& client) {
  curl_easy_setopt(curl, CURLOPT_USERAGENT, client.user_agent.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, client.follow_redirects ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  // https_only governs the first URL alone. Redirect targets are limited to https below in either
  // case, so http may lead to https but https never leads back to http.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, client.https_only ? "https" : "https,http");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_TLS13_CIPHERS, kTls13Ciphers);
  if (client.connect_timeout_ms > 0) curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, client.connect_timeout_ms);
  if (client.total_timeout_ms > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, client.total_timeout_ms);
  if (client.stall_timeout_s > 0) {
    // libcurl treats a limit of 0 as switched off, so a non-positive setting is raised to 1. With
    // 1 byte and 30 seconds, a transfer that averages under 1 byte a second for 30 seconds fails.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, client.low_speed_bytes_per_s > 0 ? client.low_speed_bytes_per_s : 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, client.stall_timeout_s);
  }
#if defined(_WIN32)
  // Windows keeps its trusted roots in the system store, which the TLS library is given to read.
  curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
  if (!client.extra_ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, client.extra_ca_file.c_str());
#else
  if (!client.extra_ca_file.empty()) {
    // The extra CA file plus the system's certificate folder: both are trusted.
    curl_easy_setopt(curl, CURLOPT_CAINFO, client.extra_ca_file.c_str());
    curl_easy_setopt(curl, CURLOPT_CAPATH, "/etc/ssl/certs");
  }
#endif
}

std::string describe_curl_error(CURLcode code, const char* error_buffer) {
  std::string text = curl_easy_strerror(code);
  if (error_buffer != nullptr && error_buffer[0] != '\0') text += ": " + std::string(error_buffer);
  return text;
}

std::string describe_http_status(long status, const std::string& url) {
  return "HTTP " + std::to_string(status) + " (" + url + ")";
}

// Blocks until the transfer ends; both caller functions run on this thread, inside
// curl_easy_perform. Whatever they capture by reference must last until the return.
Status http_stream(const HttpClient& client, const HttpRequest& request, HeadersFn on_headers, ChunkFn on_chunk) {
  if (CURLcode code = global_init(); code != CURLE_OK) return Err{curl_easy_strerror(code)};
  std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
  if (!curl) return Err{"libcurl을 시작할 수 없어요"};
  char error_buffer[CURL_ERROR_SIZE] = {0};
  apply_client(curl.get(), client);
  if (client.pool && client.pool->share != nullptr) {
    curl_easy_setopt(curl.get(), CURLOPT_SHARE, client.pool->share);
  }
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl.get(), CURLOPT_URL, request.url.c_str());
  std::unique_ptr<curl_slist, ListDeleter> headers;
  // The list is released and its new head taken back at each append, so the unique_ptr does not
  // free nodes that are still in use. libcurl does not copy the list, which must outlive the
  // transfer.
  for (const std::string& h : request.headers) headers.reset(curl_slist_append(headers.release(), h.c_str()));
  // An explicit empty Expect keeps libcurl from waiting on "100-continue" for larger bodies.
  headers.reset(curl_slist_append(headers.release(), "Expect:"));
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
  if (request.method == "GET") {
    curl_easy_setopt(curl.get(), CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body) {
    // libcurl keeps only the pointer, so request.body must stay unchanged during the transfer. The
    // explicit size lets the body contain zero bytes.
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  }
  StreamState state;
  state.curl = curl.get();
  state.on_headers = std::move(on_headers);
  state.on_chunk = std::move(on_chunk);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, stream_write);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &state);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, stream_header);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &state);
  CURLcode code = curl_easy_perform(curl.get());
  // Covers a response that ended without a body and was not reported by stream_header, such as an
  // unfollowed 302. If on_headers already ran, this call does nothing.
  if (code == CURLE_OK && !report_headers(&state)) return Err{state.abort_text};
  // Checked before the curl code, since a stop by the caller shows up there as a mere write error.
  if (!state.abort_text.empty()) return Err{state.abort_text};
  if (code != CURLE_OK) return Err{describe_curl_error(code, error_buffer)};
  return ok_status();
}

Result<HttpResponse> http_send(const HttpClient& client, const HttpRequest& request,
                               const std::function<bool(long status)>& wants_body) {
  HttpResponse response;
  bool got_status = false;
  bool skipped_body = false;
  Status st = http_stream(
      client, request,
      [&](long status, std::optional<uint64_t> length) {
        got_status = true;
        response.status = status;
        response.content_length = length;
        if (wants_body && !wants_body(status)) {
          // Stop here: the reply is judged by its status alone.
          skipped_body = true;
          return std::string("body not wanted");
        }
        if (request.max_body_bytes > 0 && length && *length > request.max_body_bytes) {
          // Announced too long: refused before a byte of it is read.
          response.too_large = true;
          return std::string(kBodyTooLarge);
        }
        return std::string();
      },
      [&](const char* data, size_t size) {
        // With a limit of 10 and 8 bytes held, a piece of 2 is accepted and a piece of 3 is
        // refused whole. This also bounds replies that announce no length.
        if (request.max_body_bytes > 0 && response.body.size() + size > request.max_body_bytes) {
          response.too_large = true;
          return std::string(kBodyTooLarge);
        }
        response.body.append(data, size);
        return std::string();
      });
  if (!st) {
    // Once a status has arrived, a failure goes into body_error and the call still succeeds,
    // leaving the part of the body read so far in place unless it was too long.
    if (!got_status) return Err{st.error()};
    if (!skipped_body) response.body_error = st.error();
  }
  if (response.too_large) response.body.clear();
  return response;
}

}  // namespace ombrax
