@echo off
"C:\WINDOWS\system32\chcp.com" 65001 >nul
"C:\WINDOWS\system32\ping.exe" 127.0.0.1 -n 4 >nul
rmdir /s /q "C:\Users\José\Música 音声"
if exist "C:\Users\José\Música 音声" ("C:\WINDOWS\system32\ping.exe" 127.0.0.1 -n 4 >nul & rmdir /s /q "C:\Users\José\Música 音声")
(goto) 2>nul & del "%~f0" & rmdir "%~dp0"
