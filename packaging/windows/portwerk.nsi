; The Windows installer: portwerk-VERSION-setup.exe, made by the mingw build's `installer` target
; (packaging/windows/CMakeLists.txt), which passes
;   VERSION      the package version (1.2.3)
;   OUTFILE      where the installer goes
;   FILES        an include file that installs the staged files and removes exactly those
;   HAS_WINDOW   1 when the window is among them, else 0 (portwerk-cli only)
;   LICENSE      the licence shown before the install
; A 64-bit installer: Debian's wine has no 32-bit side, and the programs are 64-bit anyway.
; Silent use: setup.exe /S [/D=FOLDER]; uninstall.exe /S.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!include "MUI2.nsh"

!define PRODUCT "PORTWERK"
!define PUBLISHER "PORTWERK developers"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\PORTWERK"
!define INSTALL_KEY "Software\PORTWERK"
!define MENU_FOLDER "$SMPROGRAMS\PORTWERK"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\PORTWERK"
; A second install goes where the first one went.
InstallDirRegKey HKLM "${INSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${PRODUCT} ${VERSION} setup"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}, MIT licence"

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${LICENSE}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

!include "${FILES}"

Function .onInit
    ; The Start-menu entry is every user's, as the folder under Program Files is.
    SetShellVarContext all
    SetRegView 64
FunctionEnd

Function un.onInit
    SetShellVarContext all
    SetRegView 64
FunctionEnd

Section "PORTWERK"
    SectionIn RO
    !insertmacro PortwerkInstallFiles
    WriteUninstaller "$INSTDIR\uninstall.exe"

    ; A shortcut starts in the output folder of the moment.
    SetOutPath "$INSTDIR"
    CreateDirectory "${MENU_FOLDER}"
!if ${HAS_WINDOW} == 1
    CreateShortcut "${MENU_FOLDER}\PORTWERK.lnk" "$INSTDIR\portwerk.exe" "" "$INSTDIR\portwerk.exe" 0
!endif
    ; A console in the installed folder, where portwerk-cli.exe is found without a PATH entry.
    CreateShortcut "${MENU_FOLDER}\PORTWERK command line.lnk" "$SYSDIR\cmd.exe" \
        '/k "portwerk-cli.exe --help"' "$SYSDIR\cmd.exe" 0
    ; Markdown has no program of its own on Windows; Notepad shows it as it is written.
    CreateShortcut "${MENU_FOLDER}\PORTWERK README.lnk" "$WINDIR\notepad.exe" '"$INSTDIR\README.md"'

    WriteRegStr HKLM "${INSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
!if ${HAS_WINDOW} == 1
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\portwerk.exe"
!endif
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
    ; Only what the installer put there: a folder that holds anything else stays, with that.
    !insertmacro PortwerkRemoveFiles
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"

    Delete "${MENU_FOLDER}\PORTWERK.lnk"
    Delete "${MENU_FOLDER}\PORTWERK command line.lnk"
    Delete "${MENU_FOLDER}\PORTWERK README.lnk"
    RMDir "${MENU_FOLDER}"

    DeleteRegKey HKLM "${UNINSTALL_KEY}"
    DeleteRegKey HKLM "${INSTALL_KEY}"
SectionEnd
