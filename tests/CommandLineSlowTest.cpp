// Runs of VyrOpcUaAuth that take long on purpose; labelled "slow" so that
// the everyday test run leaves them out.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string const kTool = VYR_TOOL_PATH;

// A run that cannot get the lock within 10 seconds gives up without
// writing, says why on standard error and reports a file it could not load.
TEST(CommandLineSlowTest, LockedFileMakesARunGiveUp)
{
    VyrTest::TempDir dir;
    VyrTest::WriteFile(dir.File("server.ini"),
                       "[APPLICATION]\nUSE_RELATIVE_PATH=YES\n[AUTH]\nCREDENTIALS_INI_PATH=users.ini\n"
                       "OPTIONAL_ENCODING_SALT=\n");
    std::string const users = "[ADMIN]\nalice=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n";
    VyrTest::WriteFile(dir.File("users.ini"), users);

    VyrTest::HeldLock lock(dir.File("users.ini"));
    VyrTest::ProcessResult const result =
        VyrTest::RunProcess(kTool, {"server.ini", "-c", "erin", "Passw0rd!", "guest"}, dir.Path());
    EXPECT_EQ(result.out, "Error in parsing file 'users.ini'.\n\n");
    EXPECT_EQ(result.err, "Credentials file 'users.ini' is in use by another process; waiting for it.\n"
                          "Credentials file 'users.ini' is locked by another process; gave up after 10 seconds.\n");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(VyrTest::ReadFile(dir.File("users.ini")), users);
    EXPECT_EQ(VyrTest::ListDirectory(dir.Path()), "server.ini users.ini");
}

} // namespace
