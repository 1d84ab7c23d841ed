; The Windows installer, built on Linux with NSIS from the install tree of the cross build:
;   scripts/package-windows.sh       (VantoraSetup-<version>.exe)
; Per user, in a folder the user may write, so the update wizard replaces files without asking
; for administrator rights. The data folder %APPDATA%\Vantora\ClientData is never touched.
; The uninstaller is named unins000.exe: the client takes that file as the mark of a formal
; install. Silent with /S. A 64-bit installer, as the programs are.
Target amd64-unicode
!ifndef SOURCE_DIR
  !error "Pass -DSOURCE_DIR=<install tree>"
!endif
!ifndef VERSION
  !error "Pass -DVERSION=<version>"
!endif
!ifndef OUTPUT
  !error "Pass -DOUTPUT=<installer file>"
!endif
!ifndef TOP_LEVEL
  !error "Pass -DTOP_LEVEL=<file listing the install tree's top-level entries>"
!endif

!define PRODUCT "Vantora客户端"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Vantora"

!include "MUI2.nsh"
!include "FileFunc.nsh"

Name "${PRODUCT}"
OutFile "${OUTPUT}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\Vantora"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
SetCompressor /SOLID lzma
BrandingText "${PRODUCT} ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=2052 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=2052 "FileDescription" "${PRODUCT}安装程序"
VIAddVersionKey /LANG=2052 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "CompanyName" "Vantora"
VIAddVersionKey /LANG=2052 "LegalCopyright" "Vantora"

!define MUI_ICON "${SOURCE_DIR}\assets\brand\app.ico"
!define MUI_UNICON "${SOURCE_DIR}\assets\brand\app.ico"
!define MUI_FINISHPAGE_RUN "$INSTDIR\vantora-client.exe"
!define MUI_FINISHPAGE_RUN_TEXT "启动${PRODUCT}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

Section "install"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File /r "${SOURCE_DIR}\*"
  WriteUninstaller "$INSTDIR\unins000.exe"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\vantora-client.exe" "" "$INSTDIR\vantora-client.exe" 0
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Vantora"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\vantora-client.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\unins000.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\unins000.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; Removes what the installer put there (the top-level entries of the tree it carried) and what
; updates leave beside it; a folder the operator chose keeps anything else it held.
Section "uninstall"
  SetShellVarContext current
  !include "${TOP_LEVEL}"
  RMDir /r "$INSTDIR\_update_backups"
  Delete "$INSTDIR\.local_test_release"
  Delete "$INSTDIR\unins000.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
