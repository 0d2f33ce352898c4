; SPDX-License-Identifier: GPL-3.0-or-later
; The station's setup program for 64-bit Windows: a per-user install (no administrator
; rights) into %LOCALAPPDATA%\Programs\Ventholm, where the station can write log.txt
; beside itself as it does in any folder. scripts/windows builds it with makensis from the
; folder it zips, and passes:
;   VERSION   the station's version (project() in CMakeLists.txt), and VERSION_QUAD its
;             four numbers (A.B is A.B.0.0)
;   SOURCE    that folder (its settings.txt is left out: the setup writes its own)
;   FILES     a list of the folder's files, as Delete and RMDir lines for the uninstaller
;   SETTINGS_TEXT  the settings template's explanation (all but its first line), as
;             FileWrite lines to $0
;   SIZE_KB   the folder's size, for "Installed apps"
;   ICON      the station's .ico
;   OUTFILE   the setup's path
; Staff: /S installs silently, /D=FOLDER (last on the line) chooses the folder, /COM=N the
; port number a new settings.txt gets. Exit codes: 0 installed, 1 cancelled, 2 failed or
; a bad /COM, 3 the station (or the log tool, or the chooser) in that folder is running; in silent mode
; the setup does not wait for it.

Unicode true
Target amd64-unicode
RequestExecutionLevel user
ManifestDPIAware true
SetCompressor /SOLID lzma

!include MUI2.nsh
!include nsDialogs.nsh
!include LogicLib.nsh
!include FileFunc.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Ventholm"
!define EXIT_RUNNING 3
; A link's name is a file name, which cannot hold the colon of "Ventholm: choose the adapter".
!define CHOOSER_LINK "Ventholm - choose the adapter"

Name "Ventholm"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Ventholm"
; An upgrade goes where the station already is.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "Ventholm ${VERSION}"

VIProductVersion "${VERSION_QUAD}"
VIAddVersionKey /LANG=1033 "ProductName" "Ventholm"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "Ventholm ${VERSION} setup"
VIAddVersionKey /LANG=1033 "CompanyName" "Ventholm maintainers"
VIAddVersionKey /LANG=1033 "LegalCopyright" "GNU General Public License, version 3 or later"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING

; The GPL asks for no acceptance to install or run the program, so the page informs.
!define MUI_PAGE_HEADER_TEXT "Licence"
!define MUI_PAGE_HEADER_SUBTEXT "The terms under which Ventholm is free software."
!define MUI_LICENSEPAGE_BUTTON "$(^NextBtn)"
!define MUI_LICENSEPAGE_TEXT_BOTTOM "Ventholm is free software under the GNU General Public License, version 3 or (at your option) any later version. You need not accept it to install or use the station; it sets the terms for passing it on or changing it."
!insertmacro MUI_PAGE_LICENSE "${SOURCE}\LICENSE.txt"
!define MUI_DIRECTORYPAGE_TEXT_TOP "The station reads settings.txt and writes log.txt in its own folder, so choose one you can write to. An upgrade keeps both files."
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE DirectoryLeave
!insertmacro MUI_PAGE_DIRECTORY
Page custom ComPageShow ComPageLeave
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TEXT "Ventholm is installed in $INSTDIR.$\r$\n$\r$\nStart it from the Start menu entry Ventholm. Its readings go to log.txt in that folder. The entry ${CHOOSER_LINK} finds the port of the node network's adapter and writes it into settings.txt there."
!define MUI_FINISHPAGE_TEXT_LARGE
; A new settings.txt holds the number typed on the port page: the chooser, run from here,
; finds the port that really carries the node network.
!define MUI_FINISHPAGE_RUN "$INSTDIR\ventholm-chooser.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Choose the adapter now"
!define MUI_PAGE_CUSTOMFUNCTION_SHOW FinishShow
!insertmacro MUI_PAGE_FINISH

!define MUI_UNCONFIRMPAGE_TEXT_TOP "The station's programs, its Start menu entry and its entry in Installed apps will be removed. settings.txt and log.txt stay in the folder."
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

Var ComNumber
Var ComField
Var NewSettings

; $0 = 1 when a program of the folder is running. Windows does not let a running
; program's file be opened for writing, so that tells without a process list.
!macro FILE_IN_USE path
  ${If} ${FileExists} "${path}"
    ClearErrors
    FileOpen $3 "${path}" a
    ${If} ${Errors}
      StrCpy $0 1
    ${Else}
      FileClose $3
    ${EndIf}
  ${EndIf}
!macroend
!macro STATION_RUNNING_FUNCTION un
Function ${un}StationRunning
  StrCpy $0 0
  !insertmacro FILE_IN_USE "$INSTDIR\ventholm.exe"
  !insertmacro FILE_IN_USE "$INSTDIR\ventholm-logplot.exe"
  !insertmacro FILE_IN_USE "$INSTDIR\ventholm-chooser.exe"
FunctionEnd

; Returns once nothing of the folder runs; asks the user to close it meanwhile. Silent,
; or when the user gives up, the setup ends with EXIT_RUNNING and has changed nothing.
Function ${un}WaitForStationClosed
  ${Do}
    Call ${un}StationRunning
    ${If} $0 == 0
      Return
    ${EndIf}
    ${If} ${Silent}
      SetErrorLevel ${EXIT_RUNNING}
      Quit
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "Ventholm is running from $INSTDIR.$\r$\n$\r$\nClose the station's window (it writes its log as it closes), then click Retry." IDRETRY retry
    SetErrorLevel ${EXIT_RUNNING}
    Quit
  retry:
  ${Loop}
FunctionEnd
!macroend
!insertmacro STATION_RUNNING_FUNCTION ""
!insertmacro STATION_RUNNING_FUNCTION "un."

Function .onInit
  StrCpy $ComNumber 3
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/COM=" $R1
  ${IfNot} ${Errors}
    IntOp $R2 $R1 + 0
    ${If} "$R2" != "$R1"
    ${OrIf} $R2 < 1
    ${OrIf} $R2 > 255
      Goto badCom
    ${EndIf}
    StrCpy $ComNumber $R2
  ${EndIf}
  Return
badCom:
  ${IfNot} ${Silent}
    MessageBox MB_OK|MB_ICONSTOP "/COM= takes a COM port number from 1 to 255, not $\"$R1$\"."
  ${EndIf}
  SetErrorLevel 2
  Quit
FunctionEnd

; The offer to run the chooser only where this setup wrote settings.txt: an upgrade's
; port is the user's own.
Function FinishShow
  ${If} $NewSettings != 1
    SendMessage $mui.FinishPage.Run ${BM_SETCHECK} ${BST_UNCHECKED} 0
    ShowWindow $mui.FinishPage.Run ${SW_HIDE}
  ${EndIf}
FunctionEnd

Function DirectoryLeave
  Call WaitForStationClosed
FunctionEnd

; The port page only for a folder without settings.txt: an upgrade keeps the file as it is.
Function ComPageShow
  ${If} ${FileExists} "$INSTDIR\settings.txt"
    Abort
  ${EndIf}
  !insertmacro MUI_HEADER_TEXT "Serial port" "The COM port of the node network's serial adapter."
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateLabel} 0 0 100% 52u "The number becomes the first line of settings.txt in the station's folder. If you do not know it, keep 3: the last page of this setup offers the adapter chooser, which listens to each serial adapter and finds the one that carries the node network. (Device Manager shows the number under $\"Ports (COM && LPT)$\", for example $\"USB Serial Port (COM3)$\".)"
  Pop $0
  ${NSD_CreateLabel} 0 60u 70u 12u "COM port &number:"
  Pop $0
  ${NSD_CreateNumber} 72u 58u 40u 12u "$ComNumber"
  Pop $ComField
  ${NSD_SetFocus} $ComField
  nsDialogs::Show
FunctionEnd

Function ComPageLeave
  ${NSD_GetText} $ComField $0
  IntOp $1 $0 + 0
  ${If} "$1" != "$0"
  ${OrIf} $1 < 1
  ${OrIf} $1 > 255
    MessageBox MB_OK|MB_ICONEXCLAMATION "Enter the COM port number, from 1 to 255."
    Abort
  ${EndIf}
  StrCpy $ComNumber $1
FunctionEnd

Section "Ventholm"
  Call WaitForStationClosed
  SetOutPath "$INSTDIR"
  File /r /x settings.txt "${SOURCE}\*.*"

  ; A new folder gets the port number first, then the template's explanation; an
  ; existing settings.txt stays byte for byte.
  ${IfNot} ${FileExists} "$INSTDIR\settings.txt"
    ClearErrors
    FileOpen $0 "$INSTDIR\settings.txt" w
    ${If} ${Errors}
      Abort "Cannot write $INSTDIR\settings.txt."
    ${EndIf}
    FileWrite $0 "$ComNumber$\r$\n"
    !include "${SETTINGS_TEXT}"
    FileClose $0
    StrCpy $NewSettings 1
  ${EndIf}

  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The link starts the station in its folder.
  SetShellVarContext current
  CreateShortCut "$SMPROGRAMS\Ventholm.lnk" "$INSTDIR\ventholm.exe" "" "$INSTDIR\ventholm.exe" 0 \
    SW_SHOWNORMAL "" "Ventholm barometric sensor network station"
  CreateShortCut "$SMPROGRAMS\${CHOOSER_LINK}.lnk" "$INSTDIR\ventholm-chooser.exe" "" "$INSTDIR\ventholm-chooser.exe" 0 \
    SW_SHOWNORMAL "" "Finds the serial adapter that carries the node network and makes it the station's port"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Ventholm"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Ventholm maintainers"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\ventholm.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" "$\"$INSTDIR\uninstall.exe$\""
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" "$\"$INSTDIR\uninstall.exe$\" /S"
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  Call un.WaitForStationClosed
  !include "${FILES}"
  Delete "$INSTDIR\uninstall.exe"
  SetShellVarContext current
  Delete "$SMPROGRAMS\Ventholm.lnk"
  Delete "$SMPROGRAMS\${CHOOSER_LINK}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; The folder goes only when nothing of the user's is left in it.
  RMDir "$INSTDIR"
  ${If} ${FileExists} "$INSTDIR\settings.txt"
  ${OrIf} ${FileExists} "$INSTDIR\log.txt"
    DetailPrint "Kept settings.txt and log.txt in $INSTDIR."
    ${IfNot} ${Silent}
      MessageBox MB_OK|MB_ICONINFORMATION "Ventholm is removed. Its settings.txt and log.txt are kept in $INSTDIR."
    ${EndIf}
  ${EndIf}
SectionEnd
