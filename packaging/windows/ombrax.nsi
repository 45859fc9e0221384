; The Windows installer of the command line, for the current user only (no administrator rights):
; installs ombrax.exe, registers the ombrax: link scheme for the user, and adds an uninstaller that
; removes both again. Built by Debian's makensis:
;   makensis -DVERSION=0.4.1 -DAPP_ID=com.ombrax.launcher -DSOURCE=build/windows/src/ombrax.exe \
;            -DOUTFILE=build/windows/ombrax-setup.exe packaging/windows/ombrax.nsi
; Switches: /S silent; /passive progress only, no questions (what the launcher's self-update uses);
; /relaunch starts the installed ombrax.exe when done (/program=ombrax-launcher.exe the window instead),
; with the command line tail in the environment variable OMBRAX_RELAUNCH_ARGS as its arguments (never
; on this installer's own command line, where the installer would read a "/D=" or "/S" among them as
; its own).
; While the launcher runs from the install folder, both the installer and the uninstaller wait a few
; seconds for it to end, then fail (exit code 2) with a message and change nothing.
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

; Waits up to 10 seconds for the launcher's programs in the install folder (the command line, and the
; window where it is installed) to be free (a launcher that has just started this installer is on its
; way out); then gives up with a message, before anything changes.
!macro WAIT_FOR_LAUNCHER un
Function ${un}wait_for_launcher
  StrCpy $R0 0
  ${Do}
    Push "$INSTDIR\ombrax.exe"
    Call ${un}program_in_use
    Pop $R2
    ${If} $R2 == 0
      Push "$INSTDIR\ombrax-launcher.exe"
      Call ${un}program_in_use
      Pop $R2
    ${EndIf}
    ${If} $R2 == 0
      Return
    ${EndIf}
    IntOp $R0 $R0 + 1
    ${If} $R0 > 100
      ${Break}
    ${EndIf}
    Sleep 100
  ${Loop}
  DetailPrint "${PRODUCT} is running: close it and try again."
  MessageBox MB_OK|MB_ICONSTOP "${PRODUCT}이(가) 실행 중이에요. 런처를 끝낸 뒤 다시 시도해 주세요." /SD IDOK
  SetErrorLevel 2
  Quit
FunctionEnd

; Pushes 1 when the file exists and cannot be opened for writing (a running program's file), else 0.
Function ${un}program_in_use
  Exch $R3
  ${IfNot} ${FileExists} $R3
    StrCpy $R3 0
    Exch $R3
    Return
  ${EndIf}
  ClearErrors
  FileOpen $R1 $R3 a
  ${If} ${Errors}
    StrCpy $R3 1
  ${Else}
    FileClose $R1
    StrCpy $R3 0
  ${EndIf}
  Exch $R3
FunctionEnd
!macroend
!insertmacro WAIT_FOR_LAUNCHER ""
!insertmacro WAIT_FOR_LAUNCHER "un."

Function skip_when_passive
  ${If} $passive == 1
    Abort
  ${EndIf}
FunctionEnd

Section "Install"
  ; A launcher that has just exited may still hold its file for a moment; one that stays running
  ; ends the installation here, before anything changes.
  Call wait_for_launcher
  SetOutPath "$INSTDIR"
  SetOverwrite try
  ClearErrors
  File "/oname=ombrax.exe" "${SOURCE}"
  ${If} ${Errors}
    ; Taken again in the moment between: still nothing else is written.
    DetailPrint "ombrax.exe is in use: nothing was changed."
    MessageBox MB_OK|MB_ICONSTOP "${PRODUCT}이(가) 실행 중이에요. 런처를 끝낸 뒤 다시 시도해 주세요." /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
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
  ClearErrors
  File "/oname=ombrax-launcher.exe" "${WINDOW}"
  File "/oname=WebView2Loader.dll" "${LOADER}"
  ${If} ${Errors}
    DetailPrint "ombrax-launcher.exe is in use: the window was not updated."
    MessageBox MB_OK|MB_ICONSTOP "${PRODUCT}이(가) 실행 중이에요. 런처를 끝낸 뒤 다시 시도해 주세요." /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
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
  ; The launcher's own command line comes through the environment, passed on unchanged.
  ReadEnvStr $2 OMBRAX_RELAUNCH_ARGS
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
  Call un.wait_for_launcher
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
