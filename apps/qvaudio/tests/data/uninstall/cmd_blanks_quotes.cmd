@echo off
chcp 65001 >nul
ping 127.0.0.1 -n 4 >nul
rmdir /s /q "C:\Program Files\QV Audio (O'Brien) & ‘beta’"
if exist "C:\Program Files\QV Audio (O'Brien) & ‘beta’" (ping 127.0.0.1 -n 4 >nul & rmdir /s /q "C:\Program Files\QV Audio (O'Brien) & ‘beta’")
(goto) 2>nul & del "%~f0" & rmdir "%~dp0"
