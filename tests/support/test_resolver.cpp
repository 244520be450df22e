#include "tests/support/test_resolver.h"

#include <dlfcn.h>
#include <netdb.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string_view>

namespace vendrake {
namespace {

using Lookup = int (*)(const char*, const char*, const addrinfo*, addrinfo**);

std::mutex stallMutex;
std::condition_variable stallChanged;
int stallsBegun = 0;
int stallsWaiting = 0;
int releases = 0;

bool endsWith(std::string_view name, std::string_view suffix) {
  // A trailing dot names the same host.
  if (name.ends_with('.')) name.remove_suffix(1);
  return name.ends_with(suffix);
}

// A stalled lookup never outlives this, should a test forget to release it.
constexpr auto kLongestStall = std::chrono::seconds(60);

int stall() {
  std::unique_lock lock(stallMutex);
  ++stallsBegun;
  ++stallsWaiting;
  const int release = releases;
  stallChanged.wait_for(lock, kLongestStall, [&] { return releases != release; });
  --stallsWaiting;
  stallChanged.notify_all();
  return EAI_AGAIN;
}

}  // namespace

int stalledLookupsBegun() {
  std::lock_guard lock(stallMutex);
  return stallsBegun;
}

void releaseStalledLookups() {
  std::unique_lock lock(stallMutex);
  ++releases;
  stallChanged.notify_all();
  stallChanged.wait(lock, [] { return stallsWaiting == 0; });
}

}  // namespace vendrake

// Takes the place of the C library's getaddrinfo for the whole process (the
// HTTP client's resolver thread included); the real one is the next in line.
extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                           addrinfo** result) {
  const std::string_view name = node != nullptr ? node : "";
  if (vendrake::endsWith(name, ".stall.test")) return vendrake::stall();
  if (vendrake::endsWith(name, ".invalid") || vendrake::endsWith(name, ".fail.test"))
    return EAI_NONAME;
  static const auto next = reinterpret_cast<vendrake::Lookup>(dlsym(RTLD_NEXT, "getaddrinfo"));
  return next != nullptr ? next(node, service, hints, result) : EAI_FAIL;
}
