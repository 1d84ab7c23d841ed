; Installer of the Windows package, built on Windows with Inno Setup 6 from the install tree of
; the `windows` preset:
;   cmake --build --preset windows
;   cmake --install build/windows --prefix stage
;   iscc /DSourceDir=%CD%\stage /DAppVersion=0.2.76 packaging\windows\vantora.iss
; The uninstaller it writes (unins000.exe, unins000.dat) marks the folder as a formal install,
; which is how the client tells it from a local test release.
#ifndef SourceDir
  #error Pass /DSourceDir=<install tree>
#endif
#ifndef AppVersion
  #error Pass /DAppVersion=<version>
#endif

[Setup]
AppId={{6F0D7B2A-3C41-4E8B-9B7A-5D2E1C0A9F31}
AppName=Vantora客户端
AppVersion={#AppVersion}
AppPublisher=Vantora
; Per user, in a folder the user may write: the update wizard replaces files here without
; asking for administrator rights. The data stays in %APPDATA%\Vantora\ClientData.
PrivilegesRequired=lowest
DefaultDirName={localappdata}\Programs\Vantora
DefaultGroupName=Vantora客户端
DisableProgramGroupPage=yes
OutputBaseFilename=vantora-client-{#AppVersion}-setup
OutputDir=.
SetupIconFile={#SourceDir}\assets\brand\app.ico
UninstallDisplayIcon={app}\vantora-client.exe
Compression=lzma2
SolidCompression=yes
WizardStyle=modern
ArchitecturesAllowed=x64compatible
ArchitecturesInstallIn64BitMode=x64compatible

[Languages]
Name: "chinesesimplified"; MessagesFile: "compiler:Languages\ChineseSimplified.isl"

[Files]
; The whole install tree, the update wizard and its runtime folder "_internal" included.
Source: "{#SourceDir}\*"; DestDir: "{app}"; Flags: ignoreversion recursesubdirs createallsubdirs

[Icons]
Name: "{group}\Vantora客户端"; Filename: "{app}\vantora-client.exe"
Name: "{userdesktop}\Vantora客户端"; Filename: "{app}\vantora-client.exe"; Tasks: desktopicon

[Tasks]
Name: "desktopicon"; Description: "创建桌面快捷方式"; GroupDescription: "附加图标:"

[Run]
Filename: "{app}\vantora-client.exe"; Description: "启动Vantora客户端"; Flags: nowait postinstall skipifsilent

[UninstallDelete]
; Backups the update wizard kept and files a later update added.
Type: filesandordirs; Name: "{app}\_update_backups"
