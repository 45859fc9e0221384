// A thin layer over libcurl: client settings, one-shot requests and streamed downloads.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "util/result.h"

namespace ombrax {

// Connections, TLS sessions and name lookups kept between the requests of the clients that hold it,
// so that a run of requests to one server pays for one connection. Used by one thread at a time.
struct ConnectionPool;
std::shared_ptr<ConnectionPool> make_connection_pool();

struct HttpClient {
  std::string user_agent;
  long connect_timeout_ms = 0;  // 0: libcurl's default
  long total_timeout_ms = 0;    // 0: no limit on the whole request
  // A transfer that receives on average fewer than `low_speed_bytes_per_s` bytes a second (by
  // default: nothing at all) for this long fails (0: no bound).
  long stall_timeout_s = 0;
  long low_speed_bytes_per_s = 1;
  std::string extra_ca_file;  // trusted in addition to the system's roots
  // Redirects are followed (https targets only) unless turned off; then a 3xx is the answer itself.
  bool follow_redirects = true;
  // Refuses plain http even for the first request.
  bool https_only = false;
  // When set, http_send and http_stream reuse its connections (nothing else does).
  std::shared_ptr<ConnectionPool> pool;
};

// Creates a client with the given settings; fails with libcurl's own text when it cannot initialise.
Result<HttpClient> make_http_client(HttpClient settings);

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::optional<std::string> body;
  // http_send reads at most this many body bytes (0: no limit); a longer body, announced or sent,
  // ends the transfer and sets HttpResponse::too_large.
  uint64_t max_body_bytes = 0;
};

struct HttpResponse {
  long status = 0;
  std::string body;
  std::optional<uint64_t> content_length;
  // Set when the status arrived but reading the body then failed (the client's description).
  std::string body_error;
  // The body was longer than the request's max_body_bytes; body_error is set too and body is empty.
  bool too_large = false;
};

// Applies a client's settings to an easy handle (used by the multi-transfer downloader too).
void apply_client(CURL* curl, const HttpClient& client);

// Describes a failed transfer: the error buffer's detail when there is one, else libcurl's text.
std::string describe_curl_error(CURLcode code, const char* error_buffer);

// The client's description of an error status, e.g. for offline reasons and job messages.
std::string describe_http_status(long status, const std::string& url);

// Sends a request and reads the whole body. Fails (with the client's text) only when no status
// arrived; a failure while reading the body is reported in HttpResponse::body_error.
// When `wants_body` is given and answers false for the status, the body is not read: the response
// carries the status alone and no body error.
Result<HttpResponse> http_send(const HttpClient& client, const HttpRequest& request,
                               const std::function<bool(long status)>& wants_body = {});

// Streams a response. `on_headers(status, content_length)` runs once before the first chunk;
// `on_chunk(data, size)` per chunk. Either returning a non-empty string aborts the transfer with that
// text as the error. Fails with the client's description on transport errors.
using HeadersFn = std::function<std::string(long status, std::optional<uint64_t> length)>;
using ChunkFn = std::function<std::string(const char* data, size_t size)>;
Status http_stream(const HttpClient& client, const HttpRequest& request, HeadersFn on_headers, ChunkFn on_chunk);

}  // namespace ombrax
