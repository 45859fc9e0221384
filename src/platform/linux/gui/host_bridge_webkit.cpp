// The host bridge on WebKitGTK: a document-start script defines `window.ombraxHost`; calls travel as
// script messages with a reply, events come back as a script evaluated in the page.
#include <atomic>
#include <memory>
#include <string>

#include "platform/event_loop.h"
#include "platform/linux/gui/webkit_window.h"

namespace ombrax::platform::webkit {
namespace {

constexpr const char* kChannel = "ombrax";
constexpr const char* kEmitFunction = "__ombraxEmit";

// Every answer is one JSON text {"ok":true,"value":V} or {"ok":false,"error":"text"}; the script
// turns it into a resolved value or a rejection with the bare error string.
constexpr const char* kHostScript = R"JS((function () {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  if (window.ombraxHost || !handlers || !handlers.ombrax) return;
  const channel = handlers.ombrax;
  const post = channel.postMessage.bind(channel);

  function send(message) {
    let sent;
    try {
      sent = post(message);
    } catch (e) {
      return Promise.reject(String(e && e.message !== undefined ? e.message : e));
    }
    return sent.then(
      (text) => {
        const answer = JSON.parse(text);
        if (answer.ok) return answer.value === undefined ? null : answer.value;
        throw answer.error;
      },
      (e) => { throw String(e && e.message !== undefined ? e.message : e); });
  }

  const listeners = new Map();
  Object.defineProperty(window, '__ombraxEmit', {
    value: function (name, json) {
      const list = listeners.get(name);
      if (!list) return;
      const payload = JSON.parse(json);
      for (const handler of list.slice()) {
        try { handler({ payload }); } catch (e) { console.error(e); }
      }
    },
  });

  const win = Object.freeze({
    minimize: () => send({ kind: 'window', op: 'minimize' }),
    toggleMaximize: () => send({ kind: 'window', op: 'toggleMaximize' }),
    hide: () => send({ kind: 'window', op: 'hide' }),
    startDragging: () => send({ kind: 'window', op: 'startDragging' }),
    painted: () => send({ kind: 'window', op: 'painted' }),
  });

  Object.defineProperty(window, 'ombraxHost', {
    enumerable: true,
    value: Object.freeze({
      invoke: (name, args) => send({ kind: 'invoke', name: String(name), args: args === undefined ? {} : args }),
      listen: (name, handler) => {
        const key = String(name);
        if (!listeners.has(key)) listeners.set(key, []);
        listeners.get(key).push(handler);
        return Promise.resolve();
      },
      window: win,
    }),
  });

  // WebKitGTK hands media URLs straight to GStreamer, which has no source for custom schemes. Media
  // of the page's own origin is therefore fetched here (through the page's own scheme handler) and
  // played from a blob URL of the same bytes.
  const own = __OMBRAX_OWN_PREFIX__;
  const mediaProto = HTMLMediaElement.prototype;
  const srcProperty = Object.getOwnPropertyDescriptor(mediaProto, 'src');
  const pending = new WeakMap();
  const blobs = new Map();
  function blobUrl(url) {
    if (!blobs.has(url)) {
      blobs.set(url, fetch(url).then((r) => {
        if (!r.ok) throw new Error(String(r.status));
        return r.blob();
      }).then((b) => URL.createObjectURL(b)));
    }
    return blobs.get(url);
  }
  Object.defineProperty(mediaProto, 'src', {
    configurable: true,
    enumerable: srcProperty.enumerable,
    get() { return srcProperty.get.call(this); },
    set(value) {
      let url;
      try { url = new URL(String(value), document.baseURI).href; } catch (e) { url = ''; }
      if (!url.startsWith(own)) {
        pending.delete(this);
        srcProperty.set.call(this, value);
        return;
      }
      const token = {};
      const apply = (src) => {
        if (pending.get(this) !== token) return;
        pending.delete(this);
        srcProperty.set.call(this, src);
      };
      // On failure the element gets the original URL and reports the error itself.
      token.ready = blobUrl(url).then(apply, () => apply(url));
      pending.set(this, token);
    },
  });
  // play() right after setting such a source waits for it, instead of being aborted by the switch.
  const play = mediaProto.play;
  mediaProto.play = function () {
    const token = pending.get(this);
    if (!token) return play.call(this);
    return token.ready.then(() => play.call(this));
  };
  const removeAttribute = Element.prototype.removeAttribute;
  Element.prototype.removeAttribute = function (name) {
    if (this instanceof HTMLMediaElement && String(name).toLowerCase() === 'src') pending.delete(this);
    return removeAttribute.call(this, name);
  };
})();)JS";

std::string envelope(const Result<Json>& result) {
  Json out = Json::object();
  try {
    if (result.ok()) {
      out["ok"] = true;
      out["value"] = result.value();
    } else {
      out["ok"] = false;
      out["error"] = result.error();
    }
    return out.dump(-1, ' ', true);
  } catch (const std::exception& e) {
    // A value that cannot be written as JSON (invalid UTF-8 in a string) still answers the call.
    Json failed = {{"ok", false}, {"error", std::string("응답을 보낼 수 없어요: ") + e.what()}};
    return failed.dump(-1, ' ', true, Json::error_handler_t::replace);
  }
}

// One outstanding reply. It is answered once, on the main thread; a reply dropped without an
// answer is answered with an error so the page's promise never hangs.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(static_cast<JSCContext*>(g_object_ref(context))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() { send(envelope(Err{"응답 없이 끝난 명령이에요"})); }

  void send(std::string text) {
    if (sent_.exchange(true)) return;
    WebKitScriptMessageReply* reply = reply_;
    JSCContext* context = context_;
    post_to_event_loop([reply, context, text = std::move(text)] {
      JSCValue* value = jsc_value_new_string(context, text.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::atomic<bool> sent_{false};
};

struct BridgeState {
  WebKitWebView* view;
  std::string own_prefix;  // asset origin + "/"
  PageCallHandler on_call;
};

bool from_own_page(const BridgeState& state) {
  const char* uri = webkit_web_view_get_uri(state.view);
  return uri != nullptr && std::string(uri).rfind(state.own_prefix, 0) == 0;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  const auto* state = static_cast<const BridgeState*>(data);
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  // Only the launcher's own page may reach native code; anything else is refused before it runs.
  if (!from_own_page(*state)) {
    pending->send(envelope(Err{"이 페이지에서는 런처 명령을 쓸 수 없어요"}));
    return TRUE;
  }
  char* text = jsc_value_to_json(value, 0);
  Result<Json> parsed = parse_json(text != nullptr ? text : "");
  g_free(text);
  const Json message = parsed ? *parsed : Json();
  if (!message.is_object() || !message.contains("kind") || !message.at("kind").is_string()) {
    pending->send(envelope(Err{"잘못된 호출이에요"}));
    return TRUE;
  }
  const std::string kind = message.at("kind").get<std::string>();
  if (kind == "invoke" && message.contains("name") && message.at("name").is_string()) {
    Json args = message.contains("args") ? message.at("args") : Json(nullptr);
    state->on_call(message.at("name").get<std::string>(), args,
                   [pending](const Result<Json>& result) { pending->send(envelope(result)); });
  } else if (kind == "window" && message.contains("op") && message.at("op").is_string()) {
    Status done = window_operation(message.at("op").get<std::string>());
    pending->send(envelope(done ? Result<Json>(Json(nullptr)) : Result<Json>(Err{done.error()})));
  } else {
    pending->send(envelope(Err{"잘못된 호출이에요"}));
  }
  return TRUE;
}

}  // namespace

void install_host_bridge(WebKitUserContentManager* manager, WebKitWebView* view,
                         const WebWindowSettings& settings) {
  auto* state = new BridgeState{view, settings.asset_origin + "/", settings.on_call};  // process lifetime
  std::string source = kHostScript;
  const std::string marker = "__OMBRAX_OWN_PREFIX__";
  source.replace(source.find(marker), marker.size(), Json(state->own_prefix).dump());
  WebKitUserScript* script = webkit_user_script_new(
      source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  g_signal_connect(manager, (std::string("script-message-with-reply-received::") + kChannel).c_str(),
                   G_CALLBACK(on_message), state);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kChannel, nullptr);
}

void deliver_event(WebKitWebView* view, const std::string& name, const Json& payload) {
  std::string script;
  try {
    // Name and payload travel as JSON string literals: nothing from the payload is ever read as code,
    // and JSON.parse in the page rebuilds the value exactly (an object literal would not, for
    // "__proto__" keys).
    const std::string payload_text = payload.dump(-1, ' ', true);
    script = std::string("window.") + kEmitFunction + " && window." + kEmitFunction + "(" +
             Json(name).dump(-1, ' ', true) + ", " + Json(payload_text).dump(-1, ' ', true) + ");";
  } catch (const std::exception&) {
    return;  // not serialisable: dropped
  }
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

}  // namespace ombrax::platform::webkit
