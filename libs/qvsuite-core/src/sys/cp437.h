// Code page 437 (the DOS character set) to UTF-8: names in zip archives
// written without the UTF-8 flag, and console output on Linux where it
// stands for the OEM code page.
#pragma once

#include <string>
#include <string_view>

// Every byte is a character, so any input decodes: ASCII as itself, the
// upper half through the code page's table.
std::string cp437_to_utf8(std::string_view bytes);
