#include "tool/Tool.h"

#include "VyrOpcUaAuth/auth/CredentialStore.h"
#include "VyrOpcUaAuth/auth/ServerConfig.h"
#include "VyrOpcUaAuth/platform/FileLocation.h"
#include "VyrOpcUaAuth/platform/FileLock.h"
#include "auth/ConfiguredStore.h"
#include "auth/CredentialsLock.h"
#include "auth/OnePassChange.h"
#include "auth/UserListing.h"
#include "platform/PrintableText.h"
#include "tool/AuditTrail.h"
#include "tool/PasswordInput.h"
#include "tool/RoleWords.h"
#include "tool/ToolConfig.h"
#include "tool/Usage.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

using Vyr::FileLocation;
using Vyr::FileLock;
using Vyr::Auth::CredentialStore;
using Vyr::Auth::OnePassChange;
using Vyr::Auth::ResultCode;
using Vyr::Auth::UserListing;
using Vyr::EscapeControlBytes;

namespace {

// What an action's handler works with.
struct ActionInput
{
    CredentialStore& store;
    char** argv;                        // the command line, checked for the action's count
    std::string const& password;        // the password operand, read already; empty without one
    std::string const& credentialsPath; // as the configuration gives it
};

// Runs an action on the loaded store and prints what the action itself
// prints; the run prints the outcome.
using ActionHandler = ResultCode (*)(ActionInput const& input);

// Runs an action on the credentials file read in one pass, without loading
// the store's document.
using ListingHandler = ResultCode (*)(UserListing const& listing, std::string const& credentialsPath);

// Makes an action's change while the credentials file is copied, without
// loading the store; nothing when that pass does not take the change, which
// the loaded store then makes.
using OnePassHandler = std::optional<ResultCode> (*)(OnePassChange const& change, char** argv,
                                                    std::string const& password);

// One action of the command line. Exactly one of `handler` and `listing` is
// set; `onePass`, when set, is tried before `handler`.
struct Action
{
    char const* word;
    int argumentCount;
    bool takesPassword;     // the operand at position 4 is a password
    bool changesFile;       // the action saves the credentials file
    ActionHandler handler;  // on the loaded store
    ListingHandler listing; // on the file read in one pass
    OnePassHandler onePass = nullptr;
};

std::optional<ResultCode> CreateUserInOnePass(OnePassChange const& change, char** argv, std::string const& password)
{
    return change.CreateUser(argv[3], password, ParseRole(argv[5]));
}

std::optional<ResultCode> ChangePasswordInOnePass(OnePassChange const& change, char** argv,
                                                  std::string const& password)
{
    return change.ChangePassword(argv[3], password);
}

std::optional<ResultCode> DeleteUserInOnePass(OnePassChange const& change, char** argv, std::string const&)
{
    return change.DeleteUser(argv[3]);
}

ResultCode CreateUser(ActionInput const& in)
{
    return in.store.CreateUser(in.argv[3], in.password, ParseRole(in.argv[5]));
}

ResultCode ChangePassword(ActionInput const& in)
{
    return in.store.ChangePassword(in.argv[3], in.password);
}

ResultCode ChangeRole(ActionInput const& in)
{
    return in.store.ChangeRole(in.argv[3], ParseRole(in.argv[4]));
}

ResultCode RenameUser(ActionInput const& in)
{
    char const* const userName = in.argv[3];
    char const* const newUserName = in.argv[4];
    ResultCode const code = in.store.RenameUser(userName, newUserName);
    // A legacy encoding covers the user name; an Argon2id value does not.
    if (Vyr::Auth::IsOk(code) && std::strcmp(userName, newUserName) != 0 && !in.store.UsesArgon2id(newUserName))
        std::fprintf(stderr, "User '%s' in '%s' needs a new password (-p) before it can log in.\n",
                     EscapeControlBytes(newUserName).c_str(), in.credentialsPath.c_str());
    return code;
}

ResultCode DeleteUser(ActionInput const& in)
{
    return in.store.DeleteUser(in.argv[3]);
}

// Says that listing stopped at `section`, the first section of the
// credentials file that is not a role section.
void ReportSectionThatIsNotARole(std::string const& section, std::string const& credentialsPath)
{
    std::fprintf(stderr, "Section [%s] in '%s' is not a role section (ADMIN, OPERATOR, GUEST).\n",
                 EscapeControlBytes(section).c_str(), credentialsPath.c_str());
}

// The listing's lines, "<name> \t\t<role>", gathered into blocks that go to
// standard output with one fwrite each, which costs far less than a call per
// piece of a million lines. A failed write sets the error indicator of
// standard output, which main reports after its flush.
class ListingPrinter
{
public:
    ListingPrinter() : block(new char[kBlockSize])
    {
        for (Vyr::Auth::Role role : {Vyr::Auth::RoleAdmin, Vyr::Auth::RoleOperator, Vyr::Auth::RoleGuest})
            roleEnds[role] = " \t\t" + RoleName(role) + "\n";
    }

    void Put(std::string_view text)
    {
        if (kBlockSize - used < text.size()) {
            Flush();
            if (text.size() > kBlockSize) {
                std::fwrite(text.data(), 1, text.size(), stdout);
                return;
            }
        }
        std::memcpy(block.get() + used, text.data(), text.size());
        used += text.size();
    }

    // One user of a role section; a name with control bytes is printed with
    // them escaped, which only such a name pays for.
    void PutUser(std::string_view userName, Vyr::Auth::Role role)
    {
        if (Vyr::HasControlByte(userName))
            Put(EscapeControlBytes(userName));
        else
            Put(userName);
        Put(roleEnds[role]);
    }

    void Flush()
    {
        if (used != 0)
            std::fwrite(block.get(), 1, used, stdout);
        used = 0;
    }

private:
    static constexpr std::size_t kBlockSize = 64 * 1024;
    std::string roleEnds[3]; // " \t\t<role>\n" of each role
    std::unique_ptr<char[]> block;
    std::size_t used = 0;
};

// Prints the table of users, from the file read in one pass.
ResultCode ListUsers(UserListing const& listing, std::string const& credentialsPath)
{
    ResultCode const code = listing.Code();
    if (Vyr::Auth::IsOk(code)) {
        ListingPrinter printer;
        printer.Put("USERNAME \tROLE\n========================\n");
        listing.ForEachUser([&printer](std::string_view userName, Vyr::Auth::Role role) {
            printer.PutUser(userName, role);
        });
        printer.Flush();
    } else if (code == Vyr::Auth::ResultUnknownRole) {
        ReportSectionThatIsNotARole(listing.SectionThatIsNotARole(), credentialsPath);
    }
    return code;
}

// Checks a login as a server does; prints the user's role word. Standard
// error says that a user is locked, whatever the password.
ResultCode VerifyUser(ActionInput const& in)
{
    char const* const userName = in.argv[3];
    Vyr::Auth::Role const role = in.store.VerifyUser(userName, in.password);
    if (role == Vyr::Auth::RoleNone) {
        if (in.store.IsUserLocked(userName))
            std::fprintf(stderr, "User '%s' in '%s' is locked (-U unlocks it).\n",
                         EscapeControlBytes(userName).c_str(), in.credentialsPath.c_str());
        return Vyr::Auth::ResultWrongLogin;
    }
    std::printf("%s\n", RoleName(role).c_str());
    return Vyr::Auth::ResultOk;
}

ResultCode LockUser(ActionInput const& in)
{
    return in.store.LockUser(in.argv[3]);
}

ResultCode UnlockUser(ActionInput const& in)
{
    return in.store.UnlockUser(in.argv[3]);
}

// Prints one line about the user, "<name> <role> <state> <form>"; never its
// stored value. The name is printed as given on the command line, which is
// the name the file holds byte for byte, with its control bytes escaped.
ResultCode PrintStatus(ActionInput const& in)
{
    char const* const userName = in.argv[3];
    Vyr::Auth::UserStatus status;
    ResultCode const code = in.store.GetUserStatus(userName, status);
    if (Vyr::Auth::IsError(code))
        return code;
    char const* const form = status.form == Vyr::Auth::StoredForm::Legacy     ? "legacy"
                             : status.form == Vyr::Auth::StoredForm::Argon2id ? "argon2id"
                                                                               : "invalid";
    std::string const role = status.role == Vyr::Auth::RoleNone ? "-" : RoleName(status.role);
    std::printf("%s %s %s %s\n", EscapeControlBytes(userName).c_str(), role.c_str(),
                status.locked ? "locked" : "active", form);
    return Vyr::Auth::ResultOk;
}

// In the order in which the action word is compared. A new action is one
// row here, its handler above, and its line in the usage text.
constexpr Action kActions[] = {
    {"-c", 6, true, true, CreateUser, nullptr, CreateUserInOnePass},
    {"-p", 5, true, true, ChangePassword, nullptr, ChangePasswordInOnePass},
    {"-a", 5, false, true, ChangeRole, nullptr},
    {"-r", 5, false, true, RenameUser, nullptr},
    {"-d", 4, false, true, DeleteUser, nullptr, DeleteUserInOnePass},
    {"-l", 3, false, false, nullptr, ListUsers},
    {"-v", 5, true, false, VerifyUser, nullptr},  {"-L", 4, false, true, LockUser, nullptr},
    {"-U", 4, false, true, UnlockUser, nullptr},  {"-S", 4, false, false, PrintStatus, nullptr},
};

// The first action whose word equals `word`, or null.
Action const* FindAction(char const* word)
{
    for (Action const& candidate : kActions) {
        if (std::strcmp(word, candidate.word) == 0)
            return &candidate;
    }
    return nullptr;
}

// The calls with one argument that ask about the tool itself: -h and --help
// print the usage text, --version the version and the fingerprint of the
// encoding settings. False for every other call.
bool AnswerAboutTheTool(int argc, char** argv)
{
    if (argc != 2)
        return false;
    if (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0) {
        PrintUsage();
        return true;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        PrintVersion();
        return true;
    }
    return false;
}

// Takes the password operand into `password` and overwrites it in the
// process's argument memory, so that it no longer shows in the process list.
// The operand "-" stands for a password read from the terminal or standard
// input; a password that is stored is asked for twice at a terminal. False,
// with a message on standard error, when no password could be read.
bool TakePassword(char* argument, Action const& action, std::string& password)
{
    password = argument;
    std::memset(argument, 0, password.size());
    if (password != "-")
        return true;
    return ReadPassword(action.changesFile, password);
}

// The command line as the run's later steps take it.
struct CommandLine
{
    int argc = 0;
    char** argv = nullptr;
    Action const* action = nullptr; // null for an unknown word; checked after the load
    std::string password;           // the password operand, when the action takes one
};

// Step 1. Answers -h, --help and --version, refuses a wrong number of
// arguments with the usage text, and takes the password out of the argument
// list at once (or reads it), before any file. True when the run goes on;
// false with the run's exit status in `status` otherwise.
bool ParseCommandLine(int argc, char** argv, CommandLine& line, int& status)
{
    if (AnswerAboutTheTool(argc, argv)) {
        status = 0;
        return false;
    }
    status = 1;
    if (argc < 3 || argc > 6) {
        PrintUsage();
        return false;
    }
    line.argc = argc;
    line.argv = argv;
    // The action word is looked at now only for the password; it is checked
    // after the files are loaded.
    line.action = FindAction(argv[2]);
    Action const* const action = line.action;
    if (action != nullptr && action->takesPassword && argc == action->argumentCount &&
        !TakePassword(argv[4], *action, line.password))
        return false;
    return true;
}

// Whether the run will save the credentials file, and so needs the file to
// itself.
bool ChangesFile(CommandLine const& line)
{
    return line.action != nullptr && line.action->changesFile && line.argc == line.action->argumentCount;
}

// Step 5, first half. The action word and the argument count, checked only
// now that the files are loaded: false, with the message and the usage text
// on standard output, for an unknown word or a wrong count (the latter
// recorded).
bool CheckAction(CommandLine const& line, AuditTrail& audit)
{
    if (line.action == nullptr) {
        std::puts("Unknown action.\n");
        PrintUsage();
        return false;
    }
    if (line.argc != line.action->argumentCount) {
        std::puts("Bad parameter count.\n");
        PrintUsage();
        audit.SetOutcome(-1, "Bad parameter count.");
        return false;
    }
    return true;
}

// Step 6. Records the action's outcome and prints it when it failed; the
// exit status.
int ReportOutcome(ResultCode code, AuditTrail& audit)
{
    audit.SetOutcome(code, Vyr::Auth::ResultMessage(code));
    if (Vyr::Auth::IsOk(code))
        return 0;
    std::printf("Error: %s (%i)\n\n", Vyr::Auth::ResultMessage(code).c_str(), code);
    return 1;
}

// Prints the outcome of a run that ends before its action, on standard
// output, and records it.
int FailBeforeAction(std::string const& message, AuditTrail& audit)
{
    std::printf("%s\n\n", message.c_str());
    audit.SetOutcome(-1, message);
    return 1;
}

// Step 4 of an action that reads the file in one pass (the listing), in place
// of steps 4 to 6: reads the locked file, checks the password settings as the
// store's set-up would, then runs the action. A file that does not load, and
// settings that the store would refuse, end the run as they would there.
int RunInOnePass(CommandLine const& line, Vyr::Auth::ServerConfig const& config, FileLocation const& location,
                 FileLock const& lock, AuditTrail& audit)
{
    UserListing listing;
    if (!listing.Read(location, lock.Identity()))
        return FailBeforeAction("Error in parsing file '" + config.credentialsPath + "'.", audit);
    if (!Vyr::Auth::AcceptsPasswordSettings(config.passwords))
        return FailBeforeAction(std::string("Error in parsing config file '") + line.argv[1] + "'.", audit);
    return ReportOutcome(line.action->listing(listing, config.credentialsPath), audit);
}

// Steps 2 to 6 of a run; `audit` learns how far the run got and how it
// ended. `store` holds the loaded store afterwards, for the caller to free or
// leave.
int RunSteps(CommandLine const& line, AuditTrail& audit, std::unique_ptr<CredentialStore>& store)
{
    char const* const configPath = line.argv[1];
    std::string const configRefused = std::string("Error in parsing config file '") + configPath + "'.";

    audit.Begin();
    Vyr::Auth::ServerConfig config;
    if (!ReadToolConfig(configPath, config))
        return FailBeforeAction(configRefused, audit);
    audit.SetFile(config.credentialsPath);
    std::string const unreadable = "Error in parsing file '" + config.credentialsPath + "'.";

    // Step 3. Finds the credentials file once and takes its lock: exclusive
    // for a run that changes the file, shared otherwise. Runs on the same
    // file take turns: the lock is held from before the load until the run
    // ends, after its save.
    FileLocation location;
    FileLock lock;
    if (!Vyr::Auth::LockCredentialsFile(config.credentialsPath,
                                        ChangesFile(line) ? FileLock::Kind::Exclusive : FileLock::Kind::Shared,
                                        Vyr::Auth::WaitNote::Said, location, lock))
        return FailBeforeAction(unreadable, audit);

    bool const complete = line.action != nullptr && line.argc == line.action->argumentCount;
    if (complete && line.action->listing != nullptr)
        return RunInOnePass(line, config, location, lock, audit);
    if (complete && line.action->onePass != nullptr) {
        std::optional<ResultCode> const code =
            line.action->onePass(OnePassChange(location, lock.Identity(), config), line.argv, line.password);
        if (code)
            return ReportOutcome(*code, audit);
    }

    // Step 4. Loads the locked file into the store, with the configuration's
    // settings.
    switch (Vyr::Auth::OpenConfiguredStore(location, lock.Identity(), config, store)) {
    case Vyr::Auth::StoreOpening::Opened:
        break;
    case Vyr::Auth::StoreOpening::NotLoaded:
        return FailBeforeAction(unreadable, audit);
    case Vyr::Auth::StoreOpening::SettingsRefused:
        return FailBeforeAction(configRefused, audit);
    }

    if (!CheckAction(line, audit))
        return 1;
    ResultCode const code = line.action->handler(ActionInput{*store, line.argv, line.password, config.credentialsPath});
    return ReportOutcome(code, audit);
}

} // namespace

int RunTool(int argc, char** argv)
{
    CommandLine line;
    ScopedWipe const wipePassword(line.password);
    int status = 1;
    if (!ParseCommandLine(argc, argv, line, status))
        return status;

    // Every run of an action on an account that reads the configuration
    // leaves a record in the system log, whatever its outcome.
    AuditTrail audit(argv[2], argc, argv);
    std::unique_ptr<CredentialStore> store;
    status = RunSteps(line, audit, store);
    audit.Send();

#ifndef VYR_FREE_AT_EXIT
    // The answer is out: the document of a large file is not freed piece by
    // piece, the process's end returns its memory at once. Nothing is written
    // at a store's destruction; the file lock goes with the process.
    static_cast<void>(store.release());
#endif
    return status;
}
