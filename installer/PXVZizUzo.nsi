; The installer of the VOXA Video Edge Enhance Filter, built with makensis:
;
;   makensis -DVERSION=2.0 -DX86_DIR=... -DX64_DIR=... -DHELP_DIR=... -DOUTFILE=... PXVZizUzo.nsi
;
; X86_DIR and X64_DIR hold PXVEgHnc.ax, pxvplay.exe, pxvenhance.exe,
; pxvpreview.exe and include\ (PXVEgHnc.h, PXVEgHnc_i.c) of each
; architecture, HELP_DIR the built help (zkfilters.chm and Filters\). The
; 32-bit filter is installed everywhere, the 64-bit one too on 64-bit
; Windows, each in a folder of its own under the matching Program Files with
; its own help folder, registered by the matching regsvr32, with the help
; path value in the matching registry view.
;
; Run with /S for a silent install; the uninstaller takes /S as well. A
; failure is reported in a message box (not in silent mode), on the standard
; error stream when there is one, and as the exit code: 2 a step failed (and
; everything done so far was undone), 740 not run as an administrator.
;
; REGSVR32_SECONDS (default 120) bounds each registration: a regsvr32 that
; has not ended by then (the module waits at a message box, which /s does
; not suppress) is stopped and the install fails with that reason.

Unicode true
; DeleteRegKey /ifempty checks for values as well as subkeys from 3.06 on.
!if ${NSIS_PACKEDVERSION} < 0x03006000
  !error "makensis 3.06 or later is needed"
!endif
ManifestSupportedOS all
RequestExecutionLevel admin
; Tests build with -DFAST (no compression): the same installer, made quickly.
!ifdef FAST
  SetCompress off
!else
  SetCompressor /SOLID lzma
!endif

!include LogicLib.nsh
!include x64.nsh
!include WordFunc.nsh
!include MUI2.nsh

!macro RequireDefine name
  !ifndef ${name}
    !error "define ${name} (makensis -D${name}=...)"
  !endif
!macroend
!insertmacro RequireDefine VERSION
!insertmacro RequireDefine X86_DIR
!insertmacro RequireDefine X64_DIR
!insertmacro RequireDefine HELP_DIR
!insertmacro RequireDefine OUTFILE

!define PRODUCT "VOXA Video Edge Enhance Filter"
!define COMPANY "Quillon"
!define FOLDER "${COMPANY}\${PRODUCT}"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\PXVZizUzo"
!define HELP_KEY "SOFTWARE\Quillon\DShow\Help"
!define FILTER_KEY "SOFTWARE\Quillon\DShow\Filters\ZizUzo"
!define CATEGORY_CLSID "{C315FEC1-859F-466C-9711-827C34961E78}"
; The DirectShow category of filter categories, where the mapper lists ours.
!define CATEGORIES_CLSID "{DA4E3DA0-D07D-11D0-BD50-00A0C911CE86}"
!ifndef REGSVR32_SECONDS
  !define REGSVR32_SECONDS 120
!endif
!define /math REGSVR32_MILLISECONDS ${REGSVR32_SECONDS} * 1000
!define EXIT_FAILED 2
!define EXIT_NOT_ELEVATED 740

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES32\${FOLDER}"
BrandingText "${COMPANY} ${PRODUCT} ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "${COMPANY}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (C) ${COMPANY}"

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Var Dir64        ; the 64-bit folder, empty on 32-bit Windows
Var Kept32       ; "1" while an earlier installation's 32-bit files are kept aside
Var Kept64       ; the same for the 64-bit folder

; Where an install over an earlier one keeps the earlier files, inside each
; folder (a rename on the same volume, which works for a module in use), until
; the new files are registered; they are put back if that fails.
!define KEPT ".earlier"

; --- Reporting --------------------------------------------------------------

; Writes $R9 and a line break to the standard error stream, when the caller
; gave us one (a deployment script that captures it).
!macro WriteStderrFunction un
Function ${un}WriteStderr
  Push $0
  Push $1
  Push $2
  System::Call 'kernel32::GetStdHandle(i -12) p .r0'
  ${If} $0 P<> 0
  ${AndIf} $0 P<> -1
    StrCpy $1 "$R9$\r$\n"
    StrLen $2 $1
    System::Call 'kernel32::WriteFile(p r0, m r1, i r2, *i 0, p 0)'
  ${EndIf}
  Pop $2
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro WriteStderrFunction ""
!insertmacro WriteStderrFunction "un."

; Says why the run stops, everywhere the user or a script can see it.
!macro Report text
  StrCpy $R9 "${text}"
  DetailPrint "$R9"
  !ifdef __UNINSTALL__
    Call un.WriteStderr
  !else
    Call WriteStderr
  !endif
  MessageBox MB_ICONSTOP|MB_OK "$R9" /SD IDOK
!macroend

; --- Elevation ----------------------------------------------------------------

!macro RequireAdminFunction un
Function ${un}RequireAdmin
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 != "admin"
    !insertmacro Report "${PRODUCT} Setup must run as an administrator: it registers the filter for every user and writes to Program Files. Start it from an elevated prompt (or with 'Run as administrator')."
    SetErrorLevel ${EXIT_NOT_ELEVATED}
    Quit
  ${EndIf}
FunctionEnd
!macroend
!insertmacro RequireAdminFunction ""
!insertmacro RequireAdminFunction "un."

; --- Registration -------------------------------------------------------------

; regsvr32 of the architecture of $R1 ("32" or "64") on the module $R0, with
; the options in $R2 ("" or "/u"). Sets $R3 to "" on success, else to why.
; It runs for at most REGSVR32_SECONDS: a module that shows a message box
; (the type library's failure does, even under /s) would otherwise hold the
; install for ever.
!macro Regsvr32Function un
Function ${un}Regsvr32
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  ${If} $R1 == "64"
    StrCpy $1 "$WINDIR\System32\regsvr32.exe"
  ${ElseIf} ${RunningX64}
    StrCpy $1 "$WINDIR\SysWOW64\regsvr32.exe"
  ${Else}
    StrCpy $1 "$SYSDIR\regsvr32.exe"
  ${EndIf}
  ; STARTUPINFOW (68 bytes on this 32-bit installer) and PROCESS_INFORMATION.
  System::Call '*(i 68, i 0, i 0, i 0, i 0, i 0, i 0, i 0, i 0, i 0, i 0, i 0, i 0, i 0, i 0, i 0, i 0) p .r2'
  System::Call '*(i 0, i 0, i 0, i 0) p .r3'
  ${If} $R1 == "64"
    ${DisableX64FSRedirection}
  ${EndIf}
  System::Call 'kernel32::CreateProcessW(p 0, w `"$1" /s $R2 "$R0"`, p 0, p 0, i 0, i 0x08000000, p 0, p 0, p r2, p r3) i .r4'
  ${If} $R1 == "64"
    ${EnableX64FSRedirection}
  ${EndIf}
  ${If} $4 == 0
    StrCpy $R3 "regsvr32 could not be started"
  ${Else}
    System::Call '*$3(p .r4, p .r5)'
    System::Call 'kernel32::WaitForSingleObject(p r4, i ${REGSVR32_MILLISECONDS}) i .r0'
    ${If} $0 == 0
      System::Call 'kernel32::GetExitCodeProcess(p r4, *i .r0)'
      Call ${un}Regsvr32Reason
    ${Else}
      System::Call 'kernel32::TerminateProcess(p r4, i 1)'
      System::Call 'kernel32::WaitForSingleObject(p r4, i 10000)'
      StrCpy $R3 "regsvr32 did not end within ${REGSVR32_SECONDS} seconds and was stopped (the registration waits at a message box, such as $\"Failed to register type library$\", that a silent install cannot answer)"
    ${EndIf}
    System::Call 'kernel32::CloseHandle(p r4)'
    System::Call 'kernel32::CloseHandle(p r5)'
  ${EndIf}
  System::Free $2
  System::Free $3
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; $R3 from regsvr32's exit code $0.
Function ${un}Regsvr32Reason
  ${If} $0 == 0
    StrCpy $R3 ""
  ${ElseIf} $0 == 3
    StrCpy $R3 "the file cannot be loaded as a $R1-bit DLL (damaged, or a DLL of the other architecture)"
  ${ElseIf} $0 == 4
    StrCpy $R3 "the file is not a COM server (it has no DllRegisterServer)"
  ${ElseIf} $0 == 5
    StrCpy $R3 "the filter's own registration failed"
  ${Else}
    StrCpy $R3 "regsvr32 ended with code $0"
  ${EndIf}
FunctionEnd
!macroend
!insertmacro Regsvr32Function ""
!insertmacro Regsvr32Function "un."

; --- The help path ------------------------------------------------------------

; Adds the folder $R0 to the help path list in the current registry view,
; keeping the folders other products put there.
Function AddHelpFolder
  ClearErrors
  ReadRegStr $0 HKLM "${HELP_KEY}" "Path"
  ${WordAdd} "$0" ";" "+$R0" $0
  WriteRegStr HKLM "${HELP_KEY}" "Path" "$0"
FunctionEnd

; Takes the folder $R0 out of the list again; the value goes when it is empty.
!macro RemoveHelpFolderFunction un
Function ${un}RemoveHelpFolder
  ClearErrors
  ReadRegStr $0 HKLM "${HELP_KEY}" "Path"
  ${IfNot} ${Errors}
    ${WordAdd} "$0" ";" "-$R0" $0
    ${If} $0 == ""
      DeleteRegValue HKLM "${HELP_KEY}" "Path"
    ${Else}
      WriteRegStr HKLM "${HELP_KEY}" "Path" "$0"
    ${EndIf}
  ${EndIf}
FunctionEnd
!macroend
!insertmacro RemoveHelpFolderFunction ""
!insertmacro RemoveHelpFolderFunction "un."

; --- Removal, shared by the uninstaller and the undoing of a failed install -

; What unregistration leaves in the current registry view: the category
; "ZOKA Video Processors" (kept while another filter is in it), the filter
; keys without values, and the help path entry of folder $R0.
!macro RemoveLeftoversFunction un
Function ${un}RemoveLeftovers
  Call ${un}RemoveHelpFolder
  ; Keys that other products of ours may share go only when empty:
  ; DeleteRegKey /ifempty keeps a key with subkeys or values.
  DeleteRegKey /ifempty HKCR "CLSID\${CATEGORY_CLSID}\Instance"
  EnumRegKey $0 HKCR "CLSID\${CATEGORY_CLSID}" 0
  ${If} $0 == ""
    DeleteRegKey HKCR "CLSID\${CATEGORY_CLSID}"
    DeleteRegKey HKCR "CLSID\${CATEGORIES_CLSID}\Instance\${CATEGORY_CLSID}"
  ${EndIf}
  DeleteRegKey /ifempty HKLM "${FILTER_KEY}"
  DeleteRegKey /ifempty HKLM "SOFTWARE\Quillon\DShow\Filters"
  DeleteRegKey /ifempty HKLM "${HELP_KEY}"
  DeleteRegKey /ifempty HKLM "SOFTWARE\Quillon\DShow"
  DeleteRegKey /ifempty HKLM "SOFTWARE\Quillon"
  ; Unregistration removed the settings of the user who runs us.
  DeleteRegKey /ifempty HKCU "SOFTWARE\Quillon\DShow\Filters"
  DeleteRegKey /ifempty HKCU "SOFTWARE\Quillon\DShow"
  DeleteRegKey /ifempty HKCU "SOFTWARE\Quillon"
FunctionEnd
!macroend
!insertmacro RemoveLeftoversFunction ""
!insertmacro RemoveLeftoversFunction "un."

; Unregisters and removes the architecture $R1 from folder $R4.
!macro RemoveArchitectureFunction un
Function ${un}RemoveArchitecture
  ${If} $R1 == "64"
    SetRegView 64
  ${Else}
    SetRegView 32
  ${EndIf}
  ${If} ${FileExists} "$R4\PXVEgHnc.ax"
    StrCpy $R0 "$R4\PXVEgHnc.ax"
    StrCpy $R2 "/u"
    Call ${un}Regsvr32
    ${If} $R3 != ""
      DetailPrint "Unregistering $R0: $R3"
    ${EndIf}
  ${EndIf}
  StrCpy $R0 "$R4\help"
  Call ${un}RemoveLeftovers
  SetRegView 32
  Delete "$R4\PXVEgHnc.ax"
  Delete "$R4\pxvplay.exe"
  Delete "$R4\pxvenhance.exe"
  Delete "$R4\pxvpreview.exe"
  Delete "$R4\include\PXVEgHnc.h"
  Delete "$R4\include\PXVEgHnc_i.c"
  RMDir "$R4\include"
  RMDir /r "$R4\help"
  Delete "$R4\uninstall.exe"
  RMDir /r "$R4\${KEPT}"
  RMDir "$R4"
  ; The company folder goes too when nothing else of ours is in it.
  StrLen $1 "\${PRODUCT}"
  StrCpy $0 "$R4" "" -$1
  ${If} $0 == "\${PRODUCT}"
    StrCpy $0 "$R4" -$1
    RMDir "$0"
  ${EndIf}
FunctionEnd
!macroend
!insertmacro RemoveArchitectureFunction ""
!insertmacro RemoveArchitectureFunction "un."

!macro RemoveShortcutsAndEntry
  SetShellVarContext all
  RMDir /r "$SMPROGRAMS\${PRODUCT}"
  SetRegView 32
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
!macroend

; --- Install --------------------------------------------------------------------

Function .onInit
  Call RequireAdmin
  ${If} ${RunningX64}
    StrCpy $Dir64 "$PROGRAMFILES64\${FOLDER}"
  ${EndIf}
FunctionEnd

; Puts the files of one architecture into $OUTDIR: the filter, the tools,
; the interface files for C++ in include\ and the help.
!macro InstallFiles dir
  StrCpy $0 "$OUTDIR"
  File "${dir}\PXVEgHnc.ax"
  File "${dir}\pxvplay.exe"
  File "${dir}\pxvenhance.exe"
  File "${dir}\pxvpreview.exe"
  SetOutPath "$0\include"
  File "${dir}\include\PXVEgHnc.h"
  File "${dir}\include\PXVEgHnc_i.c"
  SetOutPath "$0\help"
  File "${HELP_DIR}\zkfilters.chm"
  File /r "${HELP_DIR}\Filters"
!macroend

; --- An earlier installation ---------------------------------------------------

; Calls macro for every file and folder an installation puts into its folder.
!macro ForEachInstalledItem macro
  !insertmacro ${macro} "PXVEgHnc.ax"
  !insertmacro ${macro} "pxvplay.exe"
  !insertmacro ${macro} "pxvenhance.exe"
  !insertmacro ${macro} "pxvpreview.exe"
  !insertmacro ${macro} "uninstall.exe"
  !insertmacro ${macro} "include"
  !insertmacro ${macro} "help"
!macroend

!macro KeepItem item
  ClearErrors
  Rename "$R4\${item}" "$R4\${KEPT}\${item}"
!macroend

!macro PutItemBack item
  ${If} ${FileExists} "$R4\${KEPT}\${item}"
    Delete "$R4\${item}"
    RMDir /r "$R4\${item}"
    Rename "$R4\${KEPT}\${item}" "$R4\${item}"
  ${EndIf}
!macroend

; Moves the files of an earlier installation in folder $R4 aside; $R5 is "1"
; when there was one.
Function KeepEarlier
  StrCpy $R5 ""
  ${If} ${FileExists} "$R4\PXVEgHnc.ax"
    RMDir /r "$R4\${KEPT}"
    CreateDirectory "$R4\${KEPT}"
    !insertmacro ForEachInstalledItem KeepItem
    StrCpy $R5 "1"
  ${EndIf}
FunctionEnd

; Puts the earlier files of folder $R4 (architecture $R1) back in place of the
; new ones and registers them again, which also puts their registration back.
; The user's settings are not touched: nothing is unregistered.
Function PutEarlierBack
  !insertmacro ForEachInstalledItem PutItemBack
  RMDir /r "$R4\${KEPT}"
  ${If} $R1 == "64"
    SetRegView 64
  ${Else}
    SetRegView 32
  ${EndIf}
  StrCpy $R0 "$R4\PXVEgHnc.ax"
  StrCpy $R2 ""
  Call Regsvr32
  ${If} $R3 != ""
    DetailPrint "Registering the earlier $R0 again: $R3"
  ${EndIf}
  SetRegView 32
FunctionEnd

; The install failed over an earlier one: each folder gets its earlier files
; and registration back (a folder the earlier one did not have is removed);
; its shortcuts and Add/Remove Programs entry were never touched. Stops with
; the reason in $R9.
Function RestoreEarlier
  SetOutPath "$TEMP"  ; not in a folder that changes
  ${If} $Dir64 != ""
    StrCpy $R1 "64"
    StrCpy $R4 "$Dir64"
    ${If} $Kept64 != ""
      Call PutEarlierBack
    ${Else}
      Call RemoveArchitecture
    ${EndIf}
  ${EndIf}
  StrCpy $R1 "32"
  StrCpy $R4 "$INSTDIR"
  ${If} $Kept32 != ""
    Call PutEarlierBack
  ${Else}
    Call RemoveArchitecture
  ${EndIf}
  SetErrorLevel ${EXIT_FAILED}
  DetailPrint "The earlier installation was put back."
  Abort "$R9"
FunctionEnd

; Undoes everything so far and stops with the reason in $R9.
Function Undo
  SetOutPath "$TEMP"  ; not in a folder that goes
  ${If} $Dir64 != ""
    StrCpy $R1 "64"
    StrCpy $R4 "$Dir64"
    Call RemoveArchitecture
  ${EndIf}
  StrCpy $R1 "32"
  StrCpy $R4 "$INSTDIR"
  Call RemoveArchitecture
  !insertmacro RemoveShortcutsAndEntry
  SetErrorLevel ${EXIT_FAILED}
  DetailPrint "Nothing was installed."
  Abort "$R9"
FunctionEnd

; Registers the module $R0 of architecture $R1; on failure undoes the install,
; putting an earlier installation back where there was one.
Function RegisterOrUndo
  StrCpy $R2 ""
  Call Regsvr32
  ${If} $R3 != ""
    ${If} $Kept32 != ""
    ${OrIf} $Kept64 != ""
      !insertmacro Report "${PRODUCT} could not be registered: $R0: $R3. The earlier installation was put back."
      Call RestoreEarlier
    ${EndIf}
    !insertmacro Report "${PRODUCT} could not be registered: $R0: $R3. Nothing was installed."
    Call Undo
  ${EndIf}
FunctionEnd

; The settings without a player: the 32-bit filter's OpenConfiguration under
; the 32-bit rundll32 ($R5), with its arguments ($R6). rundll32 takes the
; module's name up to the comma; the short form of the path holds no blank and
; needs no quotes (Wine's rundll32 does not take them off); where the volume
; keeps no short names, the long path goes in quotes, as Windows' rundll32
; takes it.
Function ConfigurationCommand
  ${If} ${RunningX64}
    StrCpy $R5 "$WINDIR\SysWOW64\rundll32.exe"
  ${Else}
    StrCpy $R5 "$SYSDIR\rundll32.exe"
  ${EndIf}
  GetFullPathName /SHORT $0 "$INSTDIR\PXVEgHnc.ax"
  ClearErrors
  ${WordFind} "$0" " " "E+1" $1
  ${If} ${Errors}
    StrCpy $R6 "$0,OpenConfiguration"
  ${Else}
    StrCpy $R6 '"$0",OpenConfiguration'
  ${EndIf}
FunctionEnd

Section "Install"
  SetOverwrite on
  StrCpy $R4 "$INSTDIR"
  Call KeepEarlier
  StrCpy $Kept32 $R5
  ${If} $Dir64 != ""
    StrCpy $R4 "$Dir64"
    Call KeepEarlier
    StrCpy $Kept64 $R5
  ${EndIf}
  SetOutPath "$INSTDIR"
  !insertmacro InstallFiles "${X86_DIR}"
  ${If} $Dir64 != ""
    SetOutPath "$Dir64"
    !insertmacro InstallFiles "${X64_DIR}"
  ${EndIf}
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  StrCpy $R0 "$INSTDIR\PXVEgHnc.ax"
  StrCpy $R1 "32"
  Call RegisterOrUndo
  ${If} $Dir64 != ""
    StrCpy $R0 "$Dir64\PXVEgHnc.ax"
    StrCpy $R1 "64"
    Call RegisterOrUndo
  ${EndIf}
  ; Registered: the earlier files are no longer needed.
  RMDir /r "$INSTDIR\${KEPT}"
  ${If} $Dir64 != ""
    RMDir /r "$Dir64\${KEPT}"
  ${EndIf}

  SetRegView 32
  StrCpy $R0 "$INSTDIR\help"
  Call AddHelpFolder
  ${If} $Dir64 != ""
    SetRegView 64
    StrCpy $R0 "$Dir64\help"
    Call AddHelpFolder
    SetRegView 32
  ${EndIf}

  SetShellVarContext all
  CreateDirectory "$SMPROGRAMS\${PRODUCT}"
  Call ConfigurationCommand
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\${PRODUCT} Settings.lnk" "$R5" "$R6" "$INSTDIR\PXVEgHnc.ax" 0 \
    SW_SHOWNORMAL "" "The settings every program's filter starts from"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\${PRODUCT} Help.lnk" "$INSTDIR\help\zkfilters.chm"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\Uninstall ${PRODUCT}.lnk" "$INSTDIR\uninstall.exe"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${COMPANY}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\uninstall.exe"
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; --- Uninstall --------------------------------------------------------------

Function un.onInit
  Call un.RequireAdmin
FunctionEnd

Section "Uninstall"
  SetOutPath "$TEMP"  ; not in a folder that goes
  ${If} ${RunningX64}
    StrCpy $R1 "64"
    StrCpy $R4 "$PROGRAMFILES64\${FOLDER}"
    Call un.RemoveArchitecture
  ${EndIf}
  StrCpy $R1 "32"
  StrCpy $R4 "$INSTDIR"
  Call un.RemoveArchitecture
  !insertmacro RemoveShortcutsAndEntry
SectionEnd
