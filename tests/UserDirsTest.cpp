// The user-dirs.dirs parser and the folder rule: quoting, escapes, comments, $HOME forms,
// the last assignment winning, and every path the program must refuse to write under.
#include <gtest/gtest.h>

#include <string>

#include "base/UserDirs.h"

namespace Tmpl
{
namespace
{

// Checks how ParseDocumentsDir turns the text of a user-dirs file and a home directory into one
// folder, and which paths IsAcceptableFolder takes. Refusal is an empty string, so a missing key,
// broken quoting and an unacceptable path look alike to the caller. The table shares one home; the
// later tests vary the home and check the folder rule directly.
struct ParseCase
{
    const char* name;
    std::string text;
    std::string expected;
};

TEST(ParseDocumentsDir, ReadsTheKeyOrGivesEmpty)
{
    const std::string home = "/home/user";
    // The last assignment decides even when it is refused: /first followed by the relative media
    // gives an empty result, not /first. A CR is tolerated before LF, but not at the end of the
    // text.
    const ParseCase cases[] = {
        {"quoted $HOME", "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n", "/home/user/Docs"},
        {"braced HOME", "XDG_DOCUMENTS_DIR=\"${HOME}/Docs\"", "/home/user/Docs"},
        {"home itself", "XDG_DOCUMENTS_DIR=\"$HOME\"", "/home/user"},
        {"absolute", "XDG_DOCUMENTS_DIR=\"/data/docs/\"", "/data/docs/"},
        {"unquoted", "XDG_DOCUMENTS_DIR=$HOME/Docs  \n", "/home/user/Docs"},
        {"blanks around", "  XDG_DOCUMENTS_DIR = \"$HOME/Docs\"", "/home/user/Docs"},
        {"among others", "# c\nXDG_DESKTOP_DIR=\"$HOME/D\"\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\nX=1\n",
         "/home/user/Docs"},
        {"CR LF lines", "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\r\n", "/home/user/Docs"},
        {"escaped quote", "XDG_DOCUMENTS_DIR=\"/a\\\"b\"", "/a\"b"},
        {"last one counts", "XDG_DOCUMENTS_DIR=\"/first\"\nXDG_DOCUMENTS_DIR=\"/second\"", "/second"},
        {"last one refused", "XDG_DOCUMENTS_DIR=\"/first\"\nXDG_DOCUMENTS_DIR=\"media\"", ""},
        {"empty text", "", ""},
        {"commented out", "# XDG_DOCUMENTS_DIR=\"/x\"", ""},
        {"longer key", "XDG_DOCUMENTS_DIRS=\"/x\"", ""},
        {"no equals sign", "XDG_DOCUMENTS_DIR \"/x\"", ""},
        {"quote not closed", "XDG_DOCUMENTS_DIR=\"/x", ""},
        {"relative", "XDG_DOCUMENTS_DIR=\"media\"", ""},
        {"climbs out of home", "XDG_DOCUMENTS_DIR=\"$HOME/../../etc\"", ""},
        {"dot component", "XDG_DOCUMENTS_DIR=\"/a/./b\"", ""},
        {"ends in dot dot", "XDG_DOCUMENTS_DIR=\"/a/b/..\"", ""},
        {"filesystem root", "XDG_DOCUMENTS_DIR=\"/\"", ""},
        {"HOME glued to a word", "XDG_DOCUMENTS_DIR=\"$HOMEX/d\"", ""},
        {"escape character", "XDG_DOCUMENTS_DIR=\"/a\x1b[2Jb\"", ""},
        {"bare CR", "XDG_DOCUMENTS_DIR=/a\r", ""},
        {"empty value", "XDG_DOCUMENTS_DIR=\"\"", ""},
    };
    for (const ParseCase& c : cases)
        EXPECT_EQ(ParseDocumentsDir(c.text, home), c.expected) << c.name;
}

TEST(ParseDocumentsDir, HomeFormsNeedAHome)
{
    // Expanding an empty home anyway would give /Docs, directly under the root.
    EXPECT_EQ(ParseDocumentsDir("XDG_DOCUMENTS_DIR=\"$HOME/Docs\"", ""), "");
    EXPECT_EQ(ParseDocumentsDir("XDG_DOCUMENTS_DIR=\"/abs\"", ""), "/abs");
    // A home that is itself unacceptable spoils the result.
    EXPECT_EQ(ParseDocumentsDir("XDG_DOCUMENTS_DIR=\"$HOME/Docs\"", "/home/../etc"), "");
}

TEST(IsAcceptableFolder, AbsoluteWithoutDotComponentsOrControls)
{
    // Dots count only as a whole component, so .b, c.. and ... are ordinary names.
    for (const char* good : {"/home/user", "/a", "/a//b/", "/a/.b/c..", "/x/...", "/ü/Dokumente"})
        EXPECT_TRUE(IsAcceptableFolder(good)) << good;
    for (const char* bad : {"", "/", "//", "a/b", "./a", "/a/.", "/./a", "/a/../b", "/a\nb", "/a\x7f"})
        EXPECT_FALSE(IsAcceptableFolder(bad)) << bad;
    // The length of 4 keeps the NUL inside the string; without it the string would end at /a,
    // which is acceptable.
    EXPECT_FALSE(IsAcceptableFolder(std::string("/a\0b", 4)));
}

} // namespace
} // namespace Tmpl
