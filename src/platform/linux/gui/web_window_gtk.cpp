#include <gtk/gtk.h>

#include <deque>
#include <string>
#include <utility>

#include "platform/linux/gui/webkit_window.h"
#include "shell/config_build.h"

namespace ombrax::platform {
namespace {

struct PressInfo {
  bool down = false;
  double x_root = 0;
  double y_root = 0;
  guint32 time = 0;
};

struct WindowState {
  WebWindowSettings settings;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  PressInfo press;
  // Events posted while the page is still loading wait here: the page subscribes as its script
  // runs, and an event delivered before that would be lost (a start link on a slow start, say).
  bool page_loaded = false;
  std::deque<std::pair<std::string, Json>> early_events;
  std::string dump_path;
  bool dump_started = false;
  // The page first draws in a window of its own off the screen; the view moves into the real window
  // once the page says its first screen is drawn, so the window never shows an empty frame.
  GtkWidget* offscreen = nullptr;
  // Meanwhile the real window may show the first screen kept by the previous start.
  GtkWidget* first_screen = nullptr;
  bool load_started = false;
  bool wants_shown = true;  // what the launcher last asked for: shown, or hidden to the tray
  std::deque<gint64> page_process_ends;  // monotonic times of the last web process ends
  // Shown instead of the view once the page's process is no longer started again by itself; the
  // view, out of any window meanwhile, is held by a reference of its own.
  GtkWidget* page_failed = nullptr;
};

WindowState* state = nullptr;  // main thread only; created once, never freed

bool is_own_uri(const char* uri) {
  return uri != nullptr && std::string(uri).rfind(state->settings.asset_origin + "/", 0) == 0;
}

bool is_web_uri(const char* uri) {
  if (uri == nullptr) return false;
  const std::string u(uri);
  return u.rfind("https://", 0) == 0 || u.rfind("http://", 0) == 0;
}

void open_in_browser(const char* uri) {
  g_app_info_launch_default_for_uri(uri, nullptr, nullptr);  // failures ignored
}

// Navigation stays on the page's own origin. Web links (plain or with a target) go to the user's
// browser; anything else is refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // responses: default handling
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_uri(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  if (is_web_uri(uri)) open_in_browser(uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Keeps only the editing items (and the inspector in development builds): no reload, back, "open
// link in new window" or media controls that would lead away from the launcher's page.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult*, gpointer) {
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* it = items; it != nullptr; it = it->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(it->data);
    switch (webkit_context_menu_item_get_stock_action(item)) {
      case WEBKIT_CONTEXT_MENU_ACTION_COPY:
      case WEBKIT_CONTEXT_MENU_ACTION_CUT:
      case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
      case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
      case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
        break;
      case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
        if (state->settings.developer_tools) break;
        [[fallthrough]];
      default:
        webkit_context_menu_remove(menu, item);
    }
  }
  g_list_free(items);
  // Separators left at the ends or doubled are harmless; an empty menu is not shown at all.
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

// The page asks to start a move only after its own mouse-down handler ran in the web process, so
// the press it refers to is remembered here, before the view handles it.
gboolean on_button(GtkWidget*, GdkEventButton* event, gpointer) {
  if (event->button != 1) return FALSE;
  if (event->type == GDK_BUTTON_PRESS || event->type == GDK_2BUTTON_PRESS) {
    state->press = {true, event->x_root, event->y_root, event->time};
  } else if (event->type == GDK_BUTTON_RELEASE) {
    state->press.down = false;
  }
  return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer) {
  if (state->settings.on_close_request) state->settings.on_close_request();
  return TRUE;  // the window is never destroyed
}

GdkPixbuf* pixbuf_from_png(const std::string& png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return nullptr;
  GdkPixbuf* pixbuf = nullptr;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf != nullptr) g_object_ref(pixbuf);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return pixbuf;
}

void apply_background(GtkWidget* window, WebKitWebView* view, const std::string& colour) {
  GdkRGBA rgba;
  if (!gdk_rgba_parse(&rgba, colour.c_str())) return;
  rgba.alpha = 1.0;
  webkit_web_view_set_background_color(view, &rgba);
  GtkCssProvider* css = gtk_css_provider_new();
  const std::string rule = "window { background-color: " + colour + "; }";
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

#if OMBRAX_DEV_OVERRIDES
// Texts that change faster than the dump interval (the play button, notices) are also kept as a
// history, recorded by observers the first run installs. Boxes are viewport coordinates in CSS
// pixels, for tests that click with real pointer input.
constexpr const char* kStateScript = R"JS((() => {
  const q = (s) => document.querySelector(s);
  const v = q('#art-video');
  if (!window.__ombraxDumpHistory) {
    const history = { play: [], toast: [] };
    const watch = (selector, list) => {
      const el = q(selector);
      if (!el) return;
      list.push(el.textContent);
      new MutationObserver((records) => {
        for (const r of records) {
          if (r.type === 'characterData') list.push(r.target.data);
          else for (const n of r.addedNodes) list.push(n.textContent);
        }
        if (list.length > 400) list.splice(0, list.length - 400);
      }).observe(el, { childList: true, characterData: true, subtree: true });
    };
    watch('#play', history.play);
    watch('#toast-msg', history.toast);
    window.__ombraxDumpHistory = history;
  }
  const box = (s) => {
    const e = q(s);
    if (!e) return null;
    const r = e.getBoundingClientRect();
    return { x: r.left, y: r.top, w: r.width, h: r.height };
  };
  const text = (s) => (q(s) ? q(s).textContent : null);
  return JSON.stringify({
    url: location.href,
    title: document.title,
    ready_state: document.readyState,
    host_bridge: typeof window.ombraxHost,
    lver: q('#lver') ? q('#lver').textContent : null,
    acct_btn: !!q('#acct-btn'),
    play: q('#play') ? q('#play').textContent : null,
    video: v ? { src: v.currentSrc, ready_state: v.readyState, paused: v.paused,
                 error: v.error ? v.error.code : null, time: v.currentTime } : null,
    body_text: document.body ? document.body.innerText.slice(0, 4000) : '',
    acct: text('#acct-btn'),
    state_line: text('#state'),
    toast: text('#toast-msg'),
    dialog: q('#dlg') && !q('#dlg').hidden ? text('#dlg-text') : null,
    running: typeof running === 'boolean' ? running : null,
    hidden: document.hidden,
    progress_shown: q('#prog') ? !q('#prog').hidden : false,
    progress_label: text('#prog-label'),
    menu_shown: q('#menu') ? !q('#menu').hidden : false,
    history: window.__ombraxDumpHistory,
    viewport: { w: innerWidth, h: innerHeight, dpr: devicePixelRatio },
    has_focus: document.hasFocus(),
    font: document.body ? getComputedStyle(document.body).fontFamily : null,
    boxes: { play: box('#play'), acct: box('#acct-btn'), more: box('#more'),
             repair: box('#menu [data-act=repair]'), uninstall: box('#menu [data-act=uninstall]'),
             stop: box('#stop'), dlg_yes: box('#dlg-yes') },
  });
})())JS";

void on_state_script(GObject* source, GAsyncResult* result, gpointer) {
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
  if (value == nullptr) return;
  char* text = jsc_value_to_string(value);
  if (text != nullptr) g_file_set_contents(state->dump_path.c_str(), text, -1, nullptr);  // atomic
  g_free(text);
  g_object_unref(value);
}

gboolean dump_state(gpointer) {
  webkit_web_view_evaluate_javascript(state->view, kStateScript, -1, nullptr, nullptr, nullptr,
                                      on_state_script, nullptr);
  return G_SOURCE_CONTINUE;
}

void start_dump_on_load() {
  if (state->dump_path.empty() || state->dump_started) return;
  state->dump_started = true;
  g_timeout_add(500, dump_state, nullptr);
}
#endif

constexpr size_t kMaxEarlyEvents = 256;
// A page that never says it has drawn (a script that failed) is shown after this anyway.
constexpr guint kFirstScreenWaitMs = 4000;
// The page starts loading at the latest this long after a kept first screen was put on the window.
constexpr guint kFirstScreenLoadWaitMs = 100;

std::string pending_activation_token;  // main thread

void present_window() {
  if (!pending_activation_token.empty()) {
    gtk_window_set_startup_id(state->window, pending_activation_token.c_str());
    pending_activation_token.clear();
  }
  gtk_widget_show(GTK_WIDGET(state->window));
  gtk_window_deiconify(state->window);
  gtk_window_present(state->window);
}

int window_scale() { return gtk_widget_get_scale_factor(GTK_WIDGET(state->window)); }

void on_first_screen_snapshot(GObject* view, GAsyncResult* result, gpointer) {
  cairo_surface_t* picture = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  if (picture == nullptr) return;
  const WebWindowSettings& s = state->settings;
  const int scale = window_scale();
  // Only a picture of the page at the window's first size can stand in for it at the next start.
  if (cairo_image_surface_get_width(picture) == s.width * scale &&
      cairo_image_surface_get_height(picture) == s.height * scale) {
    webkit::save_first_screen(s.first_screen_file, s.first_screen_key, picture, scale);
  }
  cairo_surface_destroy(picture);
}

// Runs `then` once, from the main loop, after `widget` has first drawn (its frame is then on its
// way to the screen).
void after_first_draw(GtkWidget* widget, GSourceFunc then) {
  auto on_draw = +[](GtkWidget* drawn, cairo_t*, gpointer fn) -> gboolean {
    g_signal_handlers_disconnect_matched(drawn, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, fn);
    g_idle_add(reinterpret_cast<GSourceFunc>(fn), nullptr);
    return FALSE;
  };
  g_signal_connect_data(widget, "draw", G_CALLBACK(on_draw), reinterpret_cast<gpointer>(then), nullptr,
                        G_CONNECT_AFTER);
}

// The first screen is kept once the view has drawn in the window. The web process paints the
// snapshot; asked for it before the move, it painted that first and the window's first frame
// waited, some 0.2 s of every start.
gboolean keep_first_screen(gpointer) {
  webkit_web_view_get_snapshot(state->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                               on_first_screen_snapshot, nullptr);
  return G_SOURCE_REMOVE;
}

// Moves the view from its window off the screen into the real one, which is shown unless the
// launcher was hidden to the tray meanwhile. `drawn`: the page said its first screen is there.
void attach_view(bool drawn) {
  if (state->offscreen == nullptr) return;
  GtkWidget* view = GTK_WIDGET(state->view);
  // (Hidden to the tray meanwhile, the window shows whatever the page has come to when it is shown
  // again: nothing to keep for the next start.)
  if (drawn && state->wants_shown && !state->settings.first_screen_file.empty()) {
    after_first_draw(view, keep_first_screen);
  }
  if (state->first_screen != nullptr) {
    gtk_widget_destroy(state->first_screen);
    state->first_screen = nullptr;
  }
  g_object_ref(view);
  gtk_container_remove(GTK_CONTAINER(state->offscreen), view);
  gtk_widget_set_size_request(view, -1, -1);
  gtk_container_add(GTK_CONTAINER(state->window), view);
  g_object_unref(view);
  gtk_widget_destroy(state->offscreen);
  state->offscreen = nullptr;
  gtk_widget_show(view);
  if (state->wants_shown) {
    // Already on the screen with the kept first screen, it is not raised again: the focus the
    // player may have given another window meanwhile stays there.
    if (!gtk_widget_get_visible(GTK_WIDGET(state->window))) present_window();
    gtk_widget_grab_focus(view);
  }
}

gboolean start_loading(gpointer) {
  if (!state->load_started) {
    state->load_started = true;
    webkit_web_view_load_uri(state->view, state->settings.start_page.c_str());
  }
  return G_SOURCE_REMOVE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_STARTED) state->page_loaded = false;
  // The view is first drawn once the page has committed. Drawn earlier, while the web process is
  // still starting, the draw waits up to half a second for the web process, which itself waits for
  // this thread: every other start lost those 0.5 s.
  if (event == WEBKIT_LOAD_COMMITTED && state->offscreen != nullptr) gtk_widget_show(state->offscreen);
  if (event != WEBKIT_LOAD_FINISHED) return;
  state->page_loaded = true;
  std::deque<std::pair<std::string, Json>> waiting;
  waiting.swap(state->early_events);
  if (is_own_uri(webkit_web_view_get_uri(view))) {
    for (const auto& [name, payload] : waiting) webkit::deliver_event(view, name, payload);
  }
#if OMBRAX_DEV_OVERRIDES
  start_dump_on_load();
#endif
}

// The page's process may end on its own: a crash, or killed by the system for its memory. The view
// then stays blank, so the page is loaded again in a new process. Events posted meanwhile wait for
// the new page as at the first load. A page that keeps ending (more than kMaxPageRestarts times in
// kPageRestartWindowUs) is not restarted in a loop: the window says so instead of staying blank, and
// its button loads the page once more.
constexpr size_t kMaxPageRestarts = 3;
constexpr gint64 kPageRestartWindowUs = 60 * G_USEC_PER_SEC;

void reload_page() {
  state->page_loaded = false;
  webkit_web_view_load_uri(state->view, state->settings.start_page.c_str());
}

void on_page_failed_retry(GtkButton*, gpointer) {
  if (state->page_failed == nullptr) return;
  gtk_widget_destroy(state->page_failed);
  state->page_failed = nullptr;
  state->page_process_ends.clear();
  GtkWidget* view = GTK_WIDGET(state->view);
  gtk_container_add(GTK_CONTAINER(state->window), view);
  g_object_unref(view);  // the window holds it again
  gtk_widget_show(view);
  gtk_widget_grab_focus(view);
  reload_page();
}

GtkWidget* page_failed_label(const std::string& markup) {
  GtkWidget* label = gtk_label_new(nullptr);
  gtk_label_set_markup(GTK_LABEL(label), markup.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  // Light text on the window's dark background.
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "label { color: #e6e6e6; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(label), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  return label;
}

std::string escaped_markup(const char* format, const std::string& text) {
  char* markup = g_markup_printf_escaped(format, text.c_str());
  std::string result(markup);
  g_free(markup);
  return result;
}

// Takes the view out of the window (or out of its window off the screen, on a start whose page
// never drew) and shows the message with its button in its place.
void show_page_failed() {
  if (state->page_failed != nullptr) return;
  GtkWidget* view = GTK_WIDGET(state->view);
  g_object_ref(view);
  if (GtkWidget* parent = gtk_widget_get_parent(view)) gtk_container_remove(GTK_CONTAINER(parent), view);
  gtk_widget_set_size_request(view, -1, -1);
  if (state->offscreen != nullptr) {
    gtk_widget_destroy(state->offscreen);
    state->offscreen = nullptr;
  }
  if (state->first_screen != nullptr) {
    gtk_widget_destroy(state->first_screen);
    state->first_screen = nullptr;
  }
  const auto& texts = state->settings.page_failed;
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 14);
  gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
  gtk_box_pack_start(GTK_BOX(box), page_failed_label(escaped_markup("<span size='x-large' weight='bold'>%s</span>",
                                                                    texts.title)),
                     FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), page_failed_label(escaped_markup("%s", texts.detail)), FALSE, FALSE, 0);
  GtkWidget* retry = gtk_button_new_with_label(texts.retry.c_str());
  gtk_widget_set_halign(retry, GTK_ALIGN_CENTER);
  g_signal_connect(retry, "clicked", G_CALLBACK(on_page_failed_retry), nullptr);
  gtk_box_pack_start(GTK_BOX(box), retry, FALSE, FALSE, 8);
  state->page_failed = box;
  gtk_container_add(GTK_CONTAINER(state->window), box);
  gtk_widget_show_all(box);
  gtk_widget_grab_focus(retry);
  if (state->wants_shown && !gtk_widget_get_visible(GTK_WIDGET(state->window))) present_window();
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit" : "crashed";
  const gint64 now = g_get_monotonic_time();
  auto& ends = state->page_process_ends;
  while (!ends.empty() && now - ends.front() > kPageRestartWindowUs) ends.pop_front();
  // Events posted from now on wait for the next page, as at the first load.
  state->page_loaded = false;
  if (ends.size() >= kMaxPageRestarts) {
    g_printerr("ombrax-launcher: the page's web process ended (%s) again; not restarted\n", why);
    show_page_failed();
    return;
  }
  ends.push_back(now);
  g_printerr("ombrax-launcher: the page's web process ended (%s); loading the page again\n", why);
  reload_page();
}

}  // namespace

Status create_web_window(WebWindowSettings settings) {
  if (state != nullptr) return Err{"창이 이미 있어요"};
  state = new WindowState();
  state->settings = std::move(settings);
  const WebWindowSettings& s = state->settings;

  WebKitWebContext* context = webkit_web_context_get_default();
  // One local page that never navigates: no page cache and only small resource caches.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit::install_asset_scheme(context, s);

  WebKitSettings* web_settings = webkit_settings_new();
  webkit_settings_set_media_playback_requires_user_gesture(web_settings, FALSE);
  webkit_settings_set_enable_developer_extras(web_settings, s.developer_tools);
  webkit_settings_set_enable_write_console_messages_to_stdout(web_settings, s.developer_tools);
  webkit_settings_set_javascript_can_open_windows_automatically(web_settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(web_settings, FALSE);
  const bool software = webkit::software_rendering();
  if (software) {
    webkit_settings_set_hardware_acceleration_policy(web_settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  auto add_style = [content](const std::string& css) {
    if (css.empty()) return;
    WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(
        css.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(content, sheet);
    webkit_user_style_sheet_unref(sheet);
  };
  add_style(s.page_style);
  if (software) add_style(s.software_rendering_style);
  GtkWidget* view_widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                   "settings", web_settings, "user-content-manager",
                                                   content, nullptr));
  g_object_unref(web_settings);
  if (view_widget == nullptr) {
    g_object_unref(content);
    return Err{"브라우저를 만들 수 없어요"};
  }
  state->view = WEBKIT_WEB_VIEW(view_widget);
  webkit::install_host_bridge(content, state->view, s);
  g_object_unref(content);  // the view holds it

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  state->window = GTK_WINDOW(window);
  gtk_window_set_title(state->window, s.title.c_str());
  gtk_window_set_decorated(state->window, FALSE);
  gtk_window_set_resizable(state->window, TRUE);
  gtk_window_set_default_size(state->window, s.width, s.height);
  gtk_window_set_position(state->window, GTK_WIN_POS_CENTER);
  GdkGeometry hints{};
  hints.min_width = s.min_width;
  hints.min_height = s.min_height;
  gtk_window_set_geometry_hints(state->window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  apply_background(window, state->view, s.background);

  GList* icons = nullptr;
  for (const std::string& png : s.icon_pngs) {
    if (GdkPixbuf* pixbuf = pixbuf_from_png(png)) icons = g_list_append(icons, pixbuf);
  }
  if (icons != nullptr) {
    gtk_window_set_icon_list(state->window, icons);
    g_list_free_full(icons, g_object_unref);
  }

  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), nullptr);
  g_signal_connect(view_widget, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view_widget, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(view_widget, "button-press-event", G_CALLBACK(on_button), nullptr);
  g_signal_connect(view_widget, "button-release-event", G_CALLBACK(on_button), nullptr);
  g_signal_connect(view_widget, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(view_widget, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);

  // The page lays out at the window's size while it draws off the screen.
  state->offscreen = gtk_offscreen_window_new();
  gtk_widget_set_size_request(view_widget, s.width, s.height);
  gtk_container_add(GTK_CONTAINER(state->offscreen), view_widget);
  gtk_widget_show(view_widget);
  g_timeout_add(kFirstScreenWaitMs, [](gpointer) -> gboolean {
    attach_view(false);
    return G_SOURCE_REMOVE;
  }, nullptr);

  // With the first screen of the previous start, the window shows it at once, and the page starts
  // loading once it is on the screen: starting the page's processes holds this thread for a while.
  if (cairo_surface_t* picture = webkit::load_first_screen(s.first_screen_file, s.first_screen_key, s.width,
                                                           s.height, window_scale())) {
    state->first_screen = gtk_image_new_from_surface(picture);
    cairo_surface_destroy(picture);
    gtk_container_add(GTK_CONTAINER(window), state->first_screen);
    gtk_widget_show(state->first_screen);
    after_first_draw(state->first_screen, start_loading);
    g_timeout_add(kFirstScreenLoadWaitMs, start_loading, nullptr);  // should it never be drawn
    present_window();
  } else {
    start_loading(nullptr);
  }
  return ok_status();
}

void set_web_window_activation_token(const std::string& token) { pending_activation_token = token; }

void show_web_window() {
  if (state == nullptr) return;
  state->wants_shown = true;
  // Without the page or a kept first screen to show yet, the window appears once the page has drawn.
  if (state->offscreen == nullptr || state->first_screen != nullptr) present_window();
}

void hide_web_window() {
  if (state == nullptr) return;
  state->wants_shown = false;
  gtk_widget_hide(GTK_WIDGET(state->window));
}

void emit_page_event(const std::string& name, const Json& payload) {
  if (state == nullptr) return;
  if (!state->page_loaded) {
    if (state->early_events.size() == kMaxEarlyEvents) state->early_events.pop_front();
    state->early_events.emplace_back(name, payload);
    return;
  }
  if (!is_own_uri(webkit_web_view_get_uri(state->view))) return;
  webkit::deliver_event(state->view, name, payload);
}

void start_page_state_dump(const std::string& path) {
#if OMBRAX_DEV_OVERRIDES
  if (state != nullptr) state->dump_path = path;
#else
  (void)path;
#endif
}

namespace webkit {

Status window_operation(const std::string& op) {
  if (state == nullptr) return Err{"창이 없어요"};
  GtkWindow* window = state->window;
  if (op == "minimize") {
    gtk_window_iconify(window);
  } else if (op == "toggleMaximize") {
    if (gtk_window_is_maximized(window)) {
      gtk_window_unmaximize(window);
    } else {
      gtk_window_maximize(window);
    }
  } else if (op == "hide") {
    // The page's close button: the same rule as the desktop's close request.
    if (state->settings.on_close_request) state->settings.on_close_request();
  } else if (op == "painted") {
    attach_view(true);
  } else if (op == "startDragging") {
    // Without a held primary button there is nothing to follow; a move started anyway would stick
    // to the pointer until the next click.
    if (!state->press.down) return ok_status();
    gtk_window_begin_move_drag(window, 1, static_cast<gint>(state->press.x_root),
                               static_cast<gint>(state->press.y_root), state->press.time);
  } else {
    return Err{"모르는 창 동작: " + op};
  }
  return ok_status();
}

}  // namespace webkit
}  // namespace ombrax::platform
