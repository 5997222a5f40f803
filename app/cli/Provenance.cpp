/*
 * Writes a frame's provenance as PNG text entries and reads it back by matching the same keys, so
 * the two directions must keep agreeing on keys and text formats.
 */
#include "app/cli/Provenance.h"

#include "app/cli/Numbers.h"
#include "app/cli/Sequence.h"

#ifndef TARNU_INK_VERSION
#define TARNU_INK_VERSION "unknown"
#endif

namespace tarnu::cli {

std::string softwareText() { return std::string("tarnu-ink ") + TARNU_INK_VERSION; }

std::vector<hostkit::PngText> provenanceText(int frame, const Digest128& digest) {
  return {{kSoftwareKey, softwareText()},
          {kFrameKey, std::to_string(frame)},
          {kDigestKey, digestText(digest)}};
}

Provenance readProvenance(const std::vector<hostkit::PngText>& text) {
  Provenance provenance;
  // Entries with other keys are skipped, and a repeated key overwrites the earlier value.
  for (const hostkit::PngText& entry : text) {
    if (entry.key == kSoftwareKey) {
      provenance.software = entry.text;
    } else if (entry.key == kDigestKey) {
      provenance.digest = entry.text;
    } else if (entry.key == kFrameKey) {
      provenance.frame = parseWholeNumber(entry.text);
    }
  }
  return provenance;
}

}  // namespace tarnu::cli
