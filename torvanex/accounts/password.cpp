// Password hashing for the account store: Argon2id through libsodium, with
// the interactive limits, safe to call from any thread.
#include <sodium.h>

#include "torvanex/accounts/accounts.h"

namespace torvanex {

namespace {

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

std::string AccountStore::check_password(std::string_view password) {
  if (password.empty()) return "the password may not be empty";
  if (password.size() > kPasswordMax)
    return "the password may be at most " + std::to_string(kPasswordMax) + " bytes";
  return {};
}

std::string AccountStore::hash_password(std::string_view password) {
  if (!sodium_ready()) return {};
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    return {};
  return hash;
}

bool AccountStore::verify_password(const std::string &hash, std::string_view password) {
  // A stored text of the wrong size cannot be a hash; libsodium reads up to its buffer size.
  if (!sodium_ready() || hash.empty() || hash.size() >= crypto_pwhash_STRBYTES) return false;
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

}  // namespace torvanex
