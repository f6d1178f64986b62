// The fixed list of outside targets the page may ask the program to open by
// key (POST /api/open). The page never sends an address itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qva {

// The maker's addresses, product settings shared with the manual page.
struct MakerLinks {
    static constexpr std::string_view site_origin = "https://www.morvane.com";  // no trailing slash
    static constexpr std::string_view home_page = "https://www.morvane.com/";
    static constexpr std::string_view contact_mail = "soporte@morvane.com";
    static constexpr std::string_view donation_page = "https://www.morvane.com/donar/";
    static constexpr std::string_view paypal_page = "https://www.paypal.com/paypalme/morvane";
    static constexpr std::string_view vbcable_page = "https://vb-audio.com/Cable/";
};

// The target of a whitelisted key (exact, case-sensitive), else none.
std::optional<std::string> link_target(std::string_view key);

// Targets of the Sound control panel are started with "control"; the rest
// go to the shell.
bool opens_with_control(std::string_view target);

}  // namespace qva
