; The per-user installer of the Windows client, built by scripts/build-installer.sh:
;   makensis -DVERSION=x.y.z -DEXE=<halvix-desktop-windows.exe> -DOUTFILE=<setup.exe> installer.nsi
; It installs into the user's own programs folder without asking for elevation, so
; that the client's self-update can replace its executable in place. Switches:
;   /S            silent
;   /DESKTOP      also a desktop shortcut (in silent mode the only way to get one)
;   /D=<dir>      another folder (last on the command line, unquoted)
;   -DSIGN_COMMAND=<program>  signs the uninstaller and the installer, given each file
; The uninstaller takes /S and /RESETPROFILE: the latter also clears the user's profile
; through the client's own "reset -y", which stops its running instances first.
; The 64-bit stub: the client runs on 64-bit Windows alone, and so the installer can be
; tested under a Wine that runs only 64-bit programs.
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma

!ifndef VERSION
  !error "VERSION must be defined"
!endif
!ifndef EXE
  !error "EXE must be defined"
!endif
!ifndef OUTFILE
  !error "OUTFILE must be defined"
!endif

!define PRODUCT "Halvix Desktop"
!define PUBLISHER "Halvix"
!define EXE_NAME "halvix-desktop-windows.exe"
!define UNINSTALLER "uninstall.exe"
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\HalvixDesktop"

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINST_KEY}" "InstallLocation"
RequestExecutionLevel user
BrandingText "${PRODUCT} ${VERSION}"

; Authenticode for the uninstaller, which is written into the installer at build time
; and cannot be signed afterwards without breaking the installer's own checksum.
!ifdef SIGN_COMMAND
  !uninstfinalize '"${SIGN_COMMAND}" "%1"' = 0
  !finalize '"${SIGN_COMMAND}" "%1"' = 0
!endif

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=2052 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=2052 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=2052 "FileDescription" "${PRODUCT} 安装程序"
VIAddVersionKey /LANG=2052 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "LegalCopyright" "Copyright (C) ${PUBLISHER}"
VIAddVersionKey /LANG=2052 "OriginalFilename" "halvix-desktop-setup.exe"
VIAddVersionKey /LANG=2052 "InternalName" "halvix-desktop-setup"

!define MUI_ICON "${__FILEDIR__}\app.ico"
!define MUI_UNICON "${__FILEDIR__}\app.ico"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE_NAME}"
!define MUI_FINISHPAGE_RUN_TEXT "启动 ${PRODUCT}"

!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "SimpChinese"

Section "!${PRODUCT}（必需）" SecProgram
  SectionIn RO
  SetOutPath "$INSTDIR"
  ; The client may be running from here; an update it made may have left the previous
  ; executable beside it, which goes with the old version.
  File "/oname=${EXE_NAME}" "${EXE}"
  Delete "$INSTDIR\${EXE_NAME}.old"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${EXE_NAME}" "" "$INSTDIR\${EXE_NAME}" 0

  WriteRegStr HKCU "${UNINST_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINST_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\${EXE_NAME},0"
  WriteRegStr HKCU "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINST_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINST_KEY}" "EstimatedSize" "$0"
SectionEnd

Section /o "桌面快捷方式" SecDesktop
  CreateShortcut "$DESKTOP\${PRODUCT}.lnk" "$INSTDIR\${EXE_NAME}" "" "$INSTDIR\${EXE_NAME}" 0
SectionEnd

Function .onInit
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/DESKTOP" $R1
  ${IfNot} ${Errors}
    SectionSetFlags ${SecDesktop} ${SF_SELECTED}
  ${EndIf}
FunctionEnd

; Runs first: clearing the profile needs the client, which the next section removes.
Section /o "un.同时清除用户数据（登录状态、站点数据、服务器配置）" UnSecProfile
  ; "reset -y" stops the client's running instances and empties the profile; without
  ; the client nothing here knows where the profile is, so a missing one is a warning.
  ${If} ${FileExists} "$INSTDIR\${EXE_NAME}"
    DetailPrint "正在清除用户数据…"
    ExecWait '"$INSTDIR\${EXE_NAME}" reset -y' $0
    ${If} $0 != 0
      MessageBox MB_ICONEXCLAMATION "清除用户数据失败（退出码 $0），请稍后运行 “${EXE_NAME} reset” 手动清除。" /SD IDOK
    ${EndIf}
  ${Else}
    MessageBox MB_ICONEXCLAMATION "找不到 ${EXE_NAME}，未清除用户数据。" /SD IDOK
  ${EndIf}
SectionEnd

Section "-un.Program"
  Delete "$INSTDIR\${EXE_NAME}"
  ; What the client's self-update leaves beside it: the previous executable, the
  ; downloads of interrupted updates and its lock.
  Delete "$INSTDIR\${EXE_NAME}.old"
  Delete "$INSTDIR\${EXE_NAME}.new*"
  Delete "$INSTDIR\${EXE_NAME}.update-lock"
  Delete "$INSTDIR\${UNINSTALLER}"
  ; Only an empty folder goes: the user may have put files of their own there.
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$DESKTOP\${PRODUCT}.lnk"
  DeleteRegKey HKCU "${UNINST_KEY}"
SectionEnd

Function un.onInit
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/RESETPROFILE" $R1
  ${IfNot} ${Errors}
    SectionSetFlags ${UnSecProfile} ${SF_SELECTED}
  ${EndIf}
FunctionEnd
