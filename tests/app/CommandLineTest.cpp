// The examples the man page shows are command lines tarnu-ink accepts as they stand.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/cli/CommandLine.h"

namespace {

using namespace tarnu::cli;

// Parses args after "tarnu-ink"; returns the parser's complaint, or nothing.
std::string parse(CommandLine& line, const std::vector<std::string>& args) {
  std::vector<const char*> argv = {"tarnu-ink"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  try {
    line.app.parse(int(argv.size()), argv.data());
  } catch (const CLI::ParseError& e) {
    return e.what();
  }
  return {};
}

TEST(CommandLine, EveryExampleParsesAndRunsItsCommand) {
  ASSERT_GE(examples().size(), 8u);
  for (const Example& example : examples()) {
    const auto line = makeCommandLine();
    EXPECT_EQ(parse(*line, example.args), "") << example.what;
    const CLI::App* command = line->app.get_subcommand(example.args.front());
    EXPECT_TRUE(command->parsed()) << example.what;
  }
}

TEST(CommandLine, RefusesAnOptionItsCommandDoesNotTake) {
  const auto line = makeCommandLine();
  EXPECT_NE(parse(*line, {"about", "--frames", "0-9"}), "");
}

}  // namespace
