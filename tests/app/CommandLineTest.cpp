// The examples the man page shows are command lines tarnu-ink accepts as they stand, and the
// option texts it shows say what the options take.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/cli/CliError.h"
#include "app/cli/CommandLine.h"
#include "app/cli/Sequence.h"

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

TEST(CommandLine, EverySizeOptionStatesTheSizesItTakes) {
  const auto line = makeCommandLine();
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {"render"}, {"verify"}, {"farm", "slurm"}, {"contact-sheet"}}) {
    SCOPED_TRACE(words.back());
    const CLI::App* command = &line->app;
    for (const std::string& word : words) command = command->get_subcommand(word);
    EXPECT_NE(command->get_option("--size")->get_description().find("from 16x16 to 8192x8192"),
              std::string::npos)
        << command->get_option("--size")->get_description();
  }
  // The limits stated are the ones kept.
  for (const char* size : {"16x16", "16x8192", "8192x16"}) EXPECT_NO_THROW(parseSize(size)) << size;
  for (const char* size : {"15x16", "16x15", "8193x16", "16x8193"})
    EXPECT_THROW(parseSize(size), CliError) << size;
}

}  // namespace
