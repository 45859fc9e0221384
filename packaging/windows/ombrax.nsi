; The Windows installer of the command line, for the current user only (no administrator rights):
; installs ombrax.exe, registers the ombrax: link scheme for the user, and adds an uninstaller that
; removes both again. Built by Debian's makensis:
;   makensis -DVERSION=0.4.1 -DAPP_ID=com.ombrax.launcher -DSOURCE=build/windows/src/ombrax.exe \
;            -DOUTFILE=build/windows/ombrax-setup.exe packaging/windows/ombrax.nsi
; Switches: /S silent; /passive progress only, no questions (what the launcher's self-update uses);
; /relaunch starts the installed ombrax.exe when done, with the command line tail in the environment
; variable OMBRAX_RELAUNCH_ARGS as its arguments (never on this installer's own command line, where
; the installer would read a "/D=" or "/S" among them as its own).
; While ombrax.exe runs from the install folder, both the installer and the uninstaller wait a few
; seconds for it to end, then fail (exit code 2) with a message and change nothing.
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

; Waits up to 10 seconds for ombrax.exe in the install folder to be free (a launcher that has just
; started this installer is on its way out); then gives up with a message, before anything changes.
!macro WAIT_FOR_LAUNCHER un
Function ${un}wait_for_launcher
  StrCpy $R0 0
  ${Do}
    ${IfNot} ${FileExists} "$INSTDIR\ombrax.exe"
      Return
    ${EndIf}
    ; A running program's file cannot be opened for writing.
    ClearErrors
    FileOpen $R1 "$INSTDIR\ombrax.exe" a
    ${IfNot} ${Errors}
      FileClose $R1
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
  WriteRegStr HKCU "${SCHEME_KEY}\DefaultIcon" "" "$INSTDIR\ombrax.exe,0"
  WriteRegStr HKCU "${SCHEME_KEY}\shell\open\command" "" '"$INSTDIR\ombrax.exe" "%1"'

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "OMBRAX"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Function .onInstSuccess
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/relaunch" $1
  ${If} ${Errors}
    Return
  ${EndIf}
  ; The launcher's own command line comes through the environment, passed on unchanged.
  ReadEnvStr $2 OMBRAX_RELAUNCH_ARGS
  Exec '"$INSTDIR\ombrax.exe" $2'
FunctionEnd

Section "Uninstall"
  Call un.wait_for_launcher
  Delete "$INSTDIR\ombrax.exe"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  ; The scheme only while it is still ours.
  ReadRegStr $0 HKCU "${SCHEME_KEY}\shell\open\command" ""
  ${If} $0 == '"$INSTDIR\ombrax.exe" "%1"'
    DeleteRegKey HKCU "${SCHEME_KEY}"
  ${EndIf}
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
