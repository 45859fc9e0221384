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

  // Drag areas: a primary press on an element marked data-drag-region moves the window (twice:
  // toggles maximised), unless something clickable sits between the press and the marked element.
  const CLICKABLE_TAGS = new Set(['a', 'button', 'input', 'select', 'textarea', 'label', 'summary']);
  const CLICKABLE_ROLES = new Set(['button', 'link', 'menuitem', 'tab', 'checkbox', 'radio', 'switch', 'option']);
  function clickable(el) {
    if (CLICKABLE_TAGS.has(el.localName) || el.isContentEditable) return true;
    const tab = el.getAttribute('tabindex');
    if (tab !== null && tab.trim() !== '-1') return true;
    const role = el.getAttribute('role');
    return role !== null && CLICKABLE_ROLES.has(role.trim().toLowerCase());
  }
  function isDrag(target) {
    for (let el = target; el && el.nodeType === 1; el = el.parentElement) {
      const marked = el.hasAttribute('data-drag-region');
      if (!marked) {
        if (clickable(el)) return false;
        continue;
      }
      const value = el.getAttribute('data-drag-region');
      if (value === 'false') return false;
      if (value === 'deep') return true;
      return el === target;
    }
    return false;
  }
  window.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || (e.detail !== 1 && e.detail !== 2) || !isDrag(e.target)) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    (e.detail === 2 ? win.toggleMaximize() : win.startDragging()).catch(() => {});
  }, true);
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
  WebKitUserScript* script = webkit_user_script_new(
      kHostScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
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
