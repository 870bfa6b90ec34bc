// The forum services: names and access from the host's configuration.
#include "host/fostir.h"
#include "torvanex/core/host_impl.h"

using torvanex::running_host;

extern "C" {

// Answers what a forum is called and whether the current account may enter it; without a running
// host or with an index out of range, the answers are "" and 0.
const char *forum_name(int16_t index) {
  auto *h = running_host();
  if (!h || index < 0 || static_cast<size_t>(index) >= h->config.forums.size()) return "";
  return h->config.forums[index].name.c_str();
}

int forum_access(int16_t index) {
  auto *h = running_host();
  if (!h || !cur_account || index < 0 || static_cast<size_t>(index) >= h->config.forums.size())
    return 0;
  const torvanex::ForumSpec &forum = h->config.forums[index];
  if (forum.key != 0 && !has_key(forum.key)) return 0;
  // An empty list admits whoever passed the key test.
  if (forum.users.empty()) return 1;
  for (const std::string &user : forum.users)
    if (same_text(user.c_str(), cur_account->name)) return 1;
  return 0;
}

}  // extern "C"
