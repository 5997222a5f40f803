#pragma once

// tarnu-ink contact-sheet: one labelled frame of every preset look in a grid, to pick a look at
// a glance.

#include <string>

#include "app/cli/Frames.h"
#include "app/cli/Session.h"

namespace tarnu::cli {

struct ContactSheetOptions {
  SessionOptions session;
  std::string input;
  std::string texture;
  std::string size = "320x180";  // of each cell's frame
  std::string fps = "30";
  int frame = 45;
  int columns = 4;
  std::string out = "contact-sheet.png";
  int jobs = defaultJobs();
  bool quiet = false;
};
int runContactSheet(const ContactSheetOptions& options);

}  // namespace tarnu::cli
