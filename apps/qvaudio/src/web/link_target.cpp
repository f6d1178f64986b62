/*
 * Maps a short key to the outside address or command it stands for, and tells how such a target is
 * started. Fixed strings mix with MakerLinks constants; an unknown key gives nullopt, so only
 * targets listed here can come out.
 */
#include "link_target.h"

namespace qva {

std::optional<std::string> link_target(std::string_view key) {
    using L = MakerLinks;
    auto site = [](std::string_view tail) { return std::string(L::site_origin) + std::string(tail); };
    if (key == "sound") return "mmsys.cpl";
    if (key == "recording") return "mmsys.cpl,,1";
    if (key == "spatial") return "ms-settings:sound";
    if (key == "dts") return "ms-windows-store://pdp/?productid=9PJ0NKL8MCSJ";
    if (key == "dolby") return "ms-windows-store://pdp/?productid=9N0866FS04W8";
    if (key == "vbcable") return std::string(L::vbcable_page);
    if (key == "site") return site("/audio/");
    if (key == "ai") return site("/ayuda/");
    if (key == "news") return site("/audio/changelog.html");
    if (key == "morvane") return std::string(L::home_page);
    if (key == "mail") return "mailto:" + std::string(L::contact_mail);
    if (key == "donate") return std::string(L::donation_page);
    if (key == "paypal") return std::string(L::paypal_page);
    return std::nullopt;
}

// Matches by prefix, so both "mmsys.cpl" and "mmsys.cpl,,1" give true, while "ms-settings:sound"
// gives false.
bool opens_with_control(std::string_view target) { return target.substr(0, 9) == "mmsys.cpl" && target.size() >= 9; }

}  // namespace qva
