; Per-user installer of Corvantis for Windows, built on Linux with makensis (Debian's nsis):
;
;   makensis -INPUTCHARSET UTF8 -DVERSION=0.1.0 -DPROGRAM_DIR=<folder with the exe and the
;            WebView2 loader> -DOUTFILE=<installer.exe> [-DMAKENSIS=<makensis>]
;            corvantis-desktop.nsi
;
; Installs into the user's local programs folder without elevation, registers the
; corvantis-desktop URL protocol for the current user (the sign-in callback reaches the program
; through it), adds a Start-menu entry and, unless the user turns it off, starts Corvantis when
; the user signs in to Windows: capture only happens while the program runs. The uninstaller
; removes all of it and leaves the user's data alone: the activity store (in the roaming
; application data folder) and the web view's data (in the local one), which holds the
; backend session, so that a reinstall finds the user signed in with the same history.
;
; Neither runs while Corvantis is open (the program's files are in use): interactively they
; offer to close it, silently they fail with exit status 2 and change nothing. The installer
; checks for the WebView2 runtime that the program needs and, when it is missing, offers its
; download page.
;
; Silent install: /S (start at sign-in on), /S /NOAUTOSTART (off). Silent uninstall:
; uninstall.exe /S, which waits for the uninstall to finish and ends with its status (see
; uninstall-launcher.nsi; the uninstaller proper is uninstall-steps.exe beside it).
;
; Signing: with -DSIGN_COMMAND="<command>" (the command takes the file to sign as its last
; argument) the uninstaller is signed before it is packed and the installer once it is built.

Unicode true
; The program is 64-bit only; a 64-bit installer also runs where 32-bit support is absent.
Target amd64-unicode
!include MUI2.nsh
!include FileFunc.nsh
!include Sections.nsh
!include LogicLib.nsh
!include WinMessages.nsh

!ifndef VERSION
  !error "VERSION is not defined"
!endif
!ifndef PROGRAM_DIR
  !error "PROGRAM_DIR is not defined"
!endif
!ifndef OUTFILE
  !define OUTFILE "corvantis-desktop-${VERSION}-setup.exe"
!endif

!define EXE "corvantis-desktop.exe"
!define SCHEME "corvantis-desktop"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\com.arvelmont.corvantis-desktop"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define RUN_VALUE "Corvantis"
; The class of the program's main window (src/lib/windows/win_shell.cpp).
!define WINDOW_CLASS "com.arvelmont.corvantis-desktop.main"
; The mutex every process of the program holds for its whole life, from before its window
; exists (src/lib/windows/running_mark.h).
!define RUNNING_MUTEX "Local\com.arvelmont.corvantis-desktop.running"
!define STEPS "uninstall-steps.exe"
!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_DOWNLOAD "https://developer.microsoft.com/microsoft-edge/webview2/#download"

Name "Corvantis"
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\Corvantis"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
SetCompressor /SOLID lzma
; A file that cannot be written (the program still runs) fails the install instead of being
; skipped with the old one left in place.
AllowSkipFiles off
!ifdef SIGN_COMMAND
  !uninstfinalize '${SIGN_COMMAND} "%1"' = 0
  !finalize '${SIGN_COMMAND} "%1"' = 0
  !define LAUNCHER_SIGNING '"-DSIGN_COMMAND=${SIGN_COMMAND}"'
!else
  !define LAUNCHER_SIGNING ""
!endif
; uninstall.exe, built here (and signed the same way); makensis works in the folder of this
; script. MAKENSIS names the compiler when it is not on the PATH.
!ifndef MAKENSIS
  !define MAKENSIS "makensis"
!endif
!tempfile LAUNCHER
!system '"${MAKENSIS}" -V2 -INPUTCHARSET UTF8 -DVERSION=${VERSION} "-DOUTFILE=${LAUNCHER}" ${LAUNCHER_SIGNING} uninstall-launcher.nsi' = 0

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "corvantis-desktop"
VIAddVersionKey /LANG=0 "FileDescription" "Instalador de Corvantis"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "Arvelmont"

!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!define MUI_FINISHPAGE_RUN_TEXT "Abrir Corvantis ahora"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Spanish"

Section "Corvantis" SecProgram
  SectionIn RO
  SetRegView 64
  Call RefuseFolderNeedingElevation
  SetOutPath "$INSTDIR"
  File "${PROGRAM_DIR}/${EXE}"
  File "${PROGRAM_DIR}/WebView2Loader.dll"
  WriteUninstaller "$INSTDIR\${STEPS}"
  File "/oname=uninstall.exe" "${LAUNCHER}"

  ; The sign-in callback: the browser opens corvantis-desktop://auth-callback?..., Windows
  ; starts the program with the whole URL as its one argument.
  WriteRegStr HKCU "Software\Classes\${SCHEME}" "" "URL:${SCHEME}"
  WriteRegStr HKCU "Software\Classes\${SCHEME}" "URL Protocol" ""
  WriteRegStr HKCU "Software\Classes\${SCHEME}\DefaultIcon" "" "$\"$INSTDIR\${EXE}$\",0"
  WriteRegStr HKCU "Software\Classes\${SCHEME}\shell\open\command" "" "$\"$INSTDIR\${EXE}$\" $\"%1$\""

  CreateShortcut "$SMPROGRAMS\Corvantis.lnk" "$INSTDIR\${EXE}"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Corvantis"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Arvelmont"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$\"$INSTDIR\${EXE}$\""
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" "$\"$INSTDIR\uninstall.exe$\""
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" "$\"$INSTDIR\uninstall.exe$\" /S"
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Section "Iniciar Corvantis al iniciar sesión en Windows" SecAutostart
  SetRegView 64
  WriteRegStr HKCU "${RUN_KEY}" "${RUN_VALUE}" "$\"$INSTDIR\${EXE}$\""
SectionEnd

; Last: an earlier install's start at sign-in goes unless this one asks for it again, and only
; once the files and the registration are in place (a copy that failed ended the install before
; this, leaving the earlier version as it was, still starting at sign-in).
Section "-SignInStartOff"
  SetRegView 64
  ${IfNot} ${SectionIsSelected} ${SecAutostart}
    DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
  ${EndIf}
SectionEnd
!delfile "${LAUNCHER}"

LangString DESC_PROGRAM ${LANG_SPANISH} "El programa, su entrada en el menú Inicio y el enlace de inicio de sesión."
LangString DESC_AUTOSTART ${LANG_SPANISH} "Corvantis solo registra la actividad mientras está abierto."
!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecProgram} $(DESC_PROGRAM)
  !insertmacro MUI_DESCRIPTION_TEXT ${SecAutostart} $(DESC_AUTOSTART)
!insertmacro MUI_FUNCTION_DESCRIPTION_END

; $R9 is 1 while any process of the program runs (its mutex exists: also while it starts or
; while a second start waits to hand over its link), else 0.
!macro PROGRAM_RUNNING
  StrCpy $R9 0
  System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${RUNNING_MUTEX}") p .R8 ?e'
  Pop $R7
  ${If} $R8 P<> 0
    System::Call 'kernel32::CloseHandle(p R8)'
    StrCpy $R9 1
  ${ElseIf} $R7 = 5
    ; ERROR_ACCESS_DENIED: it exists.
    StrCpy $R9 1
  ${Else}
    FindWindow $R8 "${WINDOW_CLASS}"
    ${If} $R8 != 0
      StrCpy $R9 1
    ${EndIf}
  ${EndIf}
!macroend

; Ends the install or uninstall (status 2) while the program runs; interactively the user may
; close it from here first.
!macro REFUSE_WHILE_RUNNING
  !insertmacro PROGRAM_RUNNING
  ${If} $R9 == 1
    ${If} ${Silent}
      SetErrorLevel 2
      Quit
    ${EndIf}
    MessageBox MB_YESNO|MB_ICONEXCLAMATION "Corvantis está abierto. Hay que cerrarlo para continuar. ¿Cerrarlo ahora?" IDYES close_now
    SetErrorLevel 2
    Quit
    close_now:
    ; The process ends shortly after its window; its files are free once it has. A start still
    ; under way shows its window first, which is then closed as well.
    StrCpy $1 0
    ${Do}
      FindWindow $0 "${WINDOW_CLASS}"
      ${If} $0 != 0
        SendMessage $0 ${WM_CLOSE} 0 0 /TIMEOUT=5000
      ${EndIf}
      Sleep 250
      IntOp $1 $1 + 1
      !insertmacro PROGRAM_RUNNING
      ${If} $R9 == 0
      ${OrIf} $1 >= 40
        ${ExitDo}
      ${EndIf}
    ${Loop}
    ${If} $R9 == 1
      MessageBox MB_OK|MB_ICONSTOP "Corvantis sigue abierto. Ciérrelo y vuelva a intentarlo."
      SetErrorLevel 2
      Quit
    ${EndIf}
    Sleep 1000
  ${EndIf}
!macroend

Function .onInit
  !insertmacro REFUSE_WHILE_RUNNING
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/NOAUTOSTART" $1
  ${IfNot} ${Errors}
    !insertmacro UnselectSection ${SecAutostart}
  ${EndIf}
  Call CheckWebView2Runtime
FunctionEnd

Function un.onInit
  ; uninstall.exe's last step, where a running program cannot be moved: once it has ended
  ; (process id /AFTER=), it and the then empty install folder go.
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/AFTER=" $1
  ${IfNot} ${Errors}
    System::Call 'kernel32::OpenProcess(i 0x00100000, i 0, i r1) p .r2'
    ${If} $2 P<> 0
      System::Call 'kernel32::WaitForSingleObject(p r2, i 30000)'
      System::Call 'kernel32::CloseHandle(p r2)'
    ${EndIf}
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    Quit
  ${EndIf}
  !insertmacro REFUSE_WHILE_RUNNING
FunctionEnd

; The program shows its window with the WebView2 runtime, which Windows 10 may lack: its
; version is the pv value of the runtime's EdgeUpdate client, per machine or per user.
Function CheckWebView2Runtime
  SetRegView 64
  ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\${WEBVIEW2_CLIENT}" "pv"
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKCU "Software\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ${IfNot} ${Silent}
      MessageBox MB_YESNO|MB_ICONINFORMATION "Corvantis necesita Microsoft Edge WebView2 Runtime, que no está instalado en este equipo. ¿Abrir ahora su página de descarga? Corvantis se instalará igualmente." IDNO done
      ExecShell "open" "${WEBVIEW2_DOWNLOAD}"
    ${EndIf}
  ${EndIf}
  done:
FunctionEnd

; The install is per user: a folder that needs an administrator (Program Files, Windows) would
; fail half-way or put the program where the user cannot update it.
Function .onVerifyInstDir
  Push $INSTDIR
  Call NeedsElevation
  Pop $0
  ${If} $0 == 1
    Abort
  ${EndIf}
FunctionEnd

Function RefuseFolderNeedingElevation
  Push $INSTDIR
  Call NeedsElevation
  Pop $0
  ${If} $0 == 1
    ${IfNot} ${Silent}
      MessageBox MB_OK|MB_ICONSTOP "Elija una carpeta propia del usuario: $INSTDIR necesita permisos de administrador."
    ${EndIf}
    SetErrorLevel 2
    Quit
  ${EndIf}
FunctionEnd

!macro UNDER_FOLDER ROOT
  StrLen $1 "${ROOT}"
  StrCpy $2 $0 $1
  ${If} $1 > 0
  ${AndIf} $2 == "${ROOT}"
    StrCpy $2 $0 1 $1
    ${If} $2 == ""
    ${OrIf} $2 == "\"
      StrCpy $3 1
    ${EndIf}
  ${EndIf}
!macroend

; $4 = the path of the known folder with id GUID, or "" when the system has none.
!macro KNOWN_FOLDER GUID
  StrCpy $4 ""
  System::Call 'shell32::SHGetKnownFolderPath(g "${GUID}", i 0, p 0, *p .r5) i .r2'
  ${If} $2 = 0
    System::Call '*$5(&w${NSIS_MAX_STRLEN} .r4)'
  ${EndIf}
  System::Call 'ole32::CoTaskMemFree(p r5)'
!macroend

!macro UNDER_KNOWN_FOLDER GUID
  !insertmacro KNOWN_FOLDER "${GUID}"
  !insertmacro UNDER_FOLDER "$4"
!macroend

; 1 when the folder on the stack needs an administrator: under either Program Files folder or
; Windows, or the system drive's root itself; else 0.
Function NeedsElevation
  Exch $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  ; The full form: "C:\Users\ana\..\..\Program Files" is Program Files.
  System::Call 'kernel32::GetFullPathNameW(w r0, i ${NSIS_MAX_STRLEN}, w .r1, p 0) i .r2'
  ${If} $2 > 0
    StrCpy $0 $1
  ${EndIf}
  StrCpy $3 0
  ; FOLDERID_ProgramFiles, FOLDERID_ProgramFilesX86, FOLDERID_ProgramFilesX64, FOLDERID_Windows
  !insertmacro UNDER_KNOWN_FOLDER "{905e63b6-c1bf-494e-b29c-65b732d3d21a}"
  !insertmacro UNDER_KNOWN_FOLDER "{7C5A40EF-A0FB-4BFC-874A-C0F2E0B9FA8E}"
  !insertmacro UNDER_KNOWN_FOLDER "{6D809377-6AF0-444b-8957-A3773F02200E}"
  !insertmacro UNDER_KNOWN_FOLDER "{F38BF404-1D43-42F2-9305-67DE0B28FC23}"
  !insertmacro UNDER_FOLDER "$PROGRAMFILES"
  !insertmacro UNDER_FOLDER "$PROGRAMFILES64"
  !insertmacro UNDER_FOLDER "$WINDIR"
  ; The system drive's root ("C:" or "C:\"), where only an administrator may put files.
  StrCpy $1 $WINDIR 2
  ${If} $0 == $1
  ${OrIf} $0 == "$1\"
    StrCpy $3 1
  ${EndIf}
  StrCpy $0 $3
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

Section "Uninstall"
  SetRegView 64
  Delete "$INSTDIR\${EXE}"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\${STEPS}"
  Delete "$INSTDIR\uninstall.exe"
  ${If} ${FileExists} "$INSTDIR\uninstall.exe"
    ; It runs (it waits for these steps), so Windows keeps the file; a running program may still
    ; be moved, out of the folder so that the folder can go. The temporary folder keeps it.
    GetTempFileName $0
    Delete $0
    Rename "$INSTDIR\uninstall.exe" $0
  ${EndIf}
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Corvantis.lnk"
  DeleteRegKey HKCU "Software\Classes\${SCHEME}"
  DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
