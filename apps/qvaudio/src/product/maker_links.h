// Settings of the product that several modules show or open: the maker's
// addresses and signature, and the fixed texts of the manual page.
#pragma once

#include <string_view>

namespace qva {

struct MakerLinks {
    static constexpr std::string_view site_origin = "https://www.morvane.com";  // no trailing slash
    static constexpr std::string_view home_page = "https://www.morvane.com/";
    static constexpr std::string_view contact_mail = "soporte@morvane.com";
    static constexpr std::string_view donation_page = "https://www.morvane.com/donar/";
    static constexpr std::string_view paypal_page = "https://www.paypal.com/paypalme/morvane";
    static constexpr std::string_view vbcable_page = "https://vb-audio.com/Cable/";
    // The manual's author line, cover, running head and closing signature.
    static constexpr std::string_view author = "Ondrel";
    static constexpr std::string_view powered_by = "Powered by Morvane";
    static constexpr std::string_view donate_link_text = "☕ Donar / Donate";
};

// The release the manual describes and the date it is written for.
struct ProductRelease {
    static constexpr std::string_view version = "2.0.83";
    static constexpr std::string_view date = "2026-12-04";
};

}  // namespace qva
