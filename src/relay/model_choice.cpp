/*
 * Picks one model id each for opus, sonnet and haiku from the ids on offer, by fixed preference
 * lists, and lets a neighbouring pick fill a gap.
 */
#include "relay/model_choice.h"

#include <set>

namespace kestrune {

namespace {

template <std::size_t N>
std::string firstOffered(const std::array<std::string_view, N>& preference,
                         const std::set<std::string, std::less<>>& offered) {
  for (std::string_view id : preference)
    if (offered.count(id)) return std::string(id);
  return {};
}

}  // namespace

Result<ModelChoice> pickModels(const std::vector<std::string>& modelIds) {
  const std::set<std::string, std::less<>> offered(modelIds.begin(), modelIds.end());
  const std::string opusPick = firstOffered(kOpusPreference, offered);
  const std::string sonnetPick = firstOffered(kSonnetPreference, offered);
  const std::string haikuPick = firstOffered(kHaikuPreference, offered);

  ModelChoice choice;
  choice.opus = !opusPick.empty() ? opusPick : sonnetPick;
  // Empty only when neither opus nor sonnet was found; a haiku match alone is still an error.
  if (choice.opus.empty()) return Error::make(std::string(kNoClaudeModelMessage));
  choice.sonnet = !sonnetPick.empty() ? sonnetPick : opusPick;
  // Needs choice.sonnet set first: with only an opus match, that id fills all three.
  choice.haiku = !haikuPick.empty() ? haikuPick : choice.sonnet;
  return choice;
}

}  // namespace kestrune
