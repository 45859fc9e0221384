// The host bridge on WebView2: a script added at document creation defines `window.ombraxHost`;
// calls travel as web messages {id, kind, ...} and each is answered once with a web message
// {reply: id, ok, value | error}; events come back as web messages {event, payload}.
#include <atomic>
#include <memory>
#include <string>

#include "platform/event_loop.h"
#include "platform/windows/gui/webview2_window.h"
#include "platform/windows/wide.h"

namespace ombrax::platform::webview2 {
namespace {

constexpr const char* kHostScript = R"JS((function () {
  'use strict';
  const channel = window.chrome && window.chrome.webview;
  if (window.ombraxHost || !channel) return;
  let nextId = 1;
  const waiting = new Map();
  const listeners = new Map();

  channel.addEventListener('message', (e) => {
    const m = e.data;
    if (!m || typeof m !== 'object') return;
    if (typeof m.reply === 'number') {
      const call = waiting.get(m.reply);
      if (!call) return;
      waiting.delete(m.reply);
      if (m.ok) call.resolve(m.value === undefined ? null : m.value);
      else call.reject(m.error);
    } else if (typeof m.event === 'string') {
      const list = listeners.get(m.event);
      if (!list) return;
      for (const handler of list.slice()) {
        try { handler({ payload: m.payload }); } catch (err) { console.error(err); }
      }
    }
  });

  function send(message) {
    return new Promise((resolve, reject) => {
      const id = nextId++;
      waiting.set(id, { resolve, reject });
      try {
        channel.postMessage(Object.assign({ id }, message));
      } catch (e) {
        waiting.delete(id);
        reject(String(e && e.message !== undefined ? e.message : e));
      }
    });
  }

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
})();)JS";

std::wstring answer_text(const Json& id, const Result<Json>& result) {
  Json out = Json::object();
  out["reply"] = id;
  try {
    if (result.ok()) {
      out["ok"] = true;
      out["value"] = result.value();
    } else {
      out["ok"] = false;
      out["error"] = result.error();
    }
    return win::widen(out.dump(-1, ' ', true));
  } catch (const std::exception& e) {
    // A value that cannot be written as JSON (invalid UTF-8 in a string) still answers the call.
    Json failed = {{"reply", id}, {"ok", false}, {"error", std::string("응답을 보낼 수 없어요: ") + e.what()}};
    return win::widen(failed.dump(-1, ' ', true, Json::error_handler_t::replace));
  }
}

// One outstanding call. It is answered once, on the main thread; a call dropped without an answer
// is answered with an error, so the page's promise never hangs.
class PendingReply {
 public:
  PendingReply(ICoreWebView2* view, Json id) : view_(view), id_(std::move(id)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() { send(Err{"응답 없이 끝난 명령이에요"}); }

  void send(const Result<Json>& result) {
    if (sent_.exchange(true)) return;
    post_to_event_loop([view = view_, text = answer_text(id_, result)] { view->PostWebMessageAsJson(text.c_str()); });
  }

 private:
  // The window's view lives as long as the process; no reference is taken here, since this object
  // may end on any thread and the view's may be counted only on its own.
  ICoreWebView2* view_;
  Json id_;
  std::atomic<bool> sent_{false};
};

struct BridgeState {
  std::string own_prefix;  // asset origin + "/"
  PageCallHandler on_call;
};

void on_message(const BridgeState& bridge, ICoreWebView2* view, ICoreWebView2WebMessageReceivedEventArgs* args) {
  LPWSTR raw = nullptr;
  args->get_WebMessageAsJson(&raw);
  Result<Json> parsed = parse_json(take_co_string(raw));
  const Json message = parsed ? *parsed : Json();
  // Without a number to answer to, the message is not a call of the bridge's script.
  if (!message.is_object() || !message.contains("id") || !message.at("id").is_number()) return;
  auto pending = std::make_shared<PendingReply>(view, message.at("id"));

  // Only the launcher's own page may reach native code; anything else is refused before it runs.
  LPWSTR source_raw = nullptr;
  args->get_Source(&source_raw);
  const std::string source = take_co_string(source_raw);
  if (source.rfind(bridge.own_prefix, 0) != 0) {
    pending->send(Err{"이 페이지에서는 런처 명령을 쓸 수 없어요"});
    return;
  }
  const std::string kind = message.contains("kind") && message.at("kind").is_string()
                               ? message.at("kind").get<std::string>()
                               : std::string();
  if (kind == "invoke" && message.contains("name") && message.at("name").is_string()) {
    Json call_args = message.contains("args") ? message.at("args") : Json(nullptr);
    bridge.on_call(message.at("name").get<std::string>(), call_args,
                   [pending](const Result<Json>& result) { pending->send(result); });
  } else if (kind == "window" && message.contains("op") && message.at("op").is_string()) {
    Status done = window_operation(message.at("op").get<std::string>());
    pending->send(done ? Result<Json>(Json(nullptr)) : Result<Json>(Err{done.error()}));
  } else {
    pending->send(Err{"잘못된 호출이에요"});
  }
}

}  // namespace

Status install_host_bridge(ICoreWebView2* view, const WebWindowSettings& settings) {
  auto* bridge = new BridgeState{settings.asset_origin + "/", settings.on_call};  // process lifetime
  HRESULT hr = view->AddScriptToExecuteOnDocumentCreated(win::widen(kHostScript).c_str(), nullptr);
  if (FAILED(hr)) return Err{"런처 연결 스크립트를 넣을 수 없어요"};
  EventRegistrationToken token{};
  hr = view->add_WebMessageReceived(
      make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
          IID_ICoreWebView2WebMessageReceivedEventHandler,
          [bridge](ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) {
            on_message(*bridge, sender, args);
            return S_OK;
          })
          .Get(),
      &token);
  if (FAILED(hr)) return Err{"런처 연결을 만들 수 없어요"};
  return ok_status();
}

void deliver_event(ICoreWebView2* view, const std::string& name, const Json& payload) {
  std::wstring text;
  try {
    text = win::widen(Json{{"event", name}, {"payload", payload}}.dump(-1, ' ', true));
  } catch (const std::exception&) {
    return;  // not serialisable: dropped
  }
  view->PostWebMessageAsJson(text.c_str());
}

}  // namespace ombrax::platform::webview2
