#include "host/hostadmission.h"

#include <algorithm>
#include <vector>

namespace host {
namespace {

constexpr size_t kRemembered = 64;   // calls of one address: enough to tell a script
constexpr size_t kAddresses = 4096;  // addresses remembered at once

// A call at the log-in, or the new call, as admission weighs it.
struct Candidate {
  Call* TheCall;  // nothing for the new call
  const std::string* Address;
  bool Silent;  // has sent no key at the host's prompts
  Clock::time_point ConnectedAt;
};

}  // namespace

Admission::Admission(int perAddress, std::chrono::seconds window)
    : perAddress_(perAddress), window_(window) {}

void Admission::Forget(Clock::time_point now) {
  std::erase_if(recent_, [&](const auto& entry) { return entry.second.back() + window_ <= now; });
  while (recent_.size() > kAddresses) {
    // The address that called least recently.
    auto oldest = recent_.begin();
    for (auto it = recent_.begin(); it != recent_.end(); ++it) {
      if (it->second.back() < oldest->second.back()) oldest = it;
    }
    recent_.erase(oldest);
  }
}

void Admission::Count(const std::string& address, Clock::time_point now) {
  std::deque<Clock::time_point>& times = recent_[address];
  times.push_back(now);
  while (times.size() > kRemembered || times.front() + window_ <= now) times.pop_front();
  Forget(now);
}

int Admission::Load(const std::string& address, Clock::time_point now) const {
  const auto found = recent_.find(address);
  if (found == recent_.end()) return 0;
  return static_cast<int>(std::count_if(found->second.begin(), found->second.end(),
                                        [&](Clock::time_point at) { return at + window_ > now; }));
}

bool Admission::Full(const std::string& address, const CallRegistry& calls) const {
  int atLogIn = 0;
  for (const auto& call : calls.All()) {
    atLogIn +=
        call->Kind == LineKind::Telnet && call->AtLogIn() && call->Fd && call->Address == address;
  }
  return atLogIn >= perAddress_;
}

Call* Admission::ToGo(const std::string& address, const CallRegistry& calls,
                      Clock::time_point now) const {
  std::vector<Candidate> candidates;
  for (const auto& call : calls.All()) {
    if (call->Kind != LineKind::Telnet || !call->AtLogIn() || !call->Fd) continue;
    candidates.push_back({call.get(), &call->Address, !call->SentKeys, call->ConnectedAt});
  }
  if (candidates.empty()) return nullptr;
  // The new call has had no time to send anything: it counts as one that has.
  candidates.push_back({nullptr, &address, false, now});

  // The address to give up a call: the greatest load, then one with a silent call, then the
  // one whose call has waited longest.
  struct Weight {
    int Load = 0;
    bool HasSilent = false;
    Clock::time_point Oldest = Clock::time_point::max();
  };
  auto weigh = [&](const std::string& of) {
    Weight weight;
    weight.Load = Load(of, now);
    for (const Candidate& c : candidates) {
      if (*c.Address != of) continue;
      weight.HasSilent |= c.Silent;
      weight.Oldest = std::min(weight.Oldest, c.ConnectedAt);
    }
    return weight;
  };
  const std::string* chosen = nullptr;
  Weight heaviest;
  for (const Candidate& c : candidates) {
    if (chosen != nullptr && *c.Address == *chosen) continue;
    const Weight weight = weigh(*c.Address);
    const bool heavier =
        chosen == nullptr || weight.Load > heaviest.Load ||
        (weight.Load == heaviest.Load &&
         (weight.HasSilent > heaviest.HasSilent ||
          (weight.HasSilent == heaviest.HasSilent && weight.Oldest < heaviest.Oldest)));
    if (heavier) {
      chosen = c.Address;
      heaviest = weight;
    }
  }
  // Of that address's calls: a silent one first, the newest first.
  const Candidate* going = nullptr;
  for (const Candidate& c : candidates) {
    if (*c.Address != *chosen) continue;
    if (going == nullptr || c.Silent > going->Silent ||
        (c.Silent == going->Silent && c.ConnectedAt > going->ConnectedAt)) {
      going = &c;
    }
  }
  return going->TheCall;
}

}  // namespace host
