; The uninstall.exe that the Apps list, the README and scripted uninstalls start: it runs the
; uninstall steps (uninstall-steps.exe, the uninstaller proper, beside it) from a copy in the
; temporary folder, waits for them and ends with their exit status. An uninstaller started
; from the install folder without `_?=` would hand itself to such a copy and end at once with
; status 0, whatever the copy then did (refused because Corvantis runs, or failed).
;
; Built by corvantis-desktop.nsi; the parameters (/S for a silent uninstall) pass on unchanged.

Unicode true
Target amd64-unicode
!include FileFunc.nsh
!include LogicLib.nsh

!ifndef VERSION
  !error "VERSION is not defined"
!endif
!ifndef OUTFILE
  !error "OUTFILE is not defined"
!endif
!define STEPS "uninstall-steps.exe"

Name "Corvantis"
OutFile "${OUTFILE}"
RequestExecutionLevel user
; The steps show the uninstaller's pages (or none with /S); this program shows nothing itself.
SilentInstall silent
!ifdef SIGN_COMMAND
  !finalize '${SIGN_COMMAND} "%1"' = 0
!endif

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "corvantis-desktop"
VIAddVersionKey /LANG=0 "FileDescription" "Desinstalador de Corvantis"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "Arvelmont"

Section
  ${GetParameters} $0
  ${IfNot} ${FileExists} "$EXEDIR\${STEPS}"
    MessageBox MB_OK|MB_ICONSTOP "Falta $EXEDIR\${STEPS}: vuelva a instalar Corvantis para poder desinstalarlo." /SD IDOK
    SetErrorLevel 1
    Quit
  ${EndIf}
  InitPluginsDir
  ClearErrors
  CopyFiles /SILENT "$EXEDIR\${STEPS}" "$PLUGINSDIR\${STEPS}"
  ${If} ${Errors}
    MessageBox MB_OK|MB_ICONSTOP "No se pudo preparar la desinstalación de Corvantis." /SD IDOK
    SetErrorLevel 1
    Quit
  ${EndIf}
  ; Out of the install folder, so that the steps can remove it.
  SetOutPath "$PLUGINSDIR"
  ClearErrors
  ExecWait '"$PLUGINSDIR\${STEPS}" $0 _?=$EXEDIR' $1
  ${If} ${Errors}
    StrCpy $1 1
  ${EndIf}
  ; Out of the plug-ins folder too, which goes when this program ends.
  SetOutPath "$TEMP"
  ; The steps move this running program out of the folder where the system allows it. Where it
  ; does not, the steps remove it and the folder once this program has ended.
  ${If} $1 == 0
  ${AndIf} ${FileExists} "$EXEDIR\uninstall.exe"
    System::Call 'kernel32::GetCurrentProcessId() i .r2'
    Exec '"$PLUGINSDIR\${STEPS}" /S /AFTER=$2 _?=$EXEDIR'
  ${EndIf}
  SetErrorLevel $1
SectionEnd
