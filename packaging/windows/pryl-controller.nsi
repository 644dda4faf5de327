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
; Files' own, set in one call: Administrators (S-1-5-32-544) and SYSTEM (S-1-5-18) may change it,
; Users (S-1-5-32-545) read and run, nothing is inherited from the folder above.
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

; The uninstall entry's value that says whether a setup made the installation folder (1), which
; the uninstaller then removes once empty, or found it in place (0), which stays.
!define FOLDER_MADE "PrylFolderMade"
Var FolderMade
; 1 when the folder is to be made now: new, or found empty.
Var FolderFresh
; 1 when the folder is a Program Files folder or below one, whose access list keeps users from
; writing already.
Var FolderInProgramFiles

; Drops the closing backslashes of $R0: C:\ and C:\\ are C:.
Function DropClosingBackslashes
  ${Do}
    StrCpy $1 $R0 1 -1
    ${IfThen} $1 != "\" ${|} ${ExitDo} ${|}
    StrCpy $R0 $R0 -1
  ${Loop}
FunctionEnd

; Sets FolderInProgramFiles for $R0, a full path without closing backslash.
Function IsInProgramFiles
  StrCpy $FolderInProgramFiles 0
  ${ForEach} $1 1 3 + 1
    ${If} $1 == 1
      StrCpy $2 "$PROGRAMFILES32"
    ${ElseIf} $1 == 2
      StrCpy $2 "$PROGRAMFILES64"
    ${Else}
      StrCpy $2 "$PROGRAMFILES"
    ${EndIf}
    StrLen $3 "$2\"
    StrCpy $4 $R0 $3
    ; == ignores case, as Windows does in paths.
    ${If} $R0 == $2
    ${OrIf} $4 == "$2\"
      StrCpy $FolderInProgramFiles 1
    ${EndIf}
  ${Next}
FunctionEnd

; Sets $0 to why $R0 cannot be the installation folder, or to "" when it can, and then $R0 to the
; folder as Windows reads it (. and .. resolved, no closing backslash) and the Folder* variables.
; It must be a full path (C:\..., \\server\share\...), not a drive's root, where the program's
; files would sit among everything else on the drive, and a folder of the setup's own: a new or
; empty one, or the installed copy's. Protecting another folder would take what others keep there;
; Program Files and what is below it need nothing of the setup.
Function FolderProblem
  StrCpy $0 ""
  Call DropClosingBackslashes
  StrCpy $1 $R0 2 1
  StrCpy $2 $R0 2
  ${If} $1 == ":"
    StrCpy $R0 "$R0\"
  ${ElseIf} $1 != ":\"
  ${AndIf} $2 != "\\"
    StrCpy $0 "The installation folder $R0 is not a full path, such as D:\Tools\${PRODUCT}."
    Return
  ${EndIf}
  System::Call 'kernel32::GetFullPathNameW(w R0, i ${NSIS_MAX_STRLEN}, w .R1, p 0) i .r1'
  ${If} $1 = 0
  ${OrIf} $1 >= ${NSIS_MAX_STRLEN}
    StrCpy $0 "The installation folder $R0 is not a path that Windows can use."
    Return
  ${EndIf}
  StrCpy $R0 $R1
  Call DropClosingBackslashes
  StrCpy $1 $R0 "" 1
  ${If} $1 == ":"
    StrCpy $0 "The installation folder $R0 is the root folder of a drive; choose a folder on it."
    Return
  ${EndIf}

  Call IsInProgramFiles
  StrCpy $FolderMade 0
  StrCpy $FolderFresh 0
  ReadRegStr $1 HKLM "${UNINSTALL_KEY}" InstallLocation
  ${IfNot} ${FileExists} "$R0"
    StrCpy $FolderMade 1
    StrCpy $FolderFresh 1
  ${ElseIf} $R0 == $1
    ReadRegDWORD $FolderMade HKLM "${UNINSTALL_KEY}" ${FOLDER_MADE}
    ${IfThen} $FolderMade != 1 ${|} StrCpy $FolderMade 0 ${|}
  ${ElseIf} $FolderInProgramFiles != 1
    ${DirState} "$R0" $1
    ${If} $1 == 0
      StrCpy $FolderFresh 1
    ${Else}
      StrCpy $0 "The installation folder $R0 already holds files and is no installed copy of ${PRODUCT}; choose an empty or new folder."
    ${EndIf}
  ${EndIf}
FunctionEnd

; Sets $0 to why an icacls call ($R1: what it does, $R2: its arguments) on $INSTDIR failed, or to "".
Function SetFolderAccess
  nsExec::ExecToLog '"$SYSDIR\icacls.exe" "$INSTDIR" $R2'
  Pop $0
  ${If} $0 == 0
    StrCpy $0 ""
  ${Else}
    StrCpy $0 "$R1 of $INSTDIR could not be set (icacls: $0)."
  ${EndIf}
FunctionEnd

; Outside Program Files a folder would keep what it inherits, which often lets users write: a user
; could then replace a program, or the uninstaller that a later setup runs with administrator
; rights. Before any file is written, the folder's access list is the one above, which what the
; setup writes into it inherits; only then are Administrators made its owner, so that an owner
; who could change the list back is one no more. Nothing below it is touched: a folder made now
; must still be empty then, and an installed copy's had this list already. A step that fails
; leaves the list as it was or protected, never open. An empty folder found in place is made anew
; (where it can be removed), so that no entry of its old list stays.
Function ProtectInstallFolder
  ${IfThen} $FolderInProgramFiles == 1 ${|} Return ${|}
  ${If} $FolderFresh == 1
    RMDir "$INSTDIR"
    ClearErrors
    CreateDirectory "$INSTDIR"
    ${If} ${Errors}
    ${OrIfNot} ${FileExists} "$INSTDIR\*.*"
      Push "The installation folder $INSTDIR could not be made."
      Call GiveUp
    ${EndIf}
  ${EndIf}
  ${ForEach} $3 1 2 + 1
    ${If} $3 == 1
      StrCpy $R1 "The access list"
      StrCpy $R2 '${FOLDER_ACCESS} /Q'
    ${Else}
      StrCpy $R1 "The owner"
      StrCpy $R2 '/setowner ${ADMINISTRATORS} /Q'
    ${EndIf}
    Call SetFolderAccess
    ${If} $0 != ""
      Push $0
      Call GiveUp
    ${EndIf}
  ${Next}
  ${If} $FolderFresh == 1
    ${DirState} "$INSTDIR" $0
    ${If} $0 != 0
      Push "Something was put into $INSTDIR while its access was being limited to administrators; nothing was installed."
      Call GiveUp
    ${EndIf}
  ${EndIf}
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
    StrCpy $INSTDIR $R0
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
  StrCpy $INSTDIR $R0
FunctionEnd

Function un.onInit
  Call un.RequireAdministrator
  SetShellVarContext all
  Call un.CloseRunningProgram
FunctionEnd

Section
  ; The folder once more as it is now, and so also one that neither /D= nor the folder page chose
  ; (the installed copy's, or the default). Before anything changes: a folder that cannot be
  ; protected leaves the installed copy as it is.
  StrCpy $R0 $INSTDIR
  Call FolderProblem
  ${If} $0 != ""
    Push $0
    Call GiveUp
  ${EndIf}
  StrCpy $INSTDIR $R0
  Call ProtectInstallFolder
  ; An installed copy, of this version or another, is removed first, so that no file of it stays
  ; and the list of installed programs keeps one entry. Its uninstaller runs in place (_?=) to be
  ; waited for, and so leaves itself behind.
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" InstallLocation
  ReadRegDWORD $2 HKLM "${UNINSTALL_KEY}" ${FOLDER_MADE}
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
    ; Its folder goes, when empty, if a setup made it, and unless this installation goes there
    ; (protected already).
    ${If} $2 == 1
    ${AndIf} $0 != $INSTDIR
      RMDir "$0"
    ${EndIf}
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
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" ${FOLDER_MADE} $FolderMade

  File "/oname=${PROGRAM_FILE}" "${PROGRAM}"
  File "/oname=${PRYLCTL_FILE}" "${PRYLCTL}"
  CreateShortcut "${SHORTCUT}" "$INSTDIR\${PROGRAM_FILE}" "" "$INSTDIR\${PROGRAM_FILE}" 0
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" EstimatedSize $0
SectionEnd

Section Uninstall
  ReadRegStr $1 HKLM "${UNINSTALL_KEY}" InstallLocation
  ReadRegDWORD $2 HKLM "${UNINSTALL_KEY}" ${FOLDER_MADE}
  Delete "$INSTDIR\${PROGRAM_FILE}"
  Delete "$INSTDIR\${PRYLCTL_FILE}"
  Delete "$INSTDIR\${UNINSTALLER}"
  ; The folder goes only where a setup made it, and only when empty: files someone else put there
  ; stay, and so does a folder that was there before.
  ${If} $2 == 1
  ${AndIf} $1 == $INSTDIR
    RMDir "$INSTDIR"
  ${EndIf}
  Delete "${SHORTCUT}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ; Run from its folder, this uninstaller is a copy in a folder of its own in the temporary folder,
  ; whose removal waits for the next start of Windows.
  ${GetParent} "$EXEDIR" $0
  ${If} $0 == $TEMP
    RMDir /REBOOTOK "$EXEDIR"
  ${EndIf}
SectionEnd
