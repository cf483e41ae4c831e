// The steps of a save seen from inside the platform layer: what the names
// tell after a publishing child that ended without a word, and a save that
// cannot protect its temporary name against signals.

#include "VyrOpcUaAuth/ini/IniWriter.h"
#include "VyrOpcUaAuth/platform/OSFile.h"
#include "platform/PublishChild.h"
#include "platform/TemporaryNames.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Vyr::OSFile;
using Vyr::PublishChild;
using Vyr::PublishSteps;
using Vyr::TemporaryNames;
using VyrTest::ListDirectory;
using VyrTest::ReadFile;
using VyrTest::TempDir;
using VyrTest::WriteFile;

std::string const kOld = "[A]\r\nk=old-value\r\n";
char const kTemporary[] = ".doc.ini.AbCdEf";

// A child that ended before it told its outcome: the names say what it did.
// The replacement is the file open at `replacement` ("" for a descriptor
// that is not open, whose status cannot be read).
TEST(SaveStepsTest, LostChildIsSettledFromTheNames)
{
    struct
    {
        char const* name;
        char const* replacement; // which file the replacement is
        bool published;          // the steps count as done
        int error;               // what is reported otherwise
        char const* listing;     // the directory afterwards
    } const cases[] = {
        {"renamed over the file", "doc.ini", true, 0, ".doc.ini.AbCdEf doc.ini other"},
        {"named, not renamed: its name goes", ".doc.ini.AbCdEf", false, EIO, "doc.ini other"},
        {"the temporary name is another file's", "other", false, EIO, ".doc.ini.AbCdEf doc.ini other"},
        {"status unreadable: nothing is removed", "", false, EBADF, ".doc.ini.AbCdEf doc.ini other"},
    };
    for (auto const& row : cases) {
        TempDir dir;
        WriteFile(dir.File("doc.ini"), kOld);
        WriteFile(dir.File(kTemporary), "another save's");
        WriteFile(dir.File("other"), "");
        int const directory = ::open(dir.Path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(directory, 0) << row.name;
        int const replacement =
            *row.replacement != '\0' ? ::open(dir.File(row.replacement).c_str(), O_RDONLY | O_CLOEXEC) : -1;

        PublishSteps steps;
        steps.directory = directory;
        steps.file = replacement;
        steps.name = "doc.ini";
        steps.temporary = kTemporary;
        steps.replace = true;
        steps.failedStep = PublishSteps::kLost;
        PublishChild::Settle(steps);

        EXPECT_EQ(row.published ? PublishSteps::kNone : PublishSteps::kLost, steps.failedStep) << row.name;
        EXPECT_EQ(row.error, steps.error) << row.name;
        EXPECT_EQ(row.listing, ListDirectory(dir.Path())) << row.name;
        if (replacement >= 0)
            ::close(replacement);
        ::close(directory);
    }
}

// Every slot for temporary names is taken (by names in another directory):
// a save that needs a named replacement fails, with the reason, and leaves
// the file and its directory as they were; once a slot is free it saves.
TEST(SaveStepsTest, NamedSaveFailsWhileNoSlotProtectsItsName)
{
    TempDir elsewhere;
    int const held = ::open(elsewhere.Path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    std::vector<int> slots;
    for (int slot; (slot = TemporaryNames::Register(held, "not-there")) >= 0;)
        slots.push_back(slot);
    ASSERT_EQ(static_cast<std::size_t>(TemporaryNames::kSlots), slots.size());

    TempDir dir;
    std::string const path = dir.File("doc.ini");
    WriteFile(path, kOld);
    OSFile::AllowUnnamedReplacements(false);
    testing::internal::CaptureStderr();
    {
        bool ok = true;
        Vyr::Ini::IniWriter writer(path, ok);
        EXPECT_FALSE(ok);
    }
    EXPECT_EQ("Cannot write file '" + path + "': Resource temporarily unavailable.\n",
              testing::internal::GetCapturedStderr());
    EXPECT_EQ(kOld, ReadFile(path));
    EXPECT_EQ("doc.ini", ListDirectory(dir.Path()));

    TemporaryNames::Unregister(slots.back());
    slots.pop_back();
    {
        bool ok = false;
        Vyr::Ini::IniWriter writer(path, ok);
        EXPECT_TRUE(ok);
        writer.WriteSection("B");
        EXPECT_TRUE(writer.Close());
    }
    OSFile::AllowUnnamedReplacements(true);
    for (int const slot : slots)
        TemporaryNames::Unregister(slot);
    ::close(held);
    EXPECT_EQ("[B]\r\n", ReadFile(path));
    EXPECT_EQ("doc.ini", ListDirectory(dir.Path()));
}

} // namespace
