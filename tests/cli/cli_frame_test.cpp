// The frame of kestrel-cli in process: the JSON string escaper and the
// command line's global options.
#include <gtest/gtest.h>

#include "cli/CliCommon.h"

using namespace kestrel::cli;

namespace {

TEST(CliJson, StringsAreEscapedIntoValidJsonInValidUtf8) {
    struct Case {
        const char* what;
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain", "DCIM/a.jpg", R"("DCIM/a.jpg")"},
        {"empty", "", R"("")"},
        {"quote and backslash", "say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
        {"short escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {"other controls", std::string("\x00\x01\x1f\x7f", 4), R"("\u0000\u0001\u001f\u007f")"},
        {"slash stays", "/", R"("/")"},
        {"two-byte", "caf\xc3\xa9", "\"caf\xc3\xa9\""},
        {"three-byte", "\xe4\xb8\xad", "\"\xe4\xb8\xad\""},
        {"four-byte", "\xf0\x9f\x93\xb7", "\"\xf0\x9f\x93\xb7\""},
        {"highest code point", "\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\""},
        {"lone 0xff",
         "a\xff"
         "b",
         R"("a\ufffdb")"},
        {"lone continuation", "\x80", R"("\ufffd")"},
        {"truncated at the end", "x\xe4\xb8", R"("x\ufffd\ufffd")"},
        {"truncated before ASCII", "\xe4\xb8z", R"("\ufffd\ufffdz")"},
        {"overlong slash", "\xc0\xaf", R"("\ufffd\ufffd")"},
        {"overlong three-byte", "\xe0\x80\xaf", R"("\ufffd\ufffd\ufffd")"},
        {"surrogate", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
        {"latin-1 name", "Caf\xe9.jpg", R"("Caf\ufffd.jpg")"},
    };
    // The row's name is streamed into the failure message, so a failing row can be told from the
    // others.
    for (const Case& c : cases) EXPECT_EQ(JsonString(c.in), c.out) << c.what;
}

// Text emits members in the order they were added, with keys escaped just like values. Raw inserts
// its text unchanged, so the array's own escaping is what shows.
TEST(CliJson, ObjectsKeepTheirOrderAndEscapeKeysAndValues) {
    const std::string text = JsonObject()
                                 .Str("event", "file")
                                 .Str("na\"me", "a\nb")
                                 .Int("bytes", -12)
                                 .Bool("ok", false)
                                 .Null("size")
                                 .Raw("list", JsonStringArray({"x", "\x01"}))
                                 .Text();
    EXPECT_EQ(text, R"({"event":"file","na\"me":"a\nb","bytes":-12,"ok":false,"size":null,)"
                    R"("list":["x","\u0001"]})");
    // An object with no members still prints as a pair of braces.
    EXPECT_EQ(JsonObject().Text(), "{}");
    // Merge appends the other object's members after its own. Merging an empty object adds neither
    // a member nor a stray comma: {"a":1} and then "b" gives {"a":1,"b":"c"}.
    EXPECT_EQ(JsonObject().Int("a", 1).Merge(JsonObject()).Merge(JsonObject().Str("b", "c")).Text(),
              R"({"a":1,"b":"c"})");
    EXPECT_EQ(JsonObject().Merge(JsonObject().Bool("x", true)).Text(), R"({"x":true})");
}

// Global options may come before or after the subcommand and take values in any of three forms:
// attached (-j8), separate (-P 3) or after '=' (--settings=x.ini). Words that are not global
// options, here "-l" and "Hall A:/", go to args in order. --to splits on commas and drops empty
// names, so "A,B,,C" gives three.
TEST(CliCommandLine, GlobalOptionsAreTakenAnywhereBeforeTheEndOfOptions) {
    CommandLine line;
    std::string error;
    ASSERT_TRUE(ParseCommandLine({"--json", "ls", "-l", "-q", "Hall A:/", "--settings=x.ini",
                                  "--account", "ops", "-j8", "-P", "3", "--to", "A,B,,C"},
                                 line, error))
        << error;
    EXPECT_EQ(line.command, "ls");
    EXPECT_EQ(line.args, (std::vector<std::string>{"-l", "Hall A:/"}));
    EXPECT_TRUE(line.options.json);
    EXPECT_TRUE(line.options.quiet);
    EXPECT_EQ(line.options.settingsFile, "x.ini");
    EXPECT_EQ(line.options.account, "ops");
    EXPECT_EQ(line.options.jobs, 8);
    EXPECT_EQ(line.options.parallel, 3);
    EXPECT_EQ(line.options.to, (std::vector<std::string>{"A", "B", "C"}));

    // After "--" every word is the subcommand's, also one that looks like
    // a global option.
    ASSERT_TRUE(ParseCommandLine({"rm", "--", "-q", "--json"}, line, error));
    // The same line object is parsed a second time, so quiet and json from the first parse must
    // not carry over.
    EXPECT_FALSE(line.options.quiet);
    EXPECT_FALSE(line.options.json);
    // The "--" itself stays in args so that the subcommand's own parsing sees where its options
    // end.
    EXPECT_EQ(line.args, (std::vector<std::string>{"--", "-q", "--json"}));
}

// Each argv must fail and leave a non-empty error. The rows cover an unknown mode, zero and
// non-numeric jobs, a negative parallel count, a value missing at the end, a --to list with only
// empty names, an empty settings path, and options the parser refuses.
TEST(CliCommandLine, MalformedOptionsAreUsageErrors) {
    const std::vector<std::vector<std::string>> bad = {
        {"--overwrite=sometimes", "put"},
        {"-j0", "put"},
        {"-j", "x", "put"},
        {"-P", "-1", "put"},
        {"put", "--to"},
        {"--to", ",", "put"},
        {"--settings", "", "ls"},
        {"--account"},
        {"--password", "x", "ls"},
        {"--nonsense", "ls"},
    };
    for (const auto& argv : bad) {
        CommandLine line;
        std::string error;
        EXPECT_FALSE(ParseCommandLine(argv, line, error)) << argv[0];
        EXPECT_FALSE(error.empty()) << argv[0];
    }
}

// Only flags named in the second list are accepted. A lone "-" counts as a word, and "--" ends the
// flags and is itself dropped from words. An unknown flag fails with the flag as the whole error.
// --help is accepted even with an empty list and sets help.
TEST(CliCommandLine, SubcommandFlagsAreCheckedAgainstWhatTheCommandKnows) {
    SubArgs a;
    std::string error;
    ASSERT_TRUE(ParseSubArgs({"-r", "x", "-", "--", "-l"}, {"-r", "-l"}, a, error));
    EXPECT_TRUE(a.Has("-r"));
    EXPECT_FALSE(a.Has("-l"));  // after "--": a word
    EXPECT_EQ(a.words, (std::vector<std::string>{"x", "-", "-l"}));
    EXPECT_FALSE(ParseSubArgs({"-x"}, {"-r"}, a, error));
    EXPECT_EQ(error, "-x");
    ASSERT_TRUE(ParseSubArgs({"--help"}, {}, a, error));
    EXPECT_TRUE(a.help);
}

}  // namespace
