// What the host's own modules say and the choices their menus take. Their
// texts live here in C++, so they do not depend on the selected message file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace torvanex::server {

// The typed choice with its blanks dropped, in lower case.
std::string choice_word(std::string_view raw);
// The text in lower case (ASCII letters only), as names are compared.
std::string lower(std::string_view s);
// The number a choice word names; 0 when it is no number of up to four digits.
std::size_t choice_number(const std::string &word);

}  // namespace torvanex::server
