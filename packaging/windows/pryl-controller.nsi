; The setup program of the PRYL controller: a per-machine installation of both executables into the
; 32-bit Program Files folder, a Start menu entry, an entry in the list of installed programs and an
; uninstaller. /S installs and uninstalls silently.
;
; makensis is given: VERSION, VERSION_MAJOR, VERSION_MINOR, PRODUCT, COMPANY, PROGRAM and PRYLCTL
; (the two executables), ICON and OUTFILE (see CMakeLists.txt beside this file).
Unicode true
ManifestDPIAware true
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include WinMessages.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
; Named for the product, so that in a shared folder it neither replaces another uninstaller nor
; passes for one.
!define UNINSTALLER "uninstall-pryl-controller.exe"
!define PROGRAM_FILE "PRYL_Controller_Application.exe"
!define PRYLCTL_FILE "prylctl.exe"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"
; The program's main window: its class, and the start of its caption, which names company and
; product before the version, so that any version's window is found.
!define WINDOW_CLASS "TForm1"
!define WINDOW_CAPTION "${COMPANY} ${PRODUCT}"
; Half-seconds a running program is given to close.
!define CLOSE_WAITS 20
; Windows' code for "the requested operation requires elevation".
!define ERROR_ELEVATION_REQUIRED 740
; The access list of an install folder outside Program Files, which does not inherit Program
; Files' own: Administrators (S-1-5-32-544) and SYSTEM (S-1-5-18) may change it, Users
; (S-1-5-32-545) read and run, nothing is inherited from the folder above.
!define ADMINISTRATORS "*S-1-5-32-544"
!define FOLDER_ACCESS '/inheritance:r /grant:r *S-1-5-32-544:(OI)(CI)F *S-1-5-18:(OI)(CI)F *S-1-5-32-545:(OI)(CI)RX'

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES32\${PRODUCT}"
; Installing again goes where the installed copy is.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" InstallLocation
BrandingText "${COMPANY}"
; A file that cannot be written (a program still running) stops the installation instead of
; leaving an old file beside new ones; silently, it ends with a failure code.
AllowSkipFiles off

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE CheckChosenFolder
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE English

VIProductVersion "${VERSION_MAJOR}.${VERSION_MINOR}.0.0"
VIFileVersion "${VERSION_MAJOR}.${VERSION_MINOR}.0.0"
VIAddVersionKey /LANG=${LANG_ENGLISH} CompanyName "${COMPANY}"
VIAddVersionKey /LANG=${LANG_ENGLISH} ProductName "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_ENGLISH} FileDescription "${PRODUCT} Setup"
VIAddVersionKey /LANG=${LANG_ENGLISH} FileVersion "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} ProductVersion "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} OriginalFilename "pryl-controller-${VERSION}-setup.exe"
VIAddVersionKey /LANG=${LANG_ENGLISH} LegalCopyright "${COMPANY}"

; Sets $2 to a message when a file of the installed copy cannot be written, as while it runs.
!macro PRYL_FILE_IN_USE file
  ${If} $2 == ""
  ${AndIf} ${FileExists} "$INSTDIR\${file}"
    ClearErrors
    FileOpen $4 "$INSTDIR\${file}" a
    ${If} ${Errors}
      StrCpy $2 "$INSTDIR\${file} is in use."
    ${Else}
      FileClose $4
    ${EndIf}
  ${EndIf}
!macroend

; The installer and the uninstaller each need their own copy of a function (the uninstaller's
; named un.*): both are made from these macros.
!macro PRYL_FUNCTIONS un
  ; Only an administrator may write Program Files and the machine's part of the registry.
  Function ${un}RequireAdministrator
    UserInfo::GetAccountType
    Pop $0
    ${If} $0 != "admin"
      MessageBox MB_OK|MB_ICONSTOP "Administrator rights are needed to change the installation of ${PRODUCT}." /SD IDOK
      SetErrorLevel ${ERROR_ELEVATION_REQUIRED}
      Quit
    ${EndIf}
  FunctionEnd

  ; Pushes the window of a running PRYL Controller, or 0 when none runs.
  Function ${un}FindProgramWindow
    Push $R0
    Push $R1
    Push $R2
    StrLen $R2 "${WINDOW_CAPTION}"
    StrCpy $R0 0
    ${Do}
      FindWindow $R0 "${WINDOW_CLASS}" "" 0 $R0
      ${IfThen} $R0 = 0 ${|} ${ExitDo} ${|}
      System::Call "user32::GetWindowTextW(p R0, w .R1, i ${NSIS_MAX_STRLEN})"
      StrCpy $R1 $R1 $R2
      ${IfThen} $R1 == "${WINDOW_CAPTION}" ${|} ${ExitDo} ${|}
    ${Loop}
    Pop $R2
    Pop $R1
    Exch $R0
  FunctionEnd

  ; A running program holds its files: its window is asked to close, as its close button does,
  ; and its files are waited for, since a program ends a little after its window. When it stays,
  ; or another program of the installed copy runs (prylctl, another user's controller), the user
  ; is told and may try again or give up; a silent setup gives up.
  Function ${un}CloseRunningProgram
    Call ${un}FindProgramWindow
    Pop $0
    ${If} $0 <> 0
      MessageBox MB_OKCANCEL|MB_ICONINFORMATION "${PRODUCT} is running. It will be closed now." /SD IDOK IDOK check
      SetErrorLevel 1
      Quit
    ${EndIf}
  check:
    StrCpy $1 0
    StrCpy $3 0
    ${Do}
      StrCpy $2 ""
      Call ${un}FindProgramWindow
      Pop $0
      ${If} $0 <> 0
        StrCpy $2 "${PRODUCT} is still running."
        ; Each window is asked once: the program may run more than once.
        ${If} $0 <> $3
          System::Call "user32::PostMessageW(p r0, i ${WM_CLOSE}, p 0, p 0)"
          StrCpy $3 $0
        ${EndIf}
      ${EndIf}
      !insertmacro PRYL_FILE_IN_USE "${PROGRAM_FILE}"
      !insertmacro PRYL_FILE_IN_USE "${PRYLCTL_FILE}"
      ${IfThen} $2 == "" ${|} Return ${|}
      ${IfThen} $1 >= ${CLOSE_WAITS} ${|} ${ExitDo} ${|}
      Sleep 500
      IntOp $1 $1 + 1
    ${Loop}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$2 Close it, then choose Retry." /SD IDCANCEL IDRETRY check
    SetErrorLevel 2
    Quit
  FunctionEnd
!macroend
!insertmacro PRYL_FUNCTIONS ""
!insertmacro PRYL_FUNCTIONS "un."

; Says why the setup stops, in a box and, for a silent setup run from a console or with its output
; redirected, on standard error; then ends with 2.
Function GiveUp
  Exch $0
  MessageBox MB_OK|MB_ICONSTOP "$0" /SD IDOK
  System::Call 'kernel32::AttachConsole(i -1)'
  System::Call 'kernel32::GetStdHandle(i -12) p .r1'
  StrCpy $0 "$0$\r$\n"
  StrLen $2 $0
  System::Call 'kernel32::WriteFile(p r1, m r0, i r2, *i .r3, p 0)'
  SetErrorLevel 2
  Quit
FunctionEnd

; Sets $0 to why $R0 cannot be the installation folder, or to "" when it can: it must be a
; full path (C:\..., \\server\share\...), and not a drive's root, where the program's files would
; sit among everything else on the drive.
Function FolderProblem
  StrCpy $0 ""
  ; Without its closing backslashes: C:\ and C:\\ are C:.
  ${Do}
    StrCpy $1 $R0 1 -1
    ${IfThen} $1 != "\" ${|} ${ExitDo} ${|}
    StrCpy $R0 $R0 -1
  ${Loop}
  StrCpy $1 $R0 2 1
  StrCpy $2 $R0 "" 3
  StrCpy $3 $R0 2
  ${If} $1 == ":\"
  ${OrIf} $1 == ":"
    ${If} $2 == ""
      StrCpy $0 "The installation folder $R0 is the root folder of a drive; choose a folder on it."
    ${EndIf}
  ${ElseIf} $3 != "\\"
    StrCpy $0 "The installation folder $R0 is not a full path, such as D:\Tools\${PRODUCT}."
  ${EndIf}
FunctionEnd

; Sets $0 to 1 when $INSTDIR is below a Program Files folder, whose access list keeps users from
; writing, else to 0.
Function IsInProgramFiles
  StrCpy $0 0
  ${ForEach} $1 1 3 + 1
    ${If} $1 == 1
      StrCpy $2 "$PROGRAMFILES32\"
    ${ElseIf} $1 == 2
      StrCpy $2 "$PROGRAMFILES64\"
    ${Else}
      StrCpy $2 "$PROGRAMFILES\"
    ${EndIf}
    StrLen $3 $2
    StrCpy $4 "$INSTDIR" $3
    ${IfThen} $4 == $2 ${|} StrCpy $0 1 ${|}
  ${Next}
FunctionEnd

; Elsewhere the folder would keep what it inherits, which often lets users write: a user could
; then replace a program, or the uninstaller that a later setup runs with administrator rights.
; Before any file is written, Administrators own the folder and what is in it, and its access list
; is the one above, which what is in it inherits.
Function ProtectInstallFolder
  Call IsInProgramFiles
  ${IfThen} $0 == 1 ${|} Return ${|}
  CreateDirectory "$INSTDIR"
  ${ForEach} $1 1 3 + 1
    ${If} $1 == 1
      StrCpy $2 '/setowner ${ADMINISTRATORS} /T /C /Q'
    ${ElseIf} $1 == 2
      StrCpy $2 '/reset /T /C /Q'
    ${Else}
      StrCpy $2 '${FOLDER_ACCESS} /C /Q'
    ${EndIf}
    nsExec::ExecToLog '"$SYSDIR\icacls.exe" "$INSTDIR" $2'
    Pop $0
    ${If} $0 != 0
      Push "The access to $INSTDIR could not be limited to administrators (icacls: $0)."
      Call GiveUp
    ${EndIf}
  ${Next}
FunctionEnd

Function .onInit
  Call RequireAdministrator
  SetShellVarContext all
  ; NSIS passes over a /D= folder it finds unfit and installs into the default one: the folder as
  ; given is taken from the command line itself (where /D= is the last option).
  System::Call 'kernel32::GetCommandLineW() w .r0'
  ClearErrors
  ${GetOptions} $0 "/D=" $R0
  ${IfNot} ${Errors}
    Call FolderProblem
    ${If} $0 != ""
      Push $0
      Call GiveUp
    ${EndIf}
  ${EndIf}
  Call CloseRunningProgram
FunctionEnd

; A folder chosen on the folder page.
Function CheckChosenFolder
  StrCpy $R0 $INSTDIR
  Call FolderProblem
  ${If} $0 != ""
    MessageBox MB_OK|MB_ICONEXCLAMATION "$0"
    Abort
  ${EndIf}
FunctionEnd

Function un.onInit
  Call un.RequireAdministrator
  SetShellVarContext all
  Call un.CloseRunningProgram
FunctionEnd

Section
  ; Before anything changes: a folder that cannot be protected leaves the installed copy as it is.
  Call ProtectInstallFolder
  ; An installed copy, of this version or another, is removed first, so that no file of it stays
  ; and the list of installed programs keeps one entry. Its uninstaller runs in place (_?=) to be
  ; waited for, and so leaves itself behind.
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" InstallLocation
  ${If} $0 != ""
  ${AndIf} ${FileExists} "$0\${UNINSTALLER}"
    DetailPrint "Removing the installed copy in $0"
    ExecWait '"$0\${UNINSTALLER}" /S _?=$0' $1
    ${If} $1 <> 0
      MessageBox MB_OK|MB_ICONSTOP "The installed copy in $0 could not be removed." /SD IDOK
      SetErrorLevel 2
      Quit
    ${EndIf}
    Delete "$0\${UNINSTALLER}"
    RMDir "$0"
  ${EndIf}

  ; The uninstaller and the entry come first: an installation that stops half-way can still be
  ; uninstalled.
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" DisplayName "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" DisplayVersion "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" Publisher "${COMPANY}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" DisplayIcon "$INSTDIR\${PROGRAM_FILE},0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" InstallLocation "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" UninstallString '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" QuietUninstallString '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" VersionMajor ${VERSION_MAJOR}
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" VersionMinor ${VERSION_MINOR}
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" NoModify 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" NoRepair 1

  File "/oname=${PROGRAM_FILE}" "${PROGRAM}"
  File "/oname=${PRYLCTL_FILE}" "${PRYLCTL}"
  CreateShortcut "${SHORTCUT}" "$INSTDIR\${PROGRAM_FILE}" "" "$INSTDIR\${PROGRAM_FILE}" 0
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" EstimatedSize $0
SectionEnd

Section Uninstall
  Delete "$INSTDIR\${PROGRAM_FILE}"
  Delete "$INSTDIR\${PRYLCTL_FILE}"
  Delete "$INSTDIR\${UNINSTALLER}"
  ; Only an empty folder goes: files someone else put there stay.
  RMDir "$INSTDIR"
  Delete "${SHORTCUT}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ; Run from its folder, this uninstaller is a copy in a folder of its own in the temporary folder,
  ; whose removal waits for the next start of Windows.
  ${GetParent} "$EXEDIR" $0
  ${If} $0 == $TEMP
    RMDir /REBOOTOK "$EXEDIR"
  ${EndIf}
SectionEnd
