/*
 * Feeds argument lists to a real wxCmdLineParser and checks the options read back from it. A table
 * pairs each list with the flags, file and leftover count it must give, and a helper describes the
 * switches, parses, and only then reads the options.
 */
#include <gtest/gtest.h>

#include <vector>

#include "CommandLineOptions.h"

namespace
{
struct Case
{
    std::vector<const char*> args;
    bool verbose, useLogFile, embedded;
    const char* file;
    std::size_t unhandled;
};

// Leaves options untouched when the parse fails.
bool Parse(const std::vector<const char*>& args, CommandLineOptions& options)
{
    // The parser skips the first entry as the program name; without it the first real argument
    // would be lost.
    std::vector<const char*> argv{"tavro"};
    argv.insert(argv.end(), args.begin(), args.end());
    wxCmdLineParser parser(static_cast<int>(argv.size()), const_cast<char**>(argv.data()));
    DescribeCommandLine(parser, "Tavro");
    // False suppresses the usage message; any result but 0 means help or a syntax error.
    if (parser.Parse(false) != 0)
        return false;
    options = ReadCommandLine(parser);
    return true;
}
}  // namespace

TEST(CommandLineOptions, SwitchesAndFilesSetTheFlags)
{
    // Of three files the first is kept and 2 are counted as unhandled; -l also turns verbose on,
    // and /v is a file, not a switch.
    const std::vector<Case> cases = {
        {{}, false, false, true, "", 0},
        {{"-v"}, true, false, true, "", 0},
        {{"-l"}, true, true, true, "", 0},
        {{"-v", "-l"}, true, true, true, "", 0},
        {{"--logfile"}, true, true, true, "", 0},
        {{"-o"}, false, false, false, "", 0},
        {{"a.vorn"}, false, false, true, "a.vorn", 0},
        {{"a.png", "b.png", "c.png"}, false, false, true, "a.png", 2},
        {{"/v"}, false, false, true, "/v", 0},
    };
    for (const auto& c : cases)
    {
        CommandLineOptions options;
        ASSERT_TRUE(Parse(c.args, options)) << (c.args.empty() ? "" : c.args[0]);
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
        EXPECT_EQ(options.verbose, c.verbose);
        EXPECT_EQ(options.useLogFile, c.useLogFile);
        EXPECT_EQ(options.useEmbeddedLibraries, c.embedded);
        EXPECT_EQ(options.commandLineFile, c.file);
        EXPECT_EQ(options.unhandledFiles, c.unhandled);
    }
}

TEST(CommandLineOptions, UnknownSwitchFailsToParse)
{
    CommandLineOptions options;
    EXPECT_FALSE(Parse({"-x"}, options));
    EXPECT_FALSE(Parse({"/?", "-q"}, options));
}
