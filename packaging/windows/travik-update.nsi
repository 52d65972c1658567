; Installer of the Travik firmware update tool for 64-bit Windows: the programs in one folder (the
; production station and its window beside the command-line program, which they run), start-menu
; entries for the desktop program and the station window, the command-line programs on the PATH as
; an option, and an uninstaller. Made by the build (target "installer"), which passes VERSION,
; GUI_EXE, CLI_EXE, STATION_EXE, STATION_GUI_EXE, OUT_FILE and, in a build with libpq, RECORD_EXE
; (travik-record, which sends the update record to the plant's database and reports on it) with
; CHART_JS, the Chart.js that its report pages carry.
;
; Silent use: setup.exe /S [/ADDTOPATH] [/D=folder]; uninstall.exe /S.

; A 64-bit installer for 64-bit programs (and for Wine without its 32-bit half).
Target amd64-unicode
!include "MUI2.nsh"
!include "Sections.nsh"
!include "FileFunc.nsh"
!include "StrFunc.nsh"
!include "WinMessages.nsh"
!include "x64.nsh"

!define PRODUCT "Travik Firmware Update"
!define PUBLISHER "Belvanta"
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\TravikUpdate"
!define ENV_KEY "SYSTEM\CurrentControlSet\Control\Session Manager\Environment"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"
!define STATION_SHORTCUT "$SMPROGRAMS\Travik Station.lnk"

${StrStr}
${UnStrRep}

Name "${PRODUCT}"
OutFile "${OUT_FILE}"
InstallDir "$PROGRAMFILES64\Travik Update"
InstallDirRegKey HKLM "${UNINST_KEY}" "InstallLocation"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Section "Travik Firmware Update" SecMain
  SectionIn RO
  SetOutPath "$INSTDIR"
  File "/oname=travik-update-gui.exe" "${GUI_EXE}"
  File "/oname=travik-update.exe" "${CLI_EXE}"
  File "/oname=travik-station.exe" "${STATION_EXE}"
  File "/oname=travik-station-gui.exe" "${STATION_GUI_EXE}"
!ifdef RECORD_EXE
  File "/oname=travik-record.exe" "${RECORD_EXE}"
!endif
!ifdef CHART_JS
  File "/oname=chart.min.js" "${CHART_JS}"
!endif
  WriteUninstaller "$INSTDIR\uninstall.exe"
  SetShellVarContext all
  CreateShortcut "${SHORTCUT}" "$INSTDIR\travik-update-gui.exe"
  CreateShortcut "${STATION_SHORTCUT}" "$INSTDIR\travik-station-gui.exe"
  WriteRegStr HKLM "${UNINST_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINST_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\travik-update-gui.exe"
  WriteRegStr HKLM "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINST_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINST_KEY}" "NoRepair" 1
SectionEnd

; The installer's string buffer holds NSIS_MAX_STRLEN characters: a longer PATH would come back cut
; short, and writing it back would lose entries. Such a PATH is left alone, with a message.
Section /o "Command-line program on the PATH" SecPath
  ReadRegStr $0 HKLM "${ENV_KEY}" "Path"
  ${StrStr} $1 ";$0;" ";$INSTDIR;"
  ${If} $1 == ""
    StrLen $1 $0
    StrLen $2 $INSTDIR
    IntOp $1 $1 + $2
    IntOp $1 $1 + 2
    ${If} $1 >= ${NSIS_MAX_STRLEN}
      MessageBox MB_OK|MB_ICONEXCLAMATION "The PATH is too long to change here; add $INSTDIR to it by hand." /SD IDOK
    ${Else}
      ${If} $0 == ""
        StrCpy $0 "$INSTDIR"
      ${Else}
        StrCpy $0 "$0;$INSTDIR"
      ${EndIf}
      WriteRegExpandStr HKLM "${ENV_KEY}" "Path" "$0"
      WriteRegDWORD HKLM "${UNINST_KEY}" "PathAdded" 1
      SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
    ${EndIf}
  ${EndIf}
SectionEnd

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} needs 64-bit Windows." /SD IDOK
    Abort
  ${EndIf}
  SetRegView 64
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/ADDTOPATH" $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecPath}
  ${EndIf}
FunctionEnd

Function un.onInit
  SetRegView 64
FunctionEnd

Section "Uninstall"
  ReadRegDWORD $0 HKLM "${UNINST_KEY}" "PathAdded"
  ${If} $0 = 1
    ReadRegStr $0 HKLM "${ENV_KEY}" "Path"
    StrLen $1 $0
    IntOp $1 $1 + 2
    ${If} $1 < ${NSIS_MAX_STRLEN}
      ${UnStrRep} $0 ";$0;" ";$INSTDIR;" ";"
      StrCpy $0 $0 "" 1
      StrCpy $0 $0 -1
      WriteRegExpandStr HKLM "${ENV_KEY}" "Path" "$0"
      SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
    ${Else}
      MessageBox MB_OK|MB_ICONEXCLAMATION "The PATH is too long to change here; remove $INSTDIR from it by hand." /SD IDOK
    ${EndIf}
  ${EndIf}
  SetShellVarContext all
  Delete "${SHORTCUT}"
  Delete "${STATION_SHORTCUT}"
  Delete "$INSTDIR\travik-update-gui.exe"
  Delete "$INSTDIR\travik-update.exe"
  Delete "$INSTDIR\travik-station.exe"
  Delete "$INSTDIR\travik-station-gui.exe"
  Delete "$INSTDIR\travik-record.exe"
  Delete "$INSTDIR\chart.min.js"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINST_KEY}"
SectionEnd
