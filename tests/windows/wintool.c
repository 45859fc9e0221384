/* Drives the launcher's windows under Wine the way a player would, for the window tests:
 *   wintool wait-window CLASS TITLE SECONDS   waits until a top-level window of that class and title
 *                                             (either may be "-" for any) exists; prints "visible" or
 *                                             "hidden"; exit 1 when none appears in time
 *   wintool state CLASS TITLE                 prints "visible", "hidden" or "none"
 *   wintool close CLASS TITLE                 asks the window to close (as Alt+F4 does)
 *   wintool text CLASS TITLE                  prints the texts of the window's children (a dialog's)
 *   wintool press CLASS TITLE BUTTON-ID       presses the dialog's button with that id (IDNO is 7)
 *   wintool tray-menu CLASS POSITION          right-clicks the tray icon owned by the window of that
 *                                             class and chooses the menu's item at POSITION (1 first)
 *   wintool tray-click CLASS                  left-clicks that tray icon
 *   wintool record-url URL                    appends URL to the file named by OMBRAX_URL_LOG (the
 *                                             tests register it as the system's web browser) */
#include <windows.h>

#include <stdio.h>
#include <wchar.h>

/* The tray window's callback message for its icon (tray_win32.cpp): what the notification area sends
 * when the icon is clicked. */
#define TRAY_CALLBACK (WM_APP + 1)

static const wchar_t* opt(const wchar_t* s) { return wcscmp(s, L"-") == 0 ? NULL : s; }

static HWND find(const wchar_t* cls, const wchar_t* title) { return FindWindowW(opt(cls), opt(title)); }

static void print_utf8(const wchar_t* s) {
  char buf[2048];
  WideCharToMultiByte(CP_UTF8, 0, s, -1, buf, sizeof buf, NULL, NULL);
  printf("%s\n", buf);
}

static BOOL CALLBACK print_child(HWND child, LPARAM lp) {
  (void)lp;
  wchar_t text[1024];
  if (GetWindowTextW(child, text, 1024) > 0) print_utf8(text);
  return TRUE;
}

static HWND wait_for_menu(void) {
  for (int i = 0; i < 100; ++i) {
    HWND menu = FindWindowW(L"#32768", NULL);
    if (menu != NULL && IsWindowVisible(menu)) return menu;
    Sleep(50);
  }
  return NULL;
}

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  const wchar_t* verb = argv[1];
  if (wcscmp(verb, L"wait-window") == 0 && argc == 5) {
    int tenths = _wtoi(argv[4]) * 10;
    for (int i = 0; i <= tenths; ++i) {
      HWND w = find(argv[2], argv[3]);
      if (w != NULL) {
        printf("%s\n", IsWindowVisible(w) ? "visible" : "hidden");
        return 0;
      }
      Sleep(100);
    }
    return 1;
  }
  if (wcscmp(verb, L"state") == 0 && argc == 4) {
    HWND w = find(argv[2], argv[3]);
    printf("%s\n", w == NULL ? "none" : IsWindowVisible(w) ? "visible" : "hidden");
    return 0;
  }
  if (wcscmp(verb, L"close") == 0 && argc == 4) {
    HWND w = find(argv[2], argv[3]);
    if (w == NULL) return 1;
    PostMessageW(w, WM_SYSCOMMAND, SC_CLOSE, 0);
    return 0;
  }
  if (wcscmp(verb, L"text") == 0 && argc == 4) {
    HWND w = find(argv[2], argv[3]);
    if (w == NULL) return 1;
    EnumChildWindows(w, print_child, 0);
    return 0;
  }
  if (wcscmp(verb, L"press") == 0 && argc == 5) {
    HWND w = find(argv[2], argv[3]);
    if (w == NULL) return 1;
    HWND button = GetDlgItem(w, _wtoi(argv[4]));
    if (button == NULL) return 1;
    PostMessageW(w, WM_COMMAND, MAKEWPARAM(_wtoi(argv[4]), BN_CLICKED), (LPARAM)button);
    return 0;
  }
  if (wcscmp(verb, L"record-url") == 0) {
    const wchar_t* path = _wgetenv(L"OMBRAX_URL_LOG");
    FILE* f = path != NULL ? _wfopen(path, L"ab") : NULL;
    if (f == NULL) return 1;
    char buf[2048];
    WideCharToMultiByte(CP_UTF8, 0, argv[2], -1, buf, sizeof buf, NULL, NULL);
    fprintf(f, "%s\n", buf);
    fclose(f);
    return 0;
  }
  if (wcscmp(verb, L"tray-click") == 0 && argc == 3) {
    HWND w = FindWindowW(argv[2], NULL);
    if (w == NULL) return 1;
    PostMessageW(w, TRAY_CALLBACK, 1, WM_LBUTTONDOWN);
    PostMessageW(w, TRAY_CALLBACK, 1, WM_LBUTTONUP);
    return 0;
  }
  if (wcscmp(verb, L"tray-menu") == 0 && argc == 4) {
    HWND w = FindWindowW(argv[2], NULL);
    if (w == NULL) return 1;
    PostMessageW(w, TRAY_CALLBACK, 1, WM_RBUTTONDOWN);
    PostMessageW(w, TRAY_CALLBACK, 1, WM_RBUTTONUP);
    HWND menu = wait_for_menu();
    if (menu == NULL) {
      printf("no menu\n");
      return 1;
    }
    /* As a player would with the keyboard: down to the item, then Enter. (The menu's own handle
     * cannot be read from another process under Wine.) */
    int position = _wtoi(argv[3]);
    for (int i = 0; i < position; ++i) {
      PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
      PostMessageW(menu, WM_KEYUP, VK_DOWN, 0);
    }
    PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
    PostMessageW(menu, WM_KEYUP, VK_RETURN, 0);
    return 0;
  }
  return 2;
}
