/* The Windows build of the stand-in game: a small Win32 program that shows the arguments it was
   started with. With OMBRAX_DEMO_GAME_LOG set it also appends one JSON line
   {"args":[...],"cwd":"...","windows":true} there (a path of the host system is reached through
   the drive that maps it, as Wine maps "/" to "Z:"). */
#ifndef UNICODE
#define UNICODE
#endif
#include <windows.h>
/* windows.h first: shellapi.h relies on its definitions. */
#include <shellapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

static char* utf8(const wchar_t* w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, NULL, 0, NULL, NULL);
  char* out = malloc(n > 0 ? (size_t)n : 1);
  if (n <= 0) {
    out[0] = '\0';
    return out;
  }
  WideCharToMultiByte(CP_UTF8, 0, w, -1, out, n, NULL, NULL);
  return out;
}

/* Appends `s` as a JSON string. */
static void json_string(FILE* f, const char* s) {
  fputc('"', f);
  for (const unsigned char* p = (const unsigned char*)s; *p; ++p) {
    if (*p == '"' || *p == '\\') {
      fputc('\\', f);
      fputc(*p, f);
    } else if (*p < 0x20) {
      fprintf(f, "\\u%04x", *p);
    } else {
      fputc(*p, f);
    }
  }
  fputc('"', f);
}

/* A host path ("/tmp/x") becomes "Z:\tmp\x"; anything else is used as it is. */
static wchar_t* windows_path(const wchar_t* path) {
  size_t n = wcslen(path);
  wchar_t* out = malloc((n + 3) * sizeof(wchar_t));
  size_t at = 0;
  if (path[0] == L'/') {
    out[at++] = L'Z';
    out[at++] = L':';
  }
  for (size_t i = 0; i < n; ++i) out[at++] = path[i] == L'/' ? L'\\' : path[i];
  out[at] = L'\0';
  return out;
}

static void record(int argc, wchar_t** argv) {
  const wchar_t* log = _wgetenv(L"OMBRAX_DEMO_GAME_LOG");
  if (log == NULL || log[0] == L'\0') return;
  wchar_t* path = windows_path(log);
  FILE* f = _wfopen(path, L"ab");
  free(path);
  if (f == NULL) return;
  wchar_t cwd[MAX_PATH * 4];
  DWORD got = GetCurrentDirectoryW(sizeof(cwd) / sizeof(cwd[0]), cwd);
  if (got == 0 || got >= sizeof(cwd) / sizeof(cwd[0])) cwd[0] = L'\0';
  fputs("{\"args\":[", f);
  for (int i = 1; i < argc; ++i) {
    char* a = utf8(argv[i]);
    if (i > 1) fputc(',', f);
    json_string(f, a);
    free(a);
  }
  fputs("],\"cwd\":", f);
  char* c = utf8(cwd);
  json_string(f, c);
  free(c);
  fprintf(f, ",\"windows\":true,\"winpid\":%lu}\n", (unsigned long)GetCurrentProcessId());
  fclose(f);
}

static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE prev, PWSTR cmdline, int show) {
  (void)prev;
  (void)cmdline;
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == NULL) return 1;
  record(argc, argv);

  wchar_t text[4096] = L"GRAY HERALD (Windows)\r\n\r\n";
  for (int i = 1; i < argc; ++i) {
    wcsncat(text, L"[", 4095 - wcslen(text));
    wcsncat(text, argv[i], 4095 - wcslen(text));
    wcsncat(text, L"] ", 4095 - wcslen(text));
  }

  WNDCLASSW wc = {0};
  wc.lpfnWndProc = window_proc;
  wc.hInstance = instance;
  wc.lpszClassName = L"GrayHeraldDemo";
  wc.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
  RegisterClassW(&wc);
  HWND window = CreateWindowW(L"GrayHeraldDemo", L"GRAY HERALD", WS_OVERLAPPEDWINDOW | WS_VISIBLE, CW_USEDEFAULT,
                              CW_USEDEFAULT, 640, 360, NULL, NULL, instance, NULL);
  if (window == NULL) return 0; /* no display: recording was the whole show */
  CreateWindowW(L"STATIC", text, WS_CHILD | WS_VISIBLE, 24, 24, 580, 280, window, NULL, instance, NULL);
  ShowWindow(window, show);
  MSG msg;
  while (GetMessageW(&msg, NULL, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  LocalFree(argv);
  return 0;
}
