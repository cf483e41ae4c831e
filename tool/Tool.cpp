#include "tool/Tool.h"

#include "VyrOpcUaAuth/auth/CredentialStore.h"
#include "auth/UserListing.h"
#include "VyrOpcUaAuth/auth/ServerConfig.h"
#include "VyrOpcUaAuth/auth/DefaultSalt.h"
#include "VyrOpcUaAuth/ini/IniReader.h"
#include "VyrOpcUaAuth/platform/FileLocation.h"
#include "VyrOpcUaAuth/platform/FileLock.h"
#include "VyrOpcUaAuth/platform/FileProblem.h"
#include "tool/AuditTrail.h"
#include "tool/PasswordInput.h"
#include "tool/RoleWords.h"
#include "tool/ToolConfig.h"
#include "tool/Usage.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

using Vyr::FileLocation;
using Vyr::FileLock;
using Vyr::FileProblem;
using Vyr::Auth::CredentialStore;
using Vyr::Auth::ResultCode;
using Vyr::Auth::UserInfo;
using Vyr::Auth::UserListing;

namespace {

// How long a run waits for another run that holds the credentials file.
constexpr int kLockTimeoutMilliseconds = 10000;

struct Action
{
    char const* word;
    int argumentCount;
    bool takesPassword; // the operand at position 4 is a password
    bool changesFile;   // the action saves the credentials file
};

// In the order in which the action word is compared.
constexpr Action kActions[] = {
    {"-c", 6, true, true},   {"-p", 5, true, true},  {"-a", 5, false, true},
    {"-r", 5, false, true},  {"-d", 4, false, true}, {"-l", 3, false, false},
    {"-v", 5, true, false},  {"-L", 4, false, true}, {"-U", 4, false, true},
    {"-S", 4, false, false},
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

// Says that listing stopped at `section`, the first section of the
// credentials file that is not a role section.
void ReportSectionThatIsNotARole(std::string const& section, std::string const& credentialsPath)
{
    std::fprintf(stderr, "Section [%s] in '%s' is not a role section (ADMIN, OPERATOR, GUEST).\n", section.c_str(),
                 credentialsPath.c_str());
}

void ReportSectionThatIsNotARole(CredentialStore const& store, std::string const& credentialsPath)
{
    for (std::string const& section : store.SectionNames()) {
        if (Vyr::Auth::SectionRole(section) == Vyr::Auth::RoleNone) {
            ReportSectionThatIsNotARole(section, credentialsPath);
            return;
        }
    }
}

void PrintListingHead()
{
    std::puts("USERNAME \tROLE\n========================");
}

// One line per user, "<name> \t\t<role>"; put piece by piece, which costs far
// less than formatting a million lines.
void PrintListedUser(std::string_view userName, Vyr::Auth::Role role)
{
    std::fwrite(userName.data(), 1, userName.size(), stdout);
    std::fputs(" \t\t", stdout);
    std::fputs(RoleName(role).c_str(), stdout);
    std::putc('\n', stdout);
}

ResultCode ListUsers(CredentialStore& store, std::string const& credentialsPath)
{
    std::vector<UserInfo> users;
    ResultCode const code = store.ListUsers(users);
    if (Vyr::Auth::IsOk(code)) {
        PrintListingHead();
        for (UserInfo const& user : users)
            PrintListedUser(user.userName, user.role);
    } else if (code == Vyr::Auth::ResultUnknownRole) {
        ReportSectionThatIsNotARole(store, credentialsPath);
    }
    return code;
}

// What ListUsers prints, from a listing read in one pass.
ResultCode ListUsers(UserListing const& listing, std::string const& credentialsPath)
{
    ResultCode const code = listing.Code();
    if (Vyr::Auth::IsOk(code)) {
        PrintListingHead();
        listing.ForEachUser(PrintListedUser);
    } else if (code == Vyr::Auth::ResultUnknownRole) {
        ReportSectionThatIsNotARole(listing.SectionThatIsNotARole(), credentialsPath);
    }
    return code;
}

// Checks a login as a server does; prints the user's role word. Standard
// error says that a user is locked, whatever the password.
ResultCode VerifyUser(CredentialStore const& store, std::string const& userName, std::string const& password,
                      std::string const& credentialsPath)
{
    Vyr::Auth::Role const role = store.VerifyUser(userName, password);
    if (role == Vyr::Auth::RoleNone) {
        if (store.IsUserLocked(userName))
            std::fprintf(stderr, "User '%s' in '%s' is locked (-U unlocks it).\n", userName.c_str(),
                         credentialsPath.c_str());
        return Vyr::Auth::ResultWrongLogin;
    }
    std::printf("%s\n", RoleName(role).c_str());
    return Vyr::Auth::ResultOk;
}

// Prints one line about the user, "<name> <role> <state> <form>"; never its
// stored value. The name is printed as given on the command line, which is
// the name the file holds byte for byte.
ResultCode PrintStatus(CredentialStore const& store, std::string const& userName)
{
    Vyr::Auth::UserStatus status;
    ResultCode const code = store.GetUserStatus(userName, status);
    if (Vyr::Auth::IsError(code))
        return code;
    char const* const form = status.form == Vyr::Auth::StoredForm::Legacy     ? "legacy"
                             : status.form == Vyr::Auth::StoredForm::Argon2id ? "argon2id"
                                                                               : "invalid";
    std::string const role = status.role == Vyr::Auth::RoleNone ? "-" : RoleName(status.role);
    std::printf("%s %s %s %s\n", userName.c_str(), role.c_str(), status.locked ? "locked" : "active", form);
    return Vyr::Auth::ResultOk;
}

ResultCode RunAction(CredentialStore& store, std::string const& action, char** argv, std::string const& password,
                     std::string const& credentialsPath)
{
    if (action == "-c")
        return store.CreateUser(argv[3], password, ParseRole(argv[5]));
    if (action == "-p")
        return store.ChangePassword(argv[3], password);
    if (action == "-a")
        return store.ChangeRole(argv[3], ParseRole(argv[4]));
    if (action == "-r") {
        ResultCode const code = store.RenameUser(argv[3], argv[4]);
        // A legacy encoding covers the user name; an Argon2id value does not.
        if (Vyr::Auth::IsOk(code) && std::strcmp(argv[3], argv[4]) != 0 && !store.UsesArgon2id(argv[4]))
            std::fprintf(stderr, "User '%s' in '%s' needs a new password (-p) before it can log in.\n", argv[4],
                         credentialsPath.c_str());
        return code;
    }
    if (action == "-d")
        return store.DeleteUser(argv[3]);
    if (action == "-v")
        return VerifyUser(store, argv[3], password, credentialsPath);
    if (action == "-L")
        return store.LockUser(argv[3]);
    if (action == "-U")
        return store.UnlockUser(argv[3]);
    if (action == "-S")
        return PrintStatus(store, argv[3]);
    return ListUsers(store, credentialsPath);
}

} // namespace

namespace {

// The run's steps after the command line's first checks; `audit` learns how
// far the run got and how it ended.
int RunSteps(int argc, char** argv, Action const* action, std::string const& password, AuditTrail& audit)
{
    // Prints the outcome of a run that ends before its action, on standard
    // output, and records it.
    auto fail = [&audit](std::string const& message) {
        std::printf("%s\n\n", message.c_str());
        audit.SetOutcome(-1, message);
        return 1;
    };

    audit.Begin();
    std::string credentialsPath;
    std::string salt;
    Vyr::Auth::PasswordSettings passwordSettings;
    if (!ReadToolConfig(argv[1], credentialsPath, salt) || !Vyr::Auth::ReadPasswordSettings(argv[1], passwordSettings))
        return fail(std::string("Error in parsing config file '") + argv[1] + "'.");
    audit.SetFile(credentialsPath);
    std::string const unreadable = "Error in parsing file '" + credentialsPath + "'.";

    // The credentials file is found once; the lock, the load and the save all
    // work on the file found, in the directory it was found in.
    FileLocation location;
    FileProblem problem;
    if (!FileLocation::Resolve(credentialsPath, location, problem)) {
        Vyr::Ini::ReportOpenFailure(credentialsPath.c_str(), problem);
        return fail(unreadable);
    }

    // Runs on the same file take turns: the lock is held from before the
    // load until the run ends, after its save. A run that only reads waits
    // only for a run that changes the file.
    bool const changesFile = action != nullptr && action->changesFile && argc == action->argumentCount;
    FileLock lock;
    FileLock::Result const locked =
        lock.Acquire(location, changesFile ? FileLock::Kind::Exclusive : FileLock::Kind::Shared,
                     kLockTimeoutMilliseconds, [&credentialsPath] {
                         std::fprintf(stderr, "Credentials file '%s' is in use by another process; waiting for it.\n",
                                      credentialsPath.c_str());
                     });
    if (locked == FileLock::Result::TimedOut || locked == FileLock::Result::NoFile) {
        if (locked == FileLock::Result::TimedOut)
            std::fprintf(stderr, "Credentials file '%s' is locked by another process; gave up after %d seconds.\n",
                         credentialsPath.c_str(), kLockTimeoutMilliseconds / 1000);
        else
            Vyr::Ini::ReportOpenFailure(credentialsPath.c_str(), lock.Problem());
        return fail(unreadable);
    }
    if (locked == FileLock::Result::Failed)
        std::fprintf(stderr, "Warning: credentials file '%s' could not be locked: %s.\n", credentialsPath.c_str(),
                     lock.Problem().Reason().c_str());

    // Ends the run with the outcome of its action.
    auto finish = [&audit](ResultCode code) {
        audit.SetOutcome(code, Vyr::Auth::ResultMessage(code));
        if (Vyr::Auth::IsOk(code))
            return 0;
        std::printf("Error: %s (%i)\n\n", Vyr::Auth::ResultMessage(code).c_str(), code);
        return 1;
    };

    // A listing reads the file in one pass, without the store's document, and
    // checks the password settings after the file as the store's set-up does.
    if (action != nullptr && std::strcmp(action->word, "-l") == 0 && argc == action->argumentCount) {
        UserListing listing;
        if (!listing.Read(location, lock.Identity()))
            return fail(unreadable);
        if (!Vyr::Auth::AreValidArgon2idLimits(passwordSettings.limits) ||
            (passwordSettings.checkQuality && !Vyr::Auth::CanReadPasswordQuality(std::string())))
            return fail(std::string("Error in parsing config file '") + argv[1] + "'.");
        return finish(ListUsers(listing, credentialsPath));
    }

    bool loaded = false;
    CredentialStore store(location, lock.Identity(), loaded, Vyr::Auth::DefaultSalt());
    if (!loaded)
        return fail(unreadable);
    if (!salt.empty())
        store.SetSalt(salt);
    // The limits were checked when the configuration was read.
    if (!store.SetPasswordEncoding(passwordSettings.encoding, passwordSettings.limits) ||
        !store.SetPasswordQuality(passwordSettings.checkQuality))
        return fail(std::string("Error in parsing config file '") + argv[1] + "'.");

    if (action == nullptr) {
        std::puts("Unknown action.\n");
        PrintUsage();
        return 1;
    }
    if (argc != action->argumentCount) {
        std::puts("Bad parameter count.\n");
        PrintUsage();
        audit.SetOutcome(-1, "Bad parameter count.");
        return 1;
    }

    return finish(RunAction(store, action->word, argv, password, credentialsPath));
}

} // namespace

int RunTool(int argc, char** argv)
{
    if (AnswerAboutTheTool(argc, argv))
        return 0;
    if (argc < 3 || argc > 6) {
        PrintUsage();
        return 1;
    }

    // The action word is looked at now only to take the password out of the
    // argument list at once, or to read it, before any file; it is checked
    // after the files are loaded.
    Action const* const action = FindAction(argv[2]);
    std::string password;
    ScopedWipe const wipePassword(password);
    if (action != nullptr && action->takesPassword && argc == action->argumentCount &&
        !TakePassword(argv[4], *action, password))
        return 1;

    // Every run of an action on an account that reads the configuration
    // leaves a record in the system log, whatever its outcome.
    AuditTrail audit(argv[2], argc, argv);
    int const status = RunSteps(argc, argv, action, password, audit);
    audit.Send();
    return status;
}
