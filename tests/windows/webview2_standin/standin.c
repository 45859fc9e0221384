/* A test-only stand-in for WebView2Loader.dll, built from the SDK's own header (its C interfaces).
 * No browser runs: the environment, controller and web view implement the calls the launcher's
 * window makes, write each one to a log, and play the page's side from a script.
 *
 *   OMBRAX_STANDIN_LOG   file that receives one JSON object per line for every call and result
 *   OMBRAX_STANDIN_PLAY  the page's side, one step a line, played once the launcher navigates:
 *     fetch URI [RANGE]      a resource request (RANGE: the Range header's value); logs the answer
 *     load                   the page has loaded (navigation completed)
 *     message SOURCE JSON    a web message from a document at SOURCE
 *     navigate URI           the page navigates to URI; logs whether the launcher cancelled it
 *     newwindow URI          the page opens URI in a new window; logs whether the launcher took it
 *
 * Methods the launcher is not expected to call answer E_NOTIMPL and are logged by their slot. */
#define CINTERFACE
#define COBJMACROS
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "WebView2.h"

/* ---- the log ---------------------------------------------------------------------------------- */

static CRITICAL_SECTION log_lock;
/* Stays NULL when the variable is unset or empty or the file cannot be opened; log_line then
   writes nothing and the rest works as usual. */
static FILE* log_file;

/* Runs its body once and must come before any use of `log_lock`, so log_line calls it first.
   Append mode lets several runs add to one file. */
static void log_init(void) {
  static int done;
  if (done) return;
  done = 1;
  InitializeCriticalSection(&log_lock);
  const wchar_t* path = _wgetenv(L"OMBRAX_STANDIN_LOG");
  if (path != NULL && *path != 0) log_file = _wfopen(path, L"ab");
}

/* Appends `text` as a JSON string (UTF-8, escaped). */
static void put_json_string(FILE* f, const wchar_t* text) {
  fputc('"', f);
  for (const wchar_t* p = text != NULL ? text : L""; *p != 0; ++p) {
    unsigned c = *p;
    if (c == '"' || c == '\\') {
      fputc('\\', f);
      fputc((int)c, f);
    } else if (c < 0x20) {
      fprintf(f, "\\u%04x", c);
    } else if (c < 0x80) {
      fputc((int)c, f);
    } else {
      char utf8[8];
      /* A high surrogate is converted together with the unit after it, since half a pair has no
         UTF-8 form: D83C DFAE becomes the four bytes F0 9F 8E AE. The test for p[1] keeps a text
         that ends in a high surrogate from being read past its terminator. */
      int n = WideCharToMultiByte(CP_UTF8, 0, p, (c >= 0xD800 && c <= 0xDBFF && p[1] != 0) ? 2 : 1, utf8,
                                  sizeof utf8, NULL, NULL);
      fwrite(utf8, 1, (size_t)n, f);
      if (c >= 0xD800 && c <= 0xDBFF && p[1] != 0) ++p;
    }
  }
  fputc('"', f);
}

/* log_line(L"call", L"Navigate", L"uri", uri, NULL): one object of string members. A member whose
 * name starts with '=' is written as raw JSON (the name without the '='). */
static void log_line(const wchar_t* first, ...) {
  /* The arguments alternate between name and value and end with a NULL in the place of a name, so
     that NULL is required. A NULL value for a string member is written as "". For example L"call",
     L"x", L"=value", L"true", NULL gives {"call":"x","value":true}. */
  log_init();
  if (log_file == NULL) return;
  /* The lock is held for the whole object, so lines from different threads do not mix. */
  EnterCriticalSection(&log_lock);
  va_list ap;
  va_start(ap, first);
  fputc('{', log_file);
  const wchar_t* name = first;
  int n = 0;
  while (name != NULL) {
    const wchar_t* value = va_arg(ap, const wchar_t*);
    if (n++ > 0) fputc(',', log_file);
    int raw = name[0] == L'=';
    put_json_string(log_file, raw ? name + 1 : name);
    fputc(':', log_file);
    if (raw) {
      char* utf8 = NULL;
      /* The length -1 counts the terminator too, so `utf8` can go to fputs. Nothing is escaped
         here: the caller must pass valid JSON. */
      int len = WideCharToMultiByte(CP_UTF8, 0, value, -1, NULL, 0, NULL, NULL);
      utf8 = malloc((size_t)len);
      WideCharToMultiByte(CP_UTF8, 0, value, -1, utf8, len, NULL, NULL);
      fputs(utf8, log_file);
      free(utf8);
    } else {
      put_json_string(log_file, value);
    }
    name = va_arg(ap, const wchar_t*);
  }
  va_end(ap);
  fputs("}\n", log_file);
  /* The line is flushed at once, so a test can read it while the launcher still runs and it
     survives if the process is ended. */
  fflush(log_file);
  LeaveCriticalSection(&log_lock);
}

/* `buf` needs room for 32 units. It is returned so the call can stand inside log_line's arguments;
   two numbers in one line need two buffers. */
static const wchar_t* num(wchar_t* buf, long long v) {
  swprintf(buf, 32, L"%lld", v);
  return buf;
}

/* COM out-strings are freed by the caller with CoTaskMemFree, so what is handed to the launcher
   comes from here and not from dup. `s` must not be NULL. */
static LPWSTR co_dup(const wchar_t* s) {
  size_t n = (wcslen(s) + 1) * sizeof(wchar_t);
  LPWSTR out = CoTaskMemAlloc(n);
  if (out != NULL) memcpy(out, s, n);
  return out;
}

static wchar_t* dup(const wchar_t* s) { return _wcsdup(s != NULL ? s : L""); }

/* ---- objects ---------------------------------------------------------------------------------- */

/* Every object starts with its vtable and a reference count; QueryInterface answers IUnknown and the
 * one interface the object was made for. Slots left unset answer E_NOTIMPL. */
typedef struct Object {
  /* A COM interface pointer points at a vtable pointer, so this has to stay the first member, and
     an Object has to be the first member of the structures built on it. That is what makes the
     casts between the three kinds of pointer valid. */
  const void* vtbl;
  LONG refs;
  const IID* iid;
  const wchar_t* kind;
} Object;

/* fill_vtbl writes at most this many slots; a longer table would keep null entries after slot 127. */
#define MAX_SLOTS 128
/* A vtable call does not say which slot it went through, so each slot gets a function with its
   number built in. The stub declares `self` alone whatever the real parameters are, which relies
   on a calling convention where the caller clears the stack, as on 64-bit Windows. */
#define DEFINE_STUB(n) \
  static HRESULT STDMETHODCALLTYPE stub_##n(void* self) { \
    wchar_t b[32]; \
    log_line(L"unimplemented", ((Object*)self)->kind, L"=slot", num(b, n), NULL); \
    return E_NOTIMPL; \
  }
/* Pasting a digit onto `a` makes ten stubs: S10(11) defines stub_110 to stub_119. */
#define S10(a) DEFINE_STUB(a##0) DEFINE_STUB(a##1) DEFINE_STUB(a##2) DEFINE_STUB(a##3) DEFINE_STUB(a##4) \
  DEFINE_STUB(a##5) DEFINE_STUB(a##6) DEFINE_STUB(a##7) DEFINE_STUB(a##8) DEFINE_STUB(a##9)
/* The first ten are written out because S10(0) would make names such as stub_00. Together with the
   tens and the last eight they fill slots 0 to 127. */
DEFINE_STUB(0) DEFINE_STUB(1) DEFINE_STUB(2) DEFINE_STUB(3) DEFINE_STUB(4) DEFINE_STUB(5) DEFINE_STUB(6)
DEFINE_STUB(7) DEFINE_STUB(8) DEFINE_STUB(9)
S10(1) S10(2) S10(3) S10(4) S10(5) S10(6) S10(7) S10(8) S10(9) S10(10) S10(11)
DEFINE_STUB(120) DEFINE_STUB(121) DEFINE_STUB(122) DEFINE_STUB(123) DEFINE_STUB(124) DEFINE_STUB(125)
DEFINE_STUB(126) DEFINE_STUB(127)
#define R10(a) (void*)stub_##a##0, (void*)stub_##a##1, (void*)stub_##a##2, (void*)stub_##a##3, \
  (void*)stub_##a##4, (void*)stub_##a##5, (void*)stub_##a##6, (void*)stub_##a##7, (void*)stub_##a##8, \
  (void*)stub_##a##9
static void* const stubs[MAX_SLOTS] = {
    (void*)stub_0, (void*)stub_1, (void*)stub_2, (void*)stub_3, (void*)stub_4, (void*)stub_5, (void*)stub_6,
    (void*)stub_7, (void*)stub_8, (void*)stub_9, R10(1), R10(2), R10(3), R10(4), R10(5), R10(6), R10(7),
    R10(8), R10(9), R10(10), R10(11), (void*)stub_120, (void*)stub_121, (void*)stub_122, (void*)stub_123,
    (void*)stub_124, (void*)stub_125, (void*)stub_126, (void*)stub_127};

/* A request for a later version of an interface gets E_NOINTERFACE, so the launcher is limited to
   the version named in `iid`. A successful query counts as a new reference that the caller must
   release. */
static HRESULT STDMETHODCALLTYPE obj_query(void* self, REFIID riid, void** out) {
  Object* o = self;
  if (IsEqualIID(riid, &IID_IUnknown) || IsEqualIID(riid, o->iid)) {
    InterlockedIncrement(&o->refs);
    *out = o;
    return S_OK;
  }
  *out = NULL;
  return E_NOINTERFACE;
}
static ULONG STDMETHODCALLTYPE obj_add_ref(void* self) { return (ULONG)InterlockedIncrement(&((Object*)self)->refs); }
/* Objects live until the process ends: the launcher keeps its own for that long anyway. */
static ULONG STDMETHODCALLTYPE obj_release(void* self) { return (ULONG)InterlockedDecrement(&((Object*)self)->refs); }

/* Fills a vtable of `size` bytes with the stubs and IUnknown. */
static void fill_vtbl(void* vtbl, size_t size) {
  void** slots = vtbl;
  size_t n = size / sizeof(void*);
  for (size_t i = 0; i < n && i < MAX_SLOTS; ++i) slots[i] = stubs[i];
  /* IUnknown takes the first three slots of a COM interface. These lines follow the loop because
     it has just put stubs there. */
  slots[0] = (void*)obj_query;
  slots[1] = (void*)obj_add_ref;
  slots[2] = (void*)obj_release;
}

/* calloc leaves the fields after the Object at zero, which the callers count on: no response yet,
   not cancelled, not handled. `size` must be that of the full structure, and `iid` and `kind` are
   kept as pointers, so they have to outlive the object. */
static void* new_object(size_t size, const void* vtbl, const IID* iid, const wchar_t* kind) {
  Object* o = calloc(1, size);
  o->vtbl = vtbl;
  o->refs = 1;
  o->iid = iid;
  o->kind = kind;
  return o;
}

/* ---- the launcher's handlers ------------------------------------------------------------------ */

static ICoreWebView2NavigationStartingEventHandler* on_navigation_starting;
/* The play functions test the slot they use for NULL, so a step whose handler was not added calls
   nothing. */
static ICoreWebView2NavigationCompletedEventHandler* on_navigation_completed;
static ICoreWebView2NewWindowRequestedEventHandler* on_new_window;
static ICoreWebView2WebMessageReceivedEventHandler* on_web_message;
static ICoreWebView2WebResourceRequestedEventHandler* on_resource;
static ICoreWebView2ProcessFailedEventHandler* on_process_failed;
static wchar_t resource_filter[512];

/* ---- settings --------------------------------------------------------------------------------- */

static ICoreWebView2SettingsVtbl settings_vtbl;
/* The value goes to the log and is not kept; the matching getters stay stubs. L## #name turns the
   setting's name into a wide string, which the compiler joins to the one before it. */
#define SETTING(name)                                                                 \
  static HRESULT STDMETHODCALLTYPE settings_put_##name(ICoreWebView2Settings* self, BOOL v) { \
    (void)self;                                                                       \
    log_line(L"call", L"Settings.put_" L## #name, L"=value", v ? L"true" : L"false", NULL); \
    return S_OK;                                                                      \
  }
SETTING(IsScriptEnabled)
SETTING(IsWebMessageEnabled)
SETTING(AreDefaultScriptDialogsEnabled)
SETTING(IsStatusBarEnabled)
SETTING(AreDevToolsEnabled)
SETTING(AreDefaultContextMenusEnabled)
SETTING(AreHostObjectsAllowed)
SETTING(IsZoomControlEnabled)
SETTING(IsBuiltInErrorPageEnabled)

static ICoreWebView2Settings* settings_object;

/* ---- resource responses ----------------------------------------------------------------------- */

typedef struct Response {
  Object base;
  /* Holds a reference taken in environment_create_response; NULL for a response without a body. */
  IStream* content;
  int status;
  wchar_t* reason;
  wchar_t* headers;
} Response;
static ICoreWebView2WebResourceResponseVtbl response_vtbl;

typedef struct Headers {
  Object base;
  wchar_t* range; /* the only request header the page sends here; NULL for none */
} Headers;
static ICoreWebView2HttpRequestHeadersVtbl headers_vtbl;

static HRESULT STDMETHODCALLTYPE headers_contains(ICoreWebView2HttpRequestHeaders* self, LPCWSTR name, BOOL* out) {
  Headers* h = (Headers*)self;
  *out = h->range != NULL && _wcsicmp(name, L"Range") == 0;
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE headers_get(ICoreWebView2HttpRequestHeaders* self, LPCWSTR name, LPWSTR* out) {
  Headers* h = (Headers*)self;
  /* Header names compare without regard to case. An absent header is reported as a failure code
     and leaves `out` as it was. */
  if (h->range == NULL || _wcsicmp(name, L"Range") != 0) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  *out = co_dup(h->range);
  return S_OK;
}

typedef struct Request {
  Object base;
  wchar_t* uri;
  Headers* headers;
} Request;
static ICoreWebView2WebResourceRequestVtbl request_vtbl;

static HRESULT STDMETHODCALLTYPE request_uri(ICoreWebView2WebResourceRequest* self, LPWSTR* out) {
  *out = co_dup(((Request*)self)->uri);
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE request_method(ICoreWebView2WebResourceRequest* self, LPWSTR* out) {
  (void)self;
  *out = co_dup(L"GET");
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE request_headers(ICoreWebView2WebResourceRequest* self,
                                                 ICoreWebView2HttpRequestHeaders** out) {
  Request* r = (Request*)self;
  /* The getter gives the caller a reference of its own, which it is expected to release. */
  obj_add_ref(r->headers);
  *out = (ICoreWebView2HttpRequestHeaders*)r->headers;
  return S_OK;
}

typedef struct ResourceArgs {
  Object base;
  Request* request;
  /* NULL until the handler calls put_Response; play_fetch looks here as soon as the handler
     returns. */
  Response* response;
} ResourceArgs;
static ICoreWebView2WebResourceRequestedEventArgsVtbl resource_args_vtbl;

static HRESULT STDMETHODCALLTYPE resource_args_request(ICoreWebView2WebResourceRequestedEventArgs* self,
                                                       ICoreWebView2WebResourceRequest** out) {
  ResourceArgs* a = (ResourceArgs*)self;
  obj_add_ref(a->request);
  *out = (ICoreWebView2WebResourceRequest*)a->request;
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE resource_args_put_response(ICoreWebView2WebResourceRequestedEventArgs* self,
                                                            ICoreWebView2WebResourceResponse* response) {
  ResourceArgs* a = (ResourceArgs*)self;
  if (response != NULL) obj_add_ref(response);
  /* The cast relies on the response having been made by environment_create_response, as play_fetch
     reads its fields directly. */
  a->response = (Response*)response;
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE resource_args_context(ICoreWebView2WebResourceRequestedEventArgs* self,
                                                       COREWEBVIEW2_WEB_RESOURCE_CONTEXT* out) {
  (void)self;
  *out = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
  return S_OK;
}

/* ---- navigation and message event arguments --------------------------------------------------- */

typedef struct NavArgs {
  Object base;
  wchar_t* uri;
  /* Starts as FALSE from calloc; play_navigate reads it once the handler has returned. */
  BOOL cancel;
} NavArgs;
static ICoreWebView2NavigationStartingEventArgsVtbl nav_args_vtbl;
static HRESULT STDMETHODCALLTYPE nav_uri(ICoreWebView2NavigationStartingEventArgs* self, LPWSTR* out) {
  *out = co_dup(((NavArgs*)self)->uri);
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE nav_put_cancel(ICoreWebView2NavigationStartingEventArgs* self, BOOL v) {
  ((NavArgs*)self)->cancel = v;
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE nav_get_cancel(ICoreWebView2NavigationStartingEventArgs* self, BOOL* v) {
  *v = ((NavArgs*)self)->cancel;
  return S_OK;
}

typedef struct DoneArgs {
  Object base;
} DoneArgs;
static ICoreWebView2NavigationCompletedEventArgsVtbl done_args_vtbl;
/* A played load reports success in every case; a failed one cannot be scripted. */
static HRESULT STDMETHODCALLTYPE done_success(ICoreWebView2NavigationCompletedEventArgs* self, BOOL* v) {
  (void)self;
  *v = TRUE;
  return S_OK;
}

typedef struct WindowArgs {
  Object base;
  wchar_t* uri;
  BOOL handled;
} WindowArgs;
static ICoreWebView2NewWindowRequestedEventArgsVtbl window_args_vtbl;
static HRESULT STDMETHODCALLTYPE window_uri(ICoreWebView2NewWindowRequestedEventArgs* self, LPWSTR* out) {
  *out = co_dup(((WindowArgs*)self)->uri);
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE window_put_handled(ICoreWebView2NewWindowRequestedEventArgs* self, BOOL v) {
  ((WindowArgs*)self)->handled = v;
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE window_get_handled(ICoreWebView2NewWindowRequestedEventArgs* self, BOOL* v) {
  *v = ((WindowArgs*)self)->handled;
  return S_OK;
}

typedef struct MessageArgs {
  Object base;
  wchar_t* source;
  wchar_t* json;
} MessageArgs;
static ICoreWebView2WebMessageReceivedEventArgsVtbl message_args_vtbl;
static HRESULT STDMETHODCALLTYPE message_source(ICoreWebView2WebMessageReceivedEventArgs* self, LPWSTR* out) {
  *out = co_dup(((MessageArgs*)self)->source);
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE message_json(ICoreWebView2WebMessageReceivedEventArgs* self, LPWSTR* out) {
  *out = co_dup(((MessageArgs*)self)->json);
  return S_OK;
}

/* ---- the web view ----------------------------------------------------------------------------- */

typedef struct View {
  Object base;
  /* What Navigate was last given, or about:blank before that; navigate steps leave it alone. The
     view owns the string, so it must come from dup. */
  wchar_t* source;
} View;
static ICoreWebView2Vtbl view_vtbl;
static View* the_view;
static HWND player; /* runs the page's steps on the launcher's thread, one per message */
/* wParam selects the work: 0 plays the next step, 1 completes the controller and 2 the
   environment. For 1 and 2 lParam carries the handler, with a reference that player_proc releases. */
#define WM_PLAY_STEP (WM_APP + 0x77)

static HRESULT STDMETHODCALLTYPE view_settings(ICoreWebView2* self, ICoreWebView2Settings** out) {
  (void)self;
  obj_add_ref(settings_object);
  *out = settings_object;
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE view_source(ICoreWebView2* self, LPWSTR* out) {
  *out = co_dup(((View*)self)->source);
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE view_navigate(ICoreWebView2* self, LPCWSTR uri) {
  View* v = (View*)self;
  log_line(L"call", L"Navigate", L"uri", uri, NULL);
  free(v->source);
  v->source = dup(uri);
  /* Posting lets Navigate return before the page's first step runs. The launcher's own navigation
     does not go through on_navigation_starting; that is called for navigate steps. */
  PostMessageW(player, WM_PLAY_STEP, 0, 0);
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE view_add_script(ICoreWebView2* self, LPCWSTR script,
                                                 ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* h) {
  (void)self;
  log_line(L"call", L"AddScriptToExecuteOnDocumentCreated", L"script", script, NULL);
  /* The script is logged but not run. Unlike the creation of the environment and the controller,
     this call answers before it returns. */
  if (h != NULL) h->lpVtbl->Invoke(h, S_OK, L"1");
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE view_post_json(ICoreWebView2* self, LPCWSTR json) {
  (void)self;
  log_line(L"call", L"PostWebMessageAsJson", L"=json", json, NULL);
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE view_add_filter(ICoreWebView2* self, LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT c) {
  (void)self;
  wchar_t b[32];
  log_line(L"call", L"AddWebResourceRequestedFilter", L"uri", uri, L"=context", num(b, c), NULL);
  wcsncpy(resource_filter, uri, 511);
  return S_OK;
}

/* AddRef keeps the launcher's handler alive after the launcher drops its own reference. There is
   one slot per event, so a second registration replaces the first, and the token is 1 for each. */
#define ADD_EVENT(name, type, slot)                                                              \
  static HRESULT STDMETHODCALLTYPE view_add_##name(ICoreWebView2* self, type* h, EventRegistrationToken* t) { \
    (void)self;                                                                                  \
    log_line(L"call", L"add_" L## #name, NULL);                                                  \
    h->lpVtbl->AddRef(h);                                                                        \
    slot = h;                                                                                    \
    t->value = 1;                                                                                \
    return S_OK;                                                                                 \
  }
ADD_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler, on_navigation_starting)
ADD_EVENT(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler, on_navigation_completed)
ADD_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler, on_new_window)
ADD_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler, on_web_message)
ADD_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler, on_resource)
ADD_EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler, on_process_failed)

/* ---- the controller --------------------------------------------------------------------------- */

typedef struct Controller {
  Object base;
  HWND parent;
} Controller;
static ICoreWebView2ControllerVtbl controller_vtbl;
static Controller* the_controller;

static HRESULT STDMETHODCALLTYPE controller_view(ICoreWebView2Controller* self, ICoreWebView2** out) {
  (void)self;
  obj_add_ref(the_view);
  *out = (ICoreWebView2*)the_view;
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE controller_put_visible(ICoreWebView2Controller* self, BOOL v) {
  (void)self;
  log_line(L"call", L"put_IsVisible", L"=value", v ? L"true" : L"false", NULL);
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE controller_put_bounds(ICoreWebView2Controller* self, RECT r) {
  (void)self;
  wchar_t w[32], h[32];
  /* `w` and `h` are separate because both numbers have to exist until log_line has run. The
     corners become a size: left 100 and right 900 log a width of 800. */
  log_line(L"call", L"put_Bounds", L"=width", num(w, r.right - r.left), L"=height", num(h, r.bottom - r.top), NULL);
  return S_OK;
}
/* Accepts the call without a log line; set_up uses it for NotifyParentWindowPositionChanged. */
static HRESULT STDMETHODCALLTYPE controller_ok(ICoreWebView2Controller* self) {
  (void)self;
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE controller_focus(ICoreWebView2Controller* self, COREWEBVIEW2_MOVE_FOCUS_REASON r) {
  (void)self;
  (void)r;
  return S_OK;
}

/* ---- the environment -------------------------------------------------------------------------- */

static ICoreWebView2EnvironmentVtbl environment_vtbl;
static Object* the_environment;

static HRESULT STDMETHODCALLTYPE environment_create_controller(
    ICoreWebView2Environment* self, HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* h) {
  (void)self;
  wchar_t title[256] = L"";
  GetWindowTextW(parent, title, 256);
  log_line(L"call", L"CreateCoreWebView2Controller", L"parent_title", title, NULL);
  the_controller->parent = parent;
  /* The queued message holds this reference until player_proc has called the handler; without it
     the handler could be gone by then. */
  h->lpVtbl->AddRef(h);
  /* Answered later on the same thread, as the browser does. */
  PostMessageW(player, WM_PLAY_STEP, 1, (LPARAM)h);
  return S_OK;
}

static HRESULT STDMETHODCALLTYPE environment_create_response(ICoreWebView2Environment* self, IStream* content,
                                                            int status, LPCWSTR reason, LPCWSTR headers,
                                                            ICoreWebView2WebResourceResponse** out) {
  (void)self;
  Response* r = new_object(sizeof(Response), &response_vtbl, &IID_ICoreWebView2WebResourceResponse, L"response");
  /* The body is read later, in play_fetch, so the stream needs a reference here. `reason` and
     `headers` are copied because they too are used after this call. */
  if (content != NULL) content->lpVtbl->AddRef(content);
  r->content = content;
  r->status = status;
  r->reason = dup(reason);
  r->headers = dup(headers);
  *out = (ICoreWebView2WebResourceResponse*)r;
  return S_OK;
}

/* ---- playing the page's side ------------------------------------------------------------------ */

static wchar_t** steps;
static size_t step_count;
/* Index of the next step to play; it reaches step_count at the end of the script and is not set
   back, so later Navigate calls play nothing more. */
static size_t next_step;

/* Without the variable or a readable file there are no steps, and the message that Navigate posts
   then does nothing. */
static void load_play_script(void) {
  const wchar_t* path = _wgetenv(L"OMBRAX_STANDIN_PLAY");
  if (path == NULL || *path == 0) return;
  FILE* f = _wfopen(path, L"rb");
  if (f == NULL) return;
  /* fgets returns at most 8191 bytes, so a line has to fit within that together with its newline,
     or its pieces would count as steps of their own. */
  char line[8192];
  while (fgets(line, sizeof line, f) != NULL) {
    size_t n = strlen(line);
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = 0;
    /* Tested after the line ending is cut, so blank lines in a file with CRLF endings are skipped
       too. */
    if (n == 0 || line[0] == '#') continue;
    int wn = MultiByteToWideChar(CP_UTF8, 0, line, -1, NULL, 0);
    wchar_t* w = malloc(sizeof(wchar_t) * (size_t)wn);
    MultiByteToWideChar(CP_UTF8, 0, line, -1, w, wn);
    steps = realloc(steps, sizeof(wchar_t*) * (step_count + 1));
    steps[step_count++] = w;
  }
  fclose(f);
}

/* Splits "verb rest": returns rest (after one space) or "". */
static wchar_t* rest_of(wchar_t* s) {
  /* Cuts at the first space by writing into `s`, so `s` must be writable. From message SRC {"a":
     1} the first call returns SRC {"a": 1}; a second call on that returns {"a": 1}, with the space
     inside the JSON intact. */
  wchar_t* sp = wcschr(s, L' ');
  /* With no space the result is the terminator of `s` itself: an empty string that must not be
     freed on its own. */
  if (sp == NULL) return s + wcslen(s);
  *sp = 0;
  return sp + 1;
}

/* The 32-bit FNV-1a hash lets a test compare a body without having it in the log. Unsigned
   arithmetic wraps as the hash needs. With n = 0 `p` is not read, so a NULL body gives the start
   value 2166136261. */
static unsigned fnv1a(const unsigned char* p, size_t n) {
  unsigned h = 2166136261u;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

static void play_fetch(wchar_t* args) {
  wchar_t* range = rest_of(args);
  Request* req = new_object(sizeof(Request), &request_vtbl, &IID_ICoreWebView2WebResourceRequest, L"request");
  req->uri = dup(args);
  req->headers = new_object(sizeof(Headers), &headers_vtbl, &IID_ICoreWebView2HttpRequestHeaders, L"headers");
  req->headers->range = *range != 0 ? dup(range) : NULL;
  ResourceArgs* a =
      new_object(sizeof(ResourceArgs), &resource_args_vtbl, &IID_ICoreWebView2WebResourceRequestedEventArgs, L"resource_args");
  a->request = req;
  /* The handler has to answer before it returns: GetDeferral is a stub, so a later put_Response
     would not be seen. */
  if (on_resource != NULL) on_resource->lpVtbl->Invoke(on_resource, (ICoreWebView2*)the_view,
                                                       (ICoreWebView2WebResourceRequestedEventArgs*)a);
  /* A null status marks a request the launcher left unanswered, as distinct from an answer with an
     error status. */
  if (a->response == NULL) {
    log_line(L"fetch", args, L"range", range, L"=status", L"null", NULL);
    return;
  }
  Response* r = a->response;
  unsigned char* body = NULL;
  size_t size = 0;
  if (r->content != NULL) {
    unsigned char chunk[4096];
    ULONG got = 0;
    /* The end of the stream shows as zero bytes read. A body of 10000 bytes can come in as 4096,
       4096 and 1808, and the fourth read ends the loop. */
    while (SUCCEEDED(r->content->lpVtbl->Read(r->content, chunk, sizeof chunk, &got)) && got > 0) {
      body = realloc(body, size + got);
      memcpy(body + size, chunk, got);
      size += got;
    }
  }
  wchar_t status[32], bytes[32], hash[32];
  swprintf(hash, 32, L"%u", fnv1a(body, size));
  log_line(L"fetch", args, L"range", range, L"=status", num(status, r->status), L"reason", r->reason, L"headers",
           r->headers, L"=size", num(bytes, (long long)size), L"=fnv1a", hash, NULL);
  free(body);
}

static void play_load(void) {
  if (on_navigation_completed == NULL) return;
  DoneArgs* a = new_object(sizeof(DoneArgs), &done_args_vtbl, &IID_ICoreWebView2NavigationCompletedEventArgs, L"done_args");
  on_navigation_completed->lpVtbl->Invoke(on_navigation_completed, (ICoreWebView2*)the_view,
                                          (ICoreWebView2NavigationCompletedEventArgs*)a);
  /* Logged after the handler, so calls it makes directly stand before this line. play_message logs
     first, and the answers follow the message. */
  log_line(L"page", L"loaded", NULL);
}

static void play_message(wchar_t* args) {
  wchar_t* json = rest_of(args);
  MessageArgs* a =
      new_object(sizeof(MessageArgs), &message_args_vtbl, &IID_ICoreWebView2WebMessageReceivedEventArgs, L"message_args");
  a->source = dup(args);
  a->json = dup(json);
  log_line(L"page", L"message", L"source", args, L"=json", json, NULL);
  if (on_web_message != NULL) on_web_message->lpVtbl->Invoke(on_web_message, (ICoreWebView2*)the_view,
                                                              (ICoreWebView2WebMessageReceivedEventArgs*)a);
}

static void play_navigate(wchar_t* uri) {
  NavArgs* a = new_object(sizeof(NavArgs), &nav_args_vtbl, &IID_ICoreWebView2NavigationStartingEventArgs, L"nav_args");
  a->uri = dup(uri);
  if (on_navigation_starting != NULL) on_navigation_starting->lpVtbl->Invoke(
      on_navigation_starting, (ICoreWebView2*)the_view, (ICoreWebView2NavigationStartingEventArgs*)a);
  /* The handler sets `cancel` through put_Cancel, so the line has to wait for it. The view's
     source is not changed either way. */
  log_line(L"navigate", uri, L"=cancelled", a->cancel ? L"true" : L"false", NULL);
}

static void play_new_window(wchar_t* uri) {
  WindowArgs* a = new_object(sizeof(WindowArgs), &window_args_vtbl, &IID_ICoreWebView2NewWindowRequestedEventArgs, L"window_args");
  a->uri = dup(uri);
  if (on_new_window != NULL) on_new_window->lpVtbl->Invoke(on_new_window, (ICoreWebView2*)the_view,
                                                           (ICoreWebView2NewWindowRequestedEventArgs*)a);
  /* Stays false if no handler was added or the handler did not call put_Handled. */
  log_line(L"newwindow", uri, L"=handled", a->handled ? L"true" : L"false", NULL);
}

static void play_step(void) {
  if (next_step >= step_count) return;
  /* rest_of writes into its argument, so a copy is used. next_step moves on before the handler
     runs, so a handler that pumps messages cannot play the same step twice. */
  wchar_t* step = dup(steps[next_step++]);
  wchar_t* args = rest_of(step);
  if (wcscmp(step, L"fetch") == 0) {
    play_fetch(args);
  } else if (wcscmp(step, L"load") == 0) {
    play_load();
  } else if (wcscmp(step, L"message") == 0) {
    play_message(args);
  } else if (wcscmp(step, L"navigate") == 0) {
    play_navigate(args);
  } else if (wcscmp(step, L"newwindow") == 0) {
    play_new_window(args);
  } else {
    log_line(L"bad_step", step, NULL);
  }
  free(step);
  if (next_step < step_count) {
    /* One step per message gives the launcher's message loop a turn between steps; a loop here
       would not. */
    PostMessageW(player, WM_PLAY_STEP, 0, 0);
  } else {
    /* Shows a test that the script has been played to its end. */
    log_line(L"page", L"done", NULL);
  }
}

static LRESULT CALLBACK player_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_PLAY_STEP) {
    if (wp == 1) {
      ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* h = (void*)lp;
      h->lpVtbl->Invoke(h, S_OK, (ICoreWebView2Controller*)the_controller);
      h->lpVtbl->Release(h);
    } else if (wp == 2) {
      ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* h = (void*)lp;
      h->lpVtbl->Invoke(h, S_OK, (ICoreWebView2Environment*)the_environment);
      h->lpVtbl->Release(h);
    } else {
      play_step();
    }
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

/* ---- set-up and the loader's exports ---------------------------------------------------------- */

static void set_up(void) {
  /* The objects and the window are made on the first call and shared by later ones. */
  static int done;
  if (done) return;
  done = 1;
  log_init();
  load_play_script();

  /* fill_vtbl comes before the assignments, since it would overwrite them. The order is the same
     for the tables below. */
  fill_vtbl(&settings_vtbl, sizeof settings_vtbl);
  settings_vtbl.put_IsScriptEnabled = settings_put_IsScriptEnabled;
  settings_vtbl.put_IsWebMessageEnabled = settings_put_IsWebMessageEnabled;
  settings_vtbl.put_AreDefaultScriptDialogsEnabled = settings_put_AreDefaultScriptDialogsEnabled;
  settings_vtbl.put_IsStatusBarEnabled = settings_put_IsStatusBarEnabled;
  settings_vtbl.put_AreDevToolsEnabled = settings_put_AreDevToolsEnabled;
  settings_vtbl.put_AreDefaultContextMenusEnabled = settings_put_AreDefaultContextMenusEnabled;
  settings_vtbl.put_AreHostObjectsAllowed = settings_put_AreHostObjectsAllowed;
  settings_vtbl.put_IsZoomControlEnabled = settings_put_IsZoomControlEnabled;
  settings_vtbl.put_IsBuiltInErrorPageEnabled = settings_put_IsBuiltInErrorPageEnabled;
  settings_object = new_object(sizeof(Object), &settings_vtbl, &IID_ICoreWebView2Settings, L"settings");

  /* The response has stubs alone apart from IUnknown: play_fetch reads its fields directly. */
  fill_vtbl(&response_vtbl, sizeof response_vtbl);
  fill_vtbl(&headers_vtbl, sizeof headers_vtbl);
  headers_vtbl.Contains = headers_contains;
  headers_vtbl.GetHeader = headers_get;
  fill_vtbl(&request_vtbl, sizeof request_vtbl);
  request_vtbl.get_Uri = request_uri;
  request_vtbl.get_Method = request_method;
  request_vtbl.get_Headers = request_headers;
  fill_vtbl(&resource_args_vtbl, sizeof resource_args_vtbl);
  resource_args_vtbl.get_Request = resource_args_request;
  resource_args_vtbl.put_Response = resource_args_put_response;
  resource_args_vtbl.get_ResourceContext = resource_args_context;
  fill_vtbl(&nav_args_vtbl, sizeof nav_args_vtbl);
  nav_args_vtbl.get_Uri = nav_uri;
  nav_args_vtbl.put_Cancel = nav_put_cancel;
  nav_args_vtbl.get_Cancel = nav_get_cancel;
  fill_vtbl(&done_args_vtbl, sizeof done_args_vtbl);
  done_args_vtbl.get_IsSuccess = done_success;
  fill_vtbl(&window_args_vtbl, sizeof window_args_vtbl);
  window_args_vtbl.get_Uri = window_uri;
  window_args_vtbl.put_Handled = window_put_handled;
  window_args_vtbl.get_Handled = window_get_handled;
  fill_vtbl(&message_args_vtbl, sizeof message_args_vtbl);
  message_args_vtbl.get_Source = message_source;
  message_args_vtbl.get_WebMessageAsJson = message_json;

  fill_vtbl(&view_vtbl, sizeof view_vtbl);
  view_vtbl.get_Settings = view_settings;
  view_vtbl.get_Source = view_source;
  view_vtbl.Navigate = view_navigate;
  view_vtbl.AddScriptToExecuteOnDocumentCreated = view_add_script;
  view_vtbl.PostWebMessageAsJson = view_post_json;
  view_vtbl.AddWebResourceRequestedFilter = view_add_filter;
  view_vtbl.add_NavigationStarting = view_add_NavigationStarting;
  view_vtbl.add_NavigationCompleted = view_add_NavigationCompleted;
  view_vtbl.add_NewWindowRequested = view_add_NewWindowRequested;
  view_vtbl.add_WebMessageReceived = view_add_WebMessageReceived;
  view_vtbl.add_WebResourceRequested = view_add_WebResourceRequested;
  view_vtbl.add_ProcessFailed = view_add_ProcessFailed;
  the_view = new_object(sizeof(View), &view_vtbl, &IID_ICoreWebView2, L"view");
  /* A copy and not the literal itself, because view_navigate frees the old source. */
  the_view->source = dup(L"about:blank");

  fill_vtbl(&controller_vtbl, sizeof controller_vtbl);
  controller_vtbl.get_CoreWebView2 = controller_view;
  controller_vtbl.put_IsVisible = controller_put_visible;
  controller_vtbl.put_Bounds = controller_put_bounds;
  controller_vtbl.NotifyParentWindowPositionChanged = controller_ok;
  controller_vtbl.MoveFocus = controller_focus;
  the_controller = new_object(sizeof(Controller), &controller_vtbl, &IID_ICoreWebView2Controller, L"controller");

  fill_vtbl(&environment_vtbl, sizeof environment_vtbl);
  environment_vtbl.CreateCoreWebView2Controller = environment_create_controller;
  environment_vtbl.CreateWebResourceResponse = environment_create_response;
  the_environment = new_object(sizeof(Object), &environment_vtbl, &IID_ICoreWebView2Environment, L"environment");

  WNDCLASSEXW wc = {0};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = player_proc;
  wc.hInstance = GetModuleHandleW(NULL);
  wc.lpszClassName = L"OMBRAX-webview2-standin";
  RegisterClassExW(&wc);
  /* A message-only window: it is not shown, and receives what is posted to it. Its messages are
     handled on the thread that made it, so the launcher must first call the loader from the thread
     that runs its message loop. */
  player = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL, wc.hInstance, NULL);
}

static void log_options(ICoreWebView2EnvironmentOptions* options, PCWSTR user_data) {
  LPWSTR args = NULL, target = NULL;
  if (options != NULL) {
    options->lpVtbl->get_AdditionalBrowserArguments(options, &args);
    options->lpVtbl->get_TargetCompatibleBrowserVersion(options, &target);
  }
  log_line(L"call", L"CreateCoreWebView2EnvironmentWithOptions", L"user_data_folder", user_data,
           L"browser_arguments", args, L"target_version", target, NULL);
  CoTaskMemFree(args);
  CoTaskMemFree(target);
  ICoreWebView2EnvironmentOptions4* options4 = NULL;
  /* Custom schemes belong to a later options interface. Options that do not offer it are accepted,
     and no scheme lines are logged. */
  if (options == NULL || FAILED(options->lpVtbl->QueryInterface(options, &IID_ICoreWebView2EnvironmentOptions4,
                                                                  (void**)&options4))) {
    return;
  }
  UINT32 count = 0;
  ICoreWebView2CustomSchemeRegistration** schemes = NULL;
  /* The caller owns the array and a reference to each entry, hence the Release in the loop and the
     CoTaskMemFree after it. */
  options4->lpVtbl->GetCustomSchemeRegistrations(options4, &count, &schemes);
  for (UINT32 i = 0; i < count; ++i) {
    LPWSTR name = NULL;
    BOOL secure = FALSE, authority = FALSE;
    schemes[i]->lpVtbl->get_SchemeName(schemes[i], &name);
    schemes[i]->lpVtbl->get_TreatAsSecure(schemes[i], &secure);
    schemes[i]->lpVtbl->get_HasAuthorityComponent(schemes[i], &authority);
    log_line(L"call", L"CustomSchemeRegistration", L"scheme", name, L"=secure", secure ? L"true" : L"false",
             L"=authority", authority ? L"true" : L"false", NULL);
    CoTaskMemFree(name);
    schemes[i]->lpVtbl->Release(schemes[i]);
  }
  CoTaskMemFree(schemes);
  options4->lpVtbl->Release(options4);
}

__declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR user_data, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  (void)browser_folder;
  set_up();
  log_options(options, user_data);
  handler->lpVtbl->AddRef(handler);
  /* Posted so that the handler runs after this function has returned, when the caller's message
     loop gets to it. The window must exist by now, so set_up comes first. */
  PostMessageW(player, WM_PLAY_STEP, 2, (LPARAM)handler);
  return S_OK;
}

__declspec(dllexport) HRESULT STDAPICALLTYPE GetAvailableCoreWebView2BrowserVersionString(PCWSTR browser_folder,
                                                                                         LPWSTR* version) {
  (void)browser_folder;
  /* Asking for the version needs the log but no objects or window, so set_up is not called. */
  log_init();
  log_line(L"call", L"GetAvailableCoreWebView2BrowserVersionString", NULL);
  *version = co_dup(L"0.0.0.0 stand-in");
  return S_OK;
}
