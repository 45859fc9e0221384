; The Windows installer of the command line, for the current user only (no administrator rights):
; installs ombrax.exe, registers the ombrax: link scheme for the user, and adds an uninstaller that
; removes both again. Built by Debian's makensis:
;   makensis -DVERSION=0.4.1 -DAPP_ID=com.ombrax.launcher -DSOURCE=build/windows/src/ombrax.exe \
;            -DOUTFILE=build/windows/ombrax-setup.exe packaging/windows/ombrax.nsi
; Switches: /S silent; /passive progress only, no questions (what the launcher's self-update uses);
; /relaunch starts the installed ombrax.exe when done, with everything after " -- " as its arguments.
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
  ; Everything after " -- " is the launcher's own command line, passed on unchanged.
  ${WordFind} $0 " -- " "+1}" $2
  ${If} $2 == $0
    StrCpy $2 ""
  ${EndIf}
  Exec '"$INSTDIR\ombrax.exe" $2'
FunctionEnd

Section "Uninstall"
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
