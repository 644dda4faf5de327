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
; 1 when the folder is to be made now: new (FolderMade 1), or found empty and made anew (0).
Var FolderFresh
; Under Wine every file belongs to the account Wine runs as, and Unix alone decides who may
; change it: that account stands for Administrators there. Empty on Windows.
Var WineAccount

; A folder the setup makes gets this owner and access list in the call that makes it, so that no
; one else ever holds it, not even for a moment: owner Administrators; Administrators and SYSTEM
; full control, Users read and run, all inherited by what is written into it; nothing inherited
; from the folder above (P).
!define FOLDER_SDDL "O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)"
!define TRUSTED_INSTALLER "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"
!define AUTHENTICATED_USERS "S-1-5-11"
; The rights that let an account take a folder over, or put, replace or remove what is in it:
; GENERIC_ALL, GENERIC_WRITE, WRITE_OWNER, WRITE_DAC, DELETE, FILE_DELETE_CHILD,
; FILE_ADD_SUBDIRECTORY and FILE_ADD_FILE.
!define TAKEOVER_RIGHTS 0x500D0046
!define FILE_ADD_SUBDIRECTORY 0x4
!define INHERIT_ONLY_ACE 0x8
!define ACCESS_ALLOWED_ACE_TYPE 0
!define ACCESS_DENIED_ACE_TYPE 1
!define ERROR_ALREADY_EXISTS 183

; Drops the closing backslashes of $R0: C:\ and C:\\ are C:.
Function DropClosingBackslashes
  ${Do}
    StrCpy $1 $R0 1 -1
    ${IfThen} $1 != "\" ${|} ${ExitDo} ${|}
    StrCpy $R0 $R0 -1
  ${Loop}
FunctionEnd

; Sets $R4 to 1 when $R1 (no closing backslash) is the root of a drive (C:) or of a share
; (\\server\share), else to 0.
Function IsRoot
  StrCpy $R4 0
  StrCpy $9 $R1 "" 1
  ${If} $9 == ":"
    StrCpy $R4 1
    Return
  ${EndIf}
  StrCpy $9 $R1 2
  ${IfThen} $9 != "\\" ${|} Return ${|}
  ; \\server\share holds one backslash after its first two.
  StrCpy $8 0
  StrLen $7 $R1
  StrCpy $6 2
  ${DoWhile} $6 < $7
    StrCpy $5 $R1 1 $6
    ${IfThen} $5 == "\" ${|} IntOp $8 $8 + 1 ${|}
    IntOp $6 $6 + 1
  ${Loop}
  ${IfThen} $8 <= 1 ${|} StrCpy $R4 1 ${|}
FunctionEnd

; Sets $8 to 1 when $R1 is Program Files itself (either of them on 64-bit Windows), else to 0.
Function IsProgramFiles
  StrCpy $8 0
  ; == ignores case, as Windows does in paths.
  ${If} $R1 == $PROGRAMFILES32
  ${OrIf} $R1 == $PROGRAMFILES64
  ${OrIf} $R1 == $PROGRAMFILES
    StrCpy $8 1
  ${EndIf}
FunctionEnd

; Sets $9 to the account $R9 (a SID) as text, S-1-...
Function AccountText
  Push $5
  Push $6
  StrCpy $9 "an account that cannot be named"
  System::Call 'advapi32::ConvertSidToStringSidW(p R9, *p .r6) i .r5'
  ${If} $5 <> 0
    System::Call 'kernel32::lstrcpynW(w .r9, p r6, i ${NSIS_MAX_STRLEN})'
    System::Call 'kernel32::LocalFree(p r6)'
  ${EndIf}
  Pop $6
  Pop $5
FunctionEnd

; Sets $8 to 1 when account $9 is one that may hold any folder of the machine anyway:
; Administrators, SYSTEM, TrustedInstaller; else to 0.
Function IsTrustedAccount
  StrCpy $8 0
  ${If} $9 == "S-1-5-32-544"
  ${OrIf} $9 == "S-1-5-18"
  ${OrIf} $9 == "${TRUSTED_INSTALLER}"
  ${OrIf} $9 == $WineAccount
    StrCpy $8 1
  ${EndIf}
FunctionEnd

; Sets $R5 to "" when folder $R3 lets no account but the trusted ones own it, change its list,
; write or delete in it; to why not otherwise ("is owned by ..."). $R4 is 1 for a root, where
; Authenticated Users may make folders, as Windows lets them on its drives. Entries that only
; pass to what is made below, and those that deny, give no one anything here.
Function OthersMayChange
  StrCpy $R5 ""
  ; SE_FILE_OBJECT; OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION
  System::Call 'advapi32::GetNamedSecurityInfoW(w R3, i 1, i 5, *p .R6, p 0, *p .R7, p 0, *p .R8) i .r5'
  ${If} $5 <> 0
    StrCpy $R5 "$R3 has an owner and access list that cannot be read (error $5)"
    Return
  ${EndIf}
  StrCpy $R9 $R6
  Call AccountText
  Call IsTrustedAccount
  ${If} $8 <> 1
    StrCpy $R5 "$R3 is owned by $9"
  ${ElseIf} $R7 = 0
    StrCpy $R5 "$R3 has no access list, which lets everyone change it"
  ${Else}
    StrCpy $6 0
    ${Do}
      System::Call 'advapi32::GetAce(p R7, i r6, *p .r7) i .r5'
      ${IfThen} $5 = 0 ${|} ${ExitDo} ${|}
      IntOp $6 $6 + 1
      ; ACE_HEADER (type, flags, size), then the rights and the account.
      System::Call '*$7(&i1 .r5, &i1 .r8, &i2, i .R6)'
      IntOp $8 $8 & ${INHERIT_ONLY_ACE}
      ${IfThen} $8 <> 0 ${|} ${Continue} ${|}
      ${IfThen} $5 = ${ACCESS_DENIED_ACE_TYPE} ${|} ${Continue} ${|}
      ${If} $5 <> ${ACCESS_ALLOWED_ACE_TYPE}
        StrCpy $R5 "$R3 has an entry in its access list of a kind that the setup does not read"
        ${ExitDo}
      ${EndIf}
      IntOp $R6 $R6 & ${TAKEOVER_RIGHTS}
      ${IfThen} $R6 = 0 ${|} ${Continue} ${|}
      IntOp $R9 $7 + 8
      Call AccountText
      Call IsTrustedAccount
      ${IfThen} $8 = 1 ${|} ${Continue} ${|}
      ${If} $R4 = 1
      ${AndIf} $9 == "${AUTHENTICATED_USERS}"
      ${AndIf} $R6 = ${FILE_ADD_SUBDIRECTORY}
        ${Continue}
      ${EndIf}
      StrCpy $R5 "$R3 lets $9 change it or what is in it"
      ${ExitDo}
    ${Loop}
  ${EndIf}
  System::Call 'kernel32::LocalFree(p R8)'
FunctionEnd

; Sets $R5 to "" when every folder above $R3, up to the root or up to Program Files (Windows'
; own), lets no one but the trusted accounts in (see OthersMayChange); to why not otherwise. One
; who could change a folder above could rename the installation folder away and put their own in
; its place. Keeps $R1.
Function AncestorProblem
  Push $R1
  StrCpy $R1 $R3
  StrCpy $R5 ""
  ${Do}
    ${GetParent} $R1 $R1
    ${IfThen} $R1 == "" ${|} ${ExitDo} ${|}
    Call IsProgramFiles
    ${IfThen} $8 = 1 ${|} ${ExitDo} ${|}
    Call IsRoot
    StrCpy $R3 $R1
    ; A root is asked for as C:\ (C: alone is the current folder on C:).
    ${IfThen} $R4 = 1 ${|} StrCpy $R3 "$R1\" ${|}
    Call OthersMayChange
    ${IfThen} $R5 != "" ${|} ${ExitDo} ${|}
    ${IfThen} $R4 = 1 ${|} ${ExitDo} ${|}
  ${Loop}
  Pop $R1
FunctionEnd

; Sets $0 to why $R0 cannot be the installation folder, or to "" when it can, and then $R0 to the
; folder as Windows reads it (. and .. resolved, long names, no closing backslash) and the Folder*
; variables. It must be a full path (C:\..., \\server\share\...), not a drive's or a share's root,
; where the program's files would sit among everything else there, nor Program Files itself; its
; folder above must exist, and it and every folder above (up to Program Files, or the root) must
; let no one but administrators change them. And it must be a folder of the setup's own: a new or
; empty one, or the installed copy's while still protected. Protecting another folder would take
; what others keep there.
Function FolderProblem
  StrCpy $0 ""
  Call DropClosingBackslashes
  StrCpy $1 $R0 2 1
  StrCpy $2 $R0 2
  StrCpy $3 $R0 4
  ${If} $3 == "\\?\"
  ${OrIf} $3 == "\\.\"
    StrCpy $0 "The installation folder $R0 is a device path; give it as D:\Tools\${PRODUCT} or \\server\share\${PRODUCT}."
    Return
  ${EndIf}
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
  StrCpy $R1 $R0
  Call IsRoot
  ${If} $R4 = 1
    ${If} $2 == "\\"
      StrCpy $0 "The installation folder $R0 is the root folder of a share; choose a folder in it."
    ${Else}
      StrCpy $0 "The installation folder $R0 is the root folder of a drive; choose a folder on it."
    ${EndIf}
    Return
  ${EndIf}

  ; Long names, so that C:\PROGRA~1 is Program Files and the installed copy's folder is found
  ; however it is spelt.
  ${GetParent} $R0 $R1
  ${GetFileName} $R0 $R2
  Call IsRoot
  StrCpy $1 $R1
  ${IfThen} $R4 = 1 ${|} StrCpy $1 "$R1\" ${|}
  System::Call 'kernel32::GetLongPathNameW(w r1, w .R1, i ${NSIS_MAX_STRLEN}) i .r3'
  ${If} $3 = 0
  ${OrIf} $3 >= ${NSIS_MAX_STRLEN}
    StrCpy $0 "The folder $1 that is to hold the installation folder does not exist; make it first, or choose another folder."
    Return
  ${EndIf}
  StrCpy $R0 $R1
  Call DropClosingBackslashes
  StrCpy $R0 "$R0\$R2"
  ${If} ${FileExists} "$R0"
    System::Call 'kernel32::GetLongPathNameW(w R0, w .R1, i ${NSIS_MAX_STRLEN}) i .r3'
    ${If} $3 <> 0
    ${AndIf} $3 < ${NSIS_MAX_STRLEN}
      StrCpy $R0 $R1
    ${EndIf}
  ${EndIf}
  StrCpy $R1 $R0
  Call IsProgramFiles
  ${If} $8 = 1
    StrCpy $0 "The installation folder $R0 is Program Files itself; choose a folder in it, such as $R0\${PRODUCT}."
    Return
  ${EndIf}
  StrCpy $R3 $R0
  Call AncestorProblem
  ${If} $R5 != ""
    StrCpy $0 "$R5, so others could replace what is installed below it; the setup installs only below folders that only administrators may change. Choose another folder."
    Return
  ${EndIf}

  StrCpy $FolderMade 0
  StrCpy $FolderFresh 0
  ReadRegStr $1 HKLM "${UNINSTALL_KEY}" InstallLocation
  ${IfNot} ${FileExists} "$R0"
    StrCpy $FolderMade 1
    StrCpy $FolderFresh 1
  ${ElseIf} $R0 == $1
    StrCpy $R3 $R0
    StrCpy $R4 0
    Call OthersMayChange
    ${If} $R5 != ""
      StrCpy $0 "The installed copy in $R0 is no longer protected: $R5. Nothing was run from it or changed; remove it by hand, then run the setup again."
      Return
    ${EndIf}
    ReadRegDWORD $FolderMade HKLM "${UNINSTALL_KEY}" ${FOLDER_MADE}
    ${IfThen} $FolderMade != 1 ${|} StrCpy $FolderMade 0 ${|}
  ${Else}
    ${DirState} "$R0" $1
    ${If} $1 == 0
      StrCpy $FolderFresh 1
    ${Else}
      StrCpy $0 "The installation folder $R0 already holds files and is no installed copy of ${PRODUCT}; choose an empty or new folder."
    ${EndIf}
  ${EndIf}
FunctionEnd

; Sets $0 to why the installed copy, when it is in a folder other than $INSTDIR, cannot be
; removed, or to "". Its files are removed only while no one but administrators could have
; changed its folder, nor the folders above it.
Function InstalledCopyProblem
  StrCpy $0 ""
  ReadRegStr $R3 HKLM "${UNINSTALL_KEY}" InstallLocation
  ${If} $R3 == ""
  ${OrIf} $R3 == $INSTDIR
  ${OrIfNot} ${FileExists} "$R3\*.*"
    Return
  ${EndIf}
  Push $R3
  Call AncestorProblem
  Pop $R3
  ${If} $R5 == ""
    StrCpy $R4 0
    Call OthersMayChange
  ${EndIf}
  ${If} $R5 != ""
    StrCpy $0 "The installed copy in $R3 is no longer protected: $R5. Nothing was run from it or changed; remove it by hand, then run the setup again."
  ${EndIf}
FunctionEnd

; Makes the installation folder when it is new or was found empty, with its owner and access list
; in the same call. A folder that exists by then was made by someone else meanwhile, and an empty
; one that cannot be removed is held by some other program: either ends the setup, before
; anything was written. A drive that keeps no access lists (FAT) makes the folder without them:
; the folder is read back and goes again if others could change it.
Function MakeInstallFolder
  ${IfThen} $FolderFresh != 1 ${|} Return ${|}
  ${If} $FolderMade != 1
    System::Call 'kernel32::RemoveDirectoryW(w "$INSTDIR") i .r0 ?e'
    Pop $1
    ${If} $0 = 0
      Push "The empty folder $INSTDIR could not be removed to be made anew (error $1): another program may hold it. Nothing was installed."
      Call GiveUp
    ${EndIf}
  ${EndIf}
  System::Call 'advapi32::ConvertStringSecurityDescriptorToSecurityDescriptorW(w "${FOLDER_SDDL}", i 1, *p .r2, p 0) i .r0'
  ${If} $0 = 0
    Push "The access list for $INSTDIR could not be made; nothing was installed."
    Call GiveUp
  ${EndIf}
  ; SECURITY_ATTRIBUTES: its size, the descriptor, handles not inherited.
  System::Call '*(i 12, p r2, i 0) p .r3'
  System::Call 'kernel32::CreateDirectoryW(w "$INSTDIR", p r3) i .r0 ?e'
  Pop $1
  System::Free $3
  System::Call 'kernel32::LocalFree(p r2)'
  ${If} $0 = 0
    ${If} $1 = ${ERROR_ALREADY_EXISTS}
      Push "The folder $INSTDIR was made by someone else while the setup prepared it; nothing was installed."
    ${Else}
      Push "The installation folder $INSTDIR could not be made (error $1); nothing was installed."
    ${EndIf}
    Call GiveUp
  ${EndIf}
  StrCpy $R3 $INSTDIR
  StrCpy $R4 0
  Call OthersMayChange
  ${If} $R5 != ""
    System::Call 'kernel32::RemoveDirectoryW(w "$INSTDIR")'
    Push "The folder $INSTDIR did not keep its access list ($R5): its drive may keep none. Nothing was installed."
    Call GiveUp
  ${EndIf}
FunctionEnd

Function .onInit
  Call RequireAdministrator
  SetShellVarContext all
  StrCpy $WineAccount ""
  System::Call 'kernel32::GetModuleHandleW(w "ntdll.dll") p .r0'
  System::Call 'kernel32::GetProcAddress(p r0, m "wine_get_version") p .r0'
  ${IfThen} $0 <> 0 ${|} StrCpy $WineAccount "S-1-5-21-0-0-0-1000" ${|}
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
  ; protected leaves the installed copy as it is, and the running program too.
  StrCpy $R0 $INSTDIR
  Call FolderProblem
  ${If} $0 != ""
    Push $0
    Call GiveUp
  ${EndIf}
  StrCpy $INSTDIR $R0
  Call InstalledCopyProblem
  ${If} $0 != ""
    Push $0
    Call GiveUp
  ${EndIf}
  Call CloseRunningProgram
  Call MakeInstallFolder
  ; An installed copy, of this version or another, is removed first, so that no file of it stays
  ; and the list of installed programs keeps one entry. The setup removes its files itself: it
  ; runs nothing from that folder, whose uninstaller it did not write.
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" InstallLocation
  ReadRegDWORD $2 HKLM "${UNINSTALL_KEY}" ${FOLDER_MADE}
  ${If} $0 != ""
  ${AndIf} ${FileExists} "$0\*.*"
    DetailPrint "Removing the installed copy in $0"
    Delete "$0\${PROGRAM_FILE}"
    Delete "$0\${PRYLCTL_FILE}"
    Delete "$0\${UNINSTALLER}"
    ${If} ${FileExists} "$0\${PROGRAM_FILE}"
    ${OrIf} ${FileExists} "$0\${PRYLCTL_FILE}"
    ${OrIf} ${FileExists} "$0\${UNINSTALLER}"
      Push "The installed copy in $0 could not be removed: a file of it is in use."
      Call GiveUp
    ${EndIf}
    ; Its folder goes, when empty, if a setup made it, and unless this installation goes there.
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
  ; A file that another program still holds stays: the uninstaller, its entry and the Start menu
  ; entry stay with it, so that the uninstall can be run again, and it ends with a failure code.
  ${If} ${FileExists} "$INSTDIR\${PROGRAM_FILE}"
  ${OrIf} ${FileExists} "$INSTDIR\${PRYLCTL_FILE}"
    MessageBox MB_OK|MB_ICONSTOP "A file of ${PRODUCT} in $INSTDIR is in use and could not be removed. Close the program that uses it, then uninstall again." /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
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
