; The Windows installer of the command line, for the current user only (no administrator rights):
; installs ombrax.exe, registers the ombrax: link scheme for the user, and adds an uninstaller that
; removes both again. Built by Debian's makensis:
;   makensis -DVERSION=0.4.1 -DAPP_ID=com.ombrax.launcher -DSOURCE=build/windows/src/ombrax.exe \
;            -DOUTFILE=build/windows/ombrax-setup.exe packaging/windows/ombrax.nsi
; Switches: /S silent; /passive progress only, no questions (what the launcher's self-update uses);
; /relaunch starts the installed ombrax.exe when done, with everything after " -- " as its arguments
; (/program=ombrax-launcher.exe starts the window instead).
; With -DWINDOW=ombrax-launcher.exe -DLOADER=WebView2Loader.dll it also installs the window, its
; WebView2 loader and a Start-menu entry, and registers the window for ombrax: links.
Unicode true
; A 64-bit installer: the program it installs is 64-bit anyway, and Wine here runs 64-bit only.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user

!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "WordFunc.nsh"

!ifndef VERSION
  !error "VERSION is required"
!endif
!define PRODUCT "OMBRAX Launcher"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP_ID}"
!define SCHEME_KEY "Software\Classes\ombrax"
!ifdef WINDOW
  ; Links open the window; the command line stays for scripts.
  !define LINK_HANDLER "ombrax-launcher.exe"
  !define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"
  ; The WebView2 runtime's registration (per machine, or per user).
  !define WEBVIEW2_CLIENT "Software\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
  !define WEBVIEW2_DOWNLOAD "https://developer.microsoft.com/microsoft-edge/webview2/"
!else
  !define LINK_HANDLER "ombrax.exe"
!endif

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
; An update goes where the first install went.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show

Var passive

Page directory skip_when_passive
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/passive" $1
  ${IfNot} ${Errors}
    StrCpy $passive 1
    SetAutoClose true
  ${EndIf}
FunctionEnd

Function skip_when_passive
  ${If} $passive == 1
    Abort
  ${EndIf}
FunctionEnd

Section "Install"
  SetOutPath "$INSTDIR"
  ; A launcher that has just exited may still hold its file for a moment.
  SetOverwrite try
  File "/oname=ombrax.exe" "${SOURCE}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  WriteRegStr HKCU "${SCHEME_KEY}" "" "URL:${APP_ID} protocol"
  WriteRegStr HKCU "${SCHEME_KEY}" "URL Protocol" ""
  WriteRegStr HKCU "${SCHEME_KEY}\DefaultIcon" "" "$INSTDIR\${LINK_HANDLER},0"
  WriteRegStr HKCU "${SCHEME_KEY}\shell\open\command" "" '"$INSTDIR\${LINK_HANDLER}" "%1"'

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "OMBRAX"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

!ifdef WINDOW
Section "Window"
  SetOutPath "$INSTDIR"
  SetOverwrite try
  File "/oname=ombrax-launcher.exe" "${WINDOW}"
  File "/oname=WebView2Loader.dll" "${LOADER}"
  CreateShortCut "${SHORTCUT}" "$INSTDIR\ombrax-launcher.exe" "" "$INSTDIR\ombrax-launcher.exe" 0
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\ombrax-launcher.exe,0"
  Call tell_when_webview2_missing
SectionEnd

; The window shows its page in the WebView2 runtime, which Windows 11 carries and Windows 10 may lack.
Function tell_when_webview2_missing
  ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}" "pv"
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKCU "${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ; A self-update (passive) asks nothing: the launcher it replaces already had its runtime.
  ${If} $passive == 1
    Return
  ${EndIf}
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    DetailPrint "WebView2 런타임이 설치되어 있지 않아요"
    MessageBox MB_YESNO|MB_ICONEXCLAMATION "WebView2 런타임이 설치되어 있지 않아 런처 화면을 표시할 수 없어요.$\n지금 WebView2 런타임 다운로드 페이지를 열까요? 설치한 뒤 런처를 시작해 주세요." /SD IDNO IDNO done
    ExecShell "open" "${WEBVIEW2_DOWNLOAD}"
  ${EndIf}
  done:
FunctionEnd
!endif

Function .onInstSuccess
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/relaunch" $1
  ${If} ${Errors}
    Return
  ${EndIf}
  ; Everything after " -- " is the launcher's own command line, passed on unchanged.
  ${WordFind} $0 " -- " "+1}" $2
  ${If} $2 == $0
    StrCpy $2 ""
  ${EndIf}
  StrCpy $3 "ombrax.exe"
!ifdef WINDOW
  ClearErrors
  ${GetOptions} $0 "/program=" $4
  ${IfNot} ${Errors}
  ${AndIf} $4 == "ombrax-launcher.exe"
    StrCpy $3 $4
  ${EndIf}
!endif
  Exec '"$INSTDIR\$3" $2'
FunctionEnd

Section "Uninstall"
!ifdef WINDOW
  Delete "$INSTDIR\ombrax-launcher.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "${SHORTCUT}"
  ; The browser's profile (made by the runtime at the window's first start).
  RMDir /r "$LOCALAPPDATA\${PRODUCT}\WebView2"
  RMDir "$LOCALAPPDATA\${PRODUCT}"
!endif
  Delete "$INSTDIR\ombrax.exe"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  ; The scheme only while it is still ours.
  ReadRegStr $0 HKCU "${SCHEME_KEY}\shell\open\command" ""
  ${If} $0 == '"$INSTDIR\${LINK_HANDLER}" "%1"'
    DeleteRegKey HKCU "${SCHEME_KEY}"
  ${EndIf}
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
