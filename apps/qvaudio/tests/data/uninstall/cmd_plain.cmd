@echo off
chcp 65001 >nul
ping 127.0.0.1 -n 4 >nul
rmdir /s /q "C:\QVAudio"
if exist "C:\QVAudio" (ping 127.0.0.1 -n 4 >nul & rmdir /s /q "C:\QVAudio")
(goto) 2>nul & del "%~f0" & rmdir "%~dp0"
