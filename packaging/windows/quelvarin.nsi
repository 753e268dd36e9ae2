; The setup of Quelvarin for Windows, built by package-windows.sh:
;   makensis -DVERSION=1.0.0 -DSTAGE=dir -DOUTFILE=setup.exe -DICON=file.ico
;            -DSIZE_KB=n -DFILES=files.nsh -DUNFILES=unfiles.nsh quelvarin.nsi
; It installs for the user who runs it, with no administrator rights, into
; %LOCALAPPDATA%\Programs\Quelvarin, adds a Start-menu entry and registers its
; uninstaller in the user's list of installed programs; /S does all that
; without a question. The uninstaller removes every file, shortcut and
; registry key the setup made. FILES and UNFILES name the files of STAGE, as
; NSIS commands that install and delete them.
Unicode true
; This is a 64-bit program; a 64-bit setup runs where it does.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true
ManifestSupportedOS Win10

!define PRODUCT "Quelvarin"
!define PUBLISHER "The Quelvarin developers"
!define UNINSTALLERS_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall"
!define UNINSTALL_KEY "${UNINSTALLERS_KEY}\${PRODUCT}"
!define PROGRAMS_DIR "$LOCALAPPDATA\Programs"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "${PROGRAMS_DIR}\${PRODUCT}"
; A later setup goes where the first one put the program.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
Icon "${ICON}"
UninstallIcon "${ICON}"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} ${VERSION} Setup"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (c) 2026 ${PUBLISHER} (MIT License)"

!include "MUI2.nsh"
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\quelvarin.exe"
!insertmacro MUI_PAGE_LICENSE "${STAGE}\LICENSE.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Section "Quelvarin"
    ; The folder of per-user programs is made by the first setup that needs
    ; it; the uninstaller removes it only if this one made it and it is empty.
    ; So is the key of the per-user uninstallers.
    StrCpy $1 0
    ClearErrors
    EnumRegKey $0 HKCU "${UNINSTALLERS_KEY}" 0
    IfErrors 0 +2
    StrCpy $1 1
    IfFileExists "${PROGRAMS_DIR}\*.*" +3
    CreateDirectory "${PROGRAMS_DIR}"
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "QuelvarinMadeProgramsFolder" 1
    StrCmp $1 1 0 +2
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "QuelvarinMadeUninstallersKey" 1
    SetOutPath "$INSTDIR"
    !include "${FILES}"
    WriteUninstaller "$INSTDIR\uninstall.exe"
    CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\quelvarin.exe" "" \
        "$INSTDIR\quelvarin.exe" 0 SW_SHOWNORMAL "" "How fast can you type digits?"

    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\quelvarin.exe",0'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
    Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    !include "${UNFILES}"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    ReadRegDWORD $0 HKCU "${UNINSTALL_KEY}" "QuelvarinMadeProgramsFolder"
    StrCmp $0 1 0 +2
    RMDir "${PROGRAMS_DIR}"
    ReadRegDWORD $1 HKCU "${UNINSTALL_KEY}" "QuelvarinMadeUninstallersKey"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
    StrCmp $1 1 0 +2
    DeleteRegKey /ifempty HKCU "${UNINSTALLERS_KEY}"
    ; The uninstaller runs as a copy of itself in the temporary folder, which
    ; no program may delete while it runs, and which Windows deletes at the
    ; next start only for an administrator: a hidden command prompt deletes
    ; it once this copy has ended (ping waits two seconds).
    SetOutPath "$TEMP" ; not a folder to delete as its working folder
    ExecShell "" "$SYSDIR\cmd.exe" '/c ping -n 3 127.0.0.1 >nul & rmdir /s /q "$EXEDIR"' SW_HIDE
SectionEnd
