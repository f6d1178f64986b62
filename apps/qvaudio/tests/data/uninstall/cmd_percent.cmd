@echo off
chcp 65001 >nul
ping 127.0.0.1 -n 4 >nul
rmdir /s /q "C:\Juegos\100%%PATH%% QV"
if exist "C:\Juegos\100%%PATH%% QV" (ping 127.0.0.1 -n 4 >nul & rmdir /s /q "C:\Juegos\100%%PATH%% QV")
(goto) 2>nul & del "%~f0" & rmdir "%~dp0"
