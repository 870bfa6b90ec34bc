// What the server says at the logon and after it, as the tests and the
// benches wait for it.
#pragma once

namespace torvanex::testing {

inline constexpr const char *kNamePrompt = "Name: ";
inline constexpr const char *kPasswordPrompt = "Password: ";
inline constexpr const char *kMenuPrompt = "Main menu, your choice: ";

}  // namespace torvanex::testing
