; The Windows installer of Movra (NSIS 3, Modern UI 2), made on Linux by makensis through
; packaging/windows/build-installer.sh, which defines:
;   VERSION    the program's version, three numbers ("0.1.0")
;   MOVRA_EXE  the program to install
;   ICON       the program's icon (native/icons/icon.ico)
;   OUTFILE    the installer to write
;
; It installs for the current user alone, without asking for administrator rights, into
; %LOCALAPPDATA%\Programs\Movra: the program, its uninstaller, a Start-menu shortcut and the entry
; in Apps & features. Installing again (an older or the same version installed) replaces the files
; where they are. "/S" installs and uninstalls without a window. Neither the installer nor the
; uninstaller runs while the program does: both look for the program's own mutex (below).
; The user's profile, %LOCALAPPDATA%\com.orvane.movra, stays unless the user ticks the box on the
; uninstaller's page that removes it; a silent uninstall keeps it.

Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!ifndef VERSION | MOVRA_EXE | ICON | OUTFILE
  !error "define VERSION, MOVRA_EXE, ICON and OUTFILE (packaging/windows/build-installer.sh)"
!endif

!define PRODUCT "Movra"
!define PUBLISHER "Orvane"
!define IDENTIFIER "com.orvane.movra"
!define EXE "movra.exe"
!define UNINSTALLER "uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"
; The WebView2 Runtime's stable channel as the program looks for it (shell/win32/wv2_runtime.hh):
; the client-state value naming the installed runtime's version folder, the DLL in that folder,
; and the oldest version that is enough.
!define RUNTIME_KEY "SOFTWARE\Microsoft\EdgeUpdate\ClientState\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define RUNTIME_VALUE "EBWebView"
!define RUNTIME_DLL "EBWebView\x64\EmbeddedBrowserWebView.dll"
!define RUNTIME_MINIMUM "86.0.616.0"
!define RUNTIME_PAGE "https://developer.microsoft.com/microsoft-edge/webview2/"
; Exit status of an installer or uninstaller that refused to run.
!define REFUSED 2

!include MUI2.nsh
!include LogicLib.nsh
!include nsDialogs.nsh
!include FileFunc.nsh
!include WordFunc.nsh

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
; An installed copy is replaced where it is.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "${PRODUCT} installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

Var RuntimeNote     ; what the finish page says about the WebView2 Runtime
Var RuntimeMissing  ; 1 when the runtime was not found
Var RemoveProfile   ; the uninstaller's box, ${BST_CHECKED} when ticked
Var RemoveProfileBox

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING

!insertmacro MUI_PAGE_WELCOME
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipDirectoryWhenInstalled
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TEXT_LARGE
!define MUI_FINISHPAGE_TEXT "${PRODUCT} is installed on this computer.$\r$\n$\r$\n$RuntimeNote"
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!define MUI_PAGE_CUSTOMFUNCTION_SHOW FinishPageShow
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
UninstPage custom un.ProfilePageCreate un.ProfilePageLeave
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; --- The program's mutex ----------------------------------------------------------------------
; The name the program gives the mutex of its profile (shell/platform/win32/profile_claim.hh):
; "Local\MovraShell.Profile." and the 32-bit FNV-1a hash, in eight lower-case hexadecimal
; digits, of the profile's full path upper-cased (CharUpperBuffW), over its UTF-16 code units.
; The profile's path is absolute and has no trailing backslash already.
!macro PROFILE_MUTEX_NAME_FUNCTION prefix
Function ${prefix}ProfileMutexName  ; out: $R0
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  StrCpy $0 "$LOCALAPPDATA\${IDENTIFIER}"
  StrLen $1 $0
  System::Call "*(&w${NSIS_MAX_STRLEN} r0) p .r2"
  System::Call "user32::CharUpperBuffW(p r2, i r1)"
  StrCpy $R0 0x811c9dc5
  StrCpy $3 0
  ${While} $3 < $1
    IntPtrOp $4 $3 * 2
    IntPtrOp $4 $2 + $4
    System::Call "*$4(&i2 .r4)"
    IntOp $4 $4 & 0xffff
    IntOp $R0 $R0 ^ $4
    IntOp $R0 $R0 * 0x01000193
    IntOp $3 $3 + 1
  ${EndWhile}
  System::Free $2
  IntFmt $R0 "%08x" $R0
  StrCpy $R0 "Local\MovraShell.Profile.$R0"
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; Ends the installer or uninstaller with ${REFUSED} while the program runs on the user's profile.
Function ${prefix}RefuseWhileRunning
  Push $R0
  Push $0
  Call ${prefix}ProfileMutexName
  ; SYNCHRONIZE: enough to open it; it exists while the program runs.
  System::Call "kernel32::OpenMutexW(i 0x00100000, i 0, w R0) p .r0"
  ${If} $0 P<> 0
    System::Call "kernel32::CloseHandle(p r0)"
    MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} is running. Close ${PRODUCT}, then try again." /SD IDOK
    SetErrorLevel ${REFUSED}
    Quit
  ${EndIf}
  Pop $0
  Pop $R0
FunctionEnd
!macroend
!insertmacro PROFILE_MUTEX_NAME_FUNCTION ""
!insertmacro PROFILE_MUTEX_NAME_FUNCTION "un."

; --- The WebView2 Runtime ---------------------------------------------------------------------
; $0 = 1 when the client-state value under the open registry view names a version folder of a
; suitable runtime that holds the runtime's DLL.
Function RuntimeUnder  ; in: $1 = "HKLM" or "HKCU"
  StrCpy $0 0
  ${If} $1 == "HKLM"
    ReadRegStr $2 HKLM "${RUNTIME_KEY}" "${RUNTIME_VALUE}"
  ${Else}
    ReadRegStr $2 HKCU "${RUNTIME_KEY}" "${RUNTIME_VALUE}"
  ${EndIf}
  ${DoWhile} $2 != ""
    StrCpy $3 $2 1 -1
    ${If} $3 != "\"
    ${AndIf} $3 != "/"
      ${Break}
    ${EndIf}
    StrCpy $2 $2 -1
  ${Loop}
  ${If} $2 == ""
    Return
  ${EndIf}
  ${GetFileName} $2 $3
  Call IsFourNumbers
  ${If} $4 != 1
    Return
  ${EndIf}
  ${VersionCompare} $3 "${RUNTIME_MINIMUM}" $4
  ${If} $4 == 2
    Return
  ${EndIf}
  ${If} ${FileExists} "$2\${RUNTIME_DLL}"
    StrCpy $0 1
  ${EndIf}
FunctionEnd

; $4 = 1 when $3 starts with a version as the program reads one: four numbers of one to nine
; digits, separated by dots (what follows the fourth number does not matter).
Function IsFourNumbers
  StrCpy $4 0  ; numbers read
  StrCpy $5 0  ; digits of the number being read
  StrCpy $6 0  ; position
  ${Do}
    StrCpy $7 $3 1 $6
    IntOp $8 $7 + 0  ; a digit reads as itself, anything else as 0
    ${If} $7 != ""
    ${AndIf} "$8" == "$7"
      ${If} $5 == 9
        StrCpy $4 0
        ${Break}
      ${EndIf}
      IntOp $5 $5 + 1
    ${Else}
      ; The number ends here.
      ${If} $5 == 0
        StrCpy $4 0
        ${Break}
      ${EndIf}
      IntOp $4 $4 + 1
      ${IfThen} $4 == 4 ${|} ${Break} ${|}
      ${If} $7 != "."
        StrCpy $4 0
        ${Break}
      ${EndIf}
      StrCpy $5 0
    ${EndIf}
    IntOp $6 $6 + 1
  ${Loop}
  ${If} $4 == 4
    StrCpy $4 1
  ${Else}
    StrCpy $4 0
  ${EndIf}
FunctionEnd

Function FindRuntime
  ; Installs for the whole machine are registered in the 32-bit view of HKLM, a user's own in
  ; HKCU.
  SetRegView 32
  StrCpy $1 "HKLM"
  Call RuntimeUnder
  SetRegView 64
  ${If} $0 == 0
    StrCpy $1 "HKCU"
    Call RuntimeUnder
  ${EndIf}
  ${If} $0 == 1
    StrCpy $RuntimeMissing 0
    StrCpy $RuntimeNote ""
  ${Else}
    StrCpy $RuntimeMissing 1
    StrCpy $RuntimeNote "${PRODUCT} needs the Microsoft Edge WebView2 Runtime, which is not \
installed on this computer. Install the Evergreen WebView2 Runtime from Microsoft's page \
${RUNTIME_PAGE} and then start ${PRODUCT}."
  ${EndIf}
FunctionEnd

; --- Installing -------------------------------------------------------------------------------
Function .onInit
  SetShellVarContext current
  SetRegView 64
  Call RefuseWhileRunning
FunctionEnd

Function SkipDirectoryWhenInstalled
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
    Abort
  ${EndIf}
FunctionEnd

Function FinishPageShow
  ${If} $RuntimeMissing == 1
    ${NSD_Uncheck} $mui.FinishPage.Run
  ${EndIf}
FunctionEnd

Section "${PRODUCT}"
  SetOutPath "$INSTDIR"
  File "/oname=${EXE}" "${MOVRA_EXE}"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/M=*.exe /S=0K /G=0" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0

  Call FindRuntime
  ${If} $RuntimeMissing == 1
    DetailPrint "$RuntimeNote"
  ${EndIf}
SectionEnd

; --- Uninstalling -----------------------------------------------------------------------------
Function un.onInit
  SetShellVarContext current
  SetRegView 64
  StrCpy $RemoveProfile ${BST_UNCHECKED}
  Call un.RefuseWhileRunning
FunctionEnd

Function un.ProfilePageCreate
  !insertmacro MUI_HEADER_TEXT "Your ${PRODUCT} data" \
      "Sign-ins, settings and what ${PRODUCT} keeps between runs"
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateLabel} 0 0 100% 36u "${PRODUCT} keeps your data in $LOCALAPPDATA\${IDENTIFIER}. \
It stays there, for a later installation, unless you choose to remove it as well."
  Pop $0
  ${NSD_CreateCheckbox} 0 44u 100% 12u "&Remove my ${PRODUCT} data as well"
  Pop $RemoveProfileBox
  ${NSD_SetState} $RemoveProfileBox $RemoveProfile
  nsDialogs::Show
FunctionEnd

Function un.ProfilePageLeave
  ${NSD_GetState} $RemoveProfileBox $RemoveProfile
FunctionEnd

Section "Uninstall"
  ; Only what the installer put there: the folder goes only when nothing else is left in it.
  Delete "$INSTDIR\${EXE}"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ${If} $RemoveProfile == ${BST_CHECKED}
    RMDir /r "$LOCALAPPDATA\${IDENTIFIER}"
  ${EndIf}
SectionEnd
