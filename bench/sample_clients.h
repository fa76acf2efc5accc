#pragma once

#include <vector>

#include "core/platform/uuid.h"
#include "core/store/settings.h"

// Settings shared by the benchmarks; their stores live in a PassiveWorld
// (core/store/passive_world.h).
namespace zarnivel::bench {

// Eight client rules matching the generator's project folders in several ways
// (case, a leading "/", a trailing "-"), so grouping by client does real work.
inline std::vector<ClientRule> sampleClientRules() {
  const char* clients[][2] = {
      {"Acme", "acme"},   {"Globex", "globex"}, {"Initech", "initech"}, {"Umbrella", "umbrella-"},
      {"Hooli", "HOOLI"}, {"Stark", "/stark"},  {"Wayne", "wayne-web"}, {"Tyrell", "tyrell"}};
  std::vector<ClientRule> rules;
  for (auto& c : clients)
    rules.push_back({Uuid::random(), c[0], c[1]});
  return rules;
}

}  // namespace zarnivel::bench
