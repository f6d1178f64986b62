# Shortcuts of QV Audio: "QV Audio" on the user's desktop and in the user's
# Start menu, starting qvaudio.exe of the folder above this script, in that
# folder, with the program's red icon.
#
#   accesos.ps1                   creates or updates both shortcuts
#   accesos.ps1 -SoloExistentes   updates only shortcuts that already exist
#                                 and belong to this installation (the
#                                 program runs it so at start, to turn the
#                                 former version's shortcuts to qvaudio.exe)
#
# Exit code 0 when every shortcut it had to write was written; 1 otherwise,
# with the reasons on standard output. The text stays ASCII: Windows
# PowerShell reads a script without a byte-order mark in the ANSI code page.
param([switch]$SoloExistentes)

$ErrorActionPreference = 'Stop'
try {
    $root = Split-Path -Parent $PSScriptRoot
    $exe = Join-Path $root 'qvaudio.exe'
    $icon = Join-Path $root 'ui\img\qvaudio_rojo.ico'
    if (-not (Test-Path -LiteralPath $exe -PathType Leaf)) {
        Write-Output ('No se encontro qvaudio.exe en ' + $root)
        exit 1
    }
    $rootKey = $root.TrimEnd('\').ToLower()
    $shell = New-Object -ComObject WScript.Shell
    $failed = 0
    foreach ($folder in @([Environment]::GetFolderPath('Desktop'), [Environment]::GetFolderPath('Programs'))) {
        if (-not $folder) { continue }
        $link = Join-Path $folder 'QV Audio.lnk'
        try {
            if ($SoloExistentes) {
                if (-not (Test-Path -LiteralPath $link -PathType Leaf)) { continue }
                # A shortcut of another installation is left alone.
                $old = $shell.CreateShortcut($link)
                $points = ($old.TargetPath + ' ' + $old.Arguments + ' ' + $old.WorkingDirectory).ToLower()
                if (-not ($points.Contains($rootKey + '\') -or $points.EndsWith($rootKey))) { continue }
            }
            $s = $shell.CreateShortcut($link)
            $s.TargetPath = $exe
            $s.Arguments = ''
            $s.WorkingDirectory = $root
            $s.IconLocation = $icon + ',0'
            $s.Description = 'QV Audio'
            $s.Save()
        } catch {
            Write-Output ($link + ': ' + $_.Exception.Message)
            $failed++
        }
    }
    if ($failed -gt 0) { exit 1 }
    exit 0
} catch {
    Write-Output $_.Exception.Message
    exit 1
}
