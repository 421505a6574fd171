// The help address in-process: the installed user's guide found from the program's folder,
// and the web page wherever that guide is not what the address can carry.
#include "help_page.h"
#include "support/run_program.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An install tree: the program in lib/wireshark/extcap, the guide in share/doc/orvane.
class HelpPage : public ::testing::Test {
  protected:
    void SetUp() override {
        char resolved[PATH_MAX];
        root = realpath(make_temp_dir("help").c_str(), resolved);
        for (const char *folder : {"/lib", "/lib/wireshark", "/lib/wireshark/extcap", "/share",
                                   "/share/doc", "/share/doc/orvane", "/share/my docs"})
            mkdir((root + folder).c_str(), 0755);
        write_file(root + "/share/doc/orvane/user-guide.html", "<html></html>");
        write_file(root + "/share/my docs/user-guide.html", "<html></html>");
        ASSERT_EQ(symlink("orvane/user-guide.html", (root + "/share/doc/guide-link.html").c_str()),
                  0);
        program = root + "/lib/wireshark/extcap/orvane_can_extcap";
    }
    void TearDown() override {
        remove_tree(root);
    }
    std::string address_for(const char *page, size_t size = HELP_ADDRESS_SIZE) {
        char address[HELP_ADDRESS_SIZE];
        find_help_address(program.c_str(), page, address, size);
        return address;
    }
    std::string root;
    std::string program;
};

TEST_F(HelpPage, TheInstalledGuideOrTheWebPage) {
    const std::string web = EXTCAP_HELP_URL;
    const struct {
        const char *what;
        const char *page;
        std::string expected; // relative to the install tree, or the web page
    } cases[] = {
        {"the guide where the install put it", "../../../share/doc/orvane/user-guide.html",
         "/share/doc/orvane/user-guide.html"},
        {"a link to it: the file it names", "../../../share/doc/guide-link.html",
         "/share/doc/orvane/user-guide.html"},
        {"no guide installed", "../../../share/doc/orvane/missing.html", web},
        {"a folder is no page", "../../../share/doc/orvane", web},
        {"a blank in the path would need escaping", "../../../share/my docs/user-guide.html", web},
        {"an empty page", "", web},
        {"no page (the build tree's program)", nullptr, web},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string expected = c.expected == web ? web : root + c.expected;
        EXPECT_EQ(address_for(c.page), expected);
    }
}

// An address that would not fit is never cut: the web page stands in for it.
TEST_F(HelpPage, APathTooLongForTheBufferGivesTheWebPage) {
    const char *page = "../../../share/doc/orvane/user-guide.html";
    const size_t needed = root.size() + strlen("/share/doc/orvane/user-guide.html") + 1;
    EXPECT_EQ(address_for(page, needed), root + "/share/doc/orvane/user-guide.html");
    EXPECT_EQ(address_for(page, needed - 1), EXTCAP_HELP_URL);
}

TEST(OwnHelpPage, TheBuildTreesProgramFindsNoGuide) {
    char address[HELP_ADDRESS_SIZE];
    find_own_help_address("no-such-guide.html", address, sizeof address);
    EXPECT_STREQ(address, EXTCAP_HELP_URL);
}

} // namespace
