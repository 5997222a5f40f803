#pragma once

// The provenance every frame carries as PNG text: its frame number, the tarnu-ink that made it,
// and the digest of everything else that determined it (Sequence::digest).

#include <optional>
#include <string>
#include <vector>

#include "app/hostkit/Png.h"
#include "render/Digest.h"

namespace tarnu::cli {

inline constexpr const char* kSoftwareKey = "Software";  // a keyword PNG readers know
inline constexpr const char* kFrameKey = "tarnu-ink frame";
inline constexpr const char* kDigestKey = "tarnu-ink digest";

// "tarnu-ink 1.0.0"
std::string softwareText();

std::vector<hostkit::PngText> provenanceText(int frame, const Digest128& digest);

struct Provenance {
  std::optional<int> frame;  // nothing when absent or not a frame number
  std::string software;      // empty when absent
  std::string digest;        // empty when absent
};
Provenance readProvenance(const std::vector<hostkit::PngText>& text);

}  // namespace tarnu::cli
