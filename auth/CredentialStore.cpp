#include "VyrOpcUaAuth/auth/CredentialStore.h"

#include "VyrOpcUaAuth/auth/ServerConfig.h"
#include "VyrOpcUaAuth/ini/IniReader.h"
#include "VyrOpcUaAuth/platform/DebugPrint.h"
#include "VyrOpcUaAuth/platform/FileLocation.h"
#include "VyrOpcUaAuth/platform/MD5.h"
#include "auth/AccountChange.h"
#include "auth/AccountRules.h"
#include "auth/Argon2idGate.h"
#include "auth/ConfiguredStore.h"
#include "auth/CredentialsLock.h"
#include "auth/PasswordEncoding.h"
#include "auth/PasswordQuality.h"
#include "auth/RepeatedNames.h"
#include "auth/StoredValue.h"
#include "ini/EvenLookup.h"
#include "platform/FileLock.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <sys/stat.h>

#ifndef ENCODING_PEPPER
#error "ENCODING_PEPPER must be defined by the build"
#endif
#ifndef ENCODING_DEFAULT_SALT
#error "ENCODING_DEFAULT_SALT must be defined by the build"
#endif

namespace Vyr::Auth {

using Internal::IsLockedValue;
using Internal::IsPasswordLengthValid;

namespace {

char const kPepper[] = ENCODING_PEPPER;
static_assert(sizeof kPepper == 11, "ENCODING_PEPPER must have 10 characters");

constexpr std::size_t kBlockSize = 64;
constexpr std::size_t kDigestSize = 16;
constexpr std::size_t kEncodingSize = 2 * kDigestSize;

char const* const kRoleSections[] = {"ADMIN", "OPERATOR", "GUEST"};

using Document = Ini::UniqueKeyIniManager;

// Whether `stored` equals `encoding`, an encoding of 32 letters, compared in a
// time that does not depend on their letters or on where they first differ:
// all 32 letters are compared, with no early exit. The length of `stored`
// counts as a difference of its own; it changes the time only by the copy of
// at most 32 of its letters.
bool SameEncoding(std::string_view stored, std::string_view encoding)
{
    unsigned char copy[kEncodingSize] = {};
    std::memcpy(copy, stored.data(), std::min(stored.size(), kEncodingSize));
    unsigned difference = static_cast<unsigned>(stored.size() != kEncodingSize);
    for (std::size_t i = 0; i < kEncodingSize; ++i)
        difference |= static_cast<unsigned>(copy[i] ^ static_cast<unsigned char>(encoding[i]));
    return difference == 0;
}

// Whether a stored value is of the 32-letter form: 32 letters from A to P.
bool IsLegacyValue(std::string_view value)
{
    return value.size() == kEncodingSize &&
           std::all_of(value.begin(), value.end(), [](char letter) { return letter >= 'A' && letter <= 'P'; });
}

// What a check of an unknown user compares the 32-letter encoding with.
char const kDummyEncoding[] = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
static_assert(sizeof kDummyEncoding == kEncodingSize + 1);

// An Argon2id check that a refusal makes in place of one against a stored
// value asks for at most this much memory, or the configured limits' memory
// when that is more; it makes up with passes for the memory it does not ask
// for. A file may hold values of any limits, and a server runs many checks at
// once.
constexpr std::uint32_t kMostRefusalMemoryKiB = kArgon2idInteractiveLimits.memoryKiB;

// What an Argon2id check with `limits` costs: its passes times its KiB, the
// blocks of 1 KiB that it computes.
std::uint64_t WorkOf(Argon2idLimits limits)
{
    return std::uint64_t{limits.passes} * limits.memoryKiB;
}

// Limits of a check that computes about `work` blocks with at most
// `memoryKiB` KiB: the fewest passes over the most memory that allows.
// REQUIRES: `memoryKiB` of at least kArgon2idMinMemoryKiB.
Argon2idLimits LimitsOfWork(std::uint64_t work, std::uint32_t memoryKiB)
{
    std::uint64_t const passes =
        std::clamp<std::uint64_t>((work + memoryKiB - 1) / memoryKiB, kArgon2idMinPasses, kArgon2idMaxPasses);
    std::uint64_t const memory = std::clamp<std::uint64_t>(work / passes, kArgon2idMinMemoryKiB, memoryKiB);
    return {static_cast<std::uint32_t>(passes), static_cast<std::uint32_t>(memory)};
}

// The forms of the stored values of a document: whether one of them is of
// the 32-letter form, and the limits of its costliest Argon2id value that
// libsodium can read (passes 0 when there is none). Values that verify
// nothing count for neither. Every value is looked at once; only an Argon2id
// value costlier than those before it is decoded by libsodium.
struct StoredForms
{
    bool legacy = false;
    Argon2idLimits costliest = {0, 0};
};

StoredForms FormsOf(Ini::UniqueKeyIniManager const& document)
{
    StoredForms forms;
    document.ForEachValue([&forms](std::string_view value) {
        value = Internal::ParseStoredValue(value).password;
        Argon2idLimits limits;
        if (!value.empty() && value[0] == '$') {
            if (Internal::ReadArgon2idLimits(value, limits) && WorkOf(limits) > WorkOf(forms.costliest) &&
                Internal::IsWellFormedArgon2idValue(std::string(value)))
                forms.costliest = limits;
        } else if (!forms.legacy) {
            forms.legacy = IsLegacyValue(value);
        }
    });
    return forms;
}

// The document of the credentials file at `path`, loaded as at construction:
// the role sections are the allowed ones, and each missing one is appended.
template <typename... Where>
std::unique_ptr<Ini::UniqueKeyIniManager> LoadDocument(bool& ok, Where const&... where)
{
    auto document = std::make_unique<Ini::UniqueKeyIniManager>(where..., ok);
    document->SetAllowedSections({kRoleSections[0], kRoleSections[1], kRoleSections[2]});
    return document;
}

// The user names that stand in more than one section of `document`, just
// loaded from the file at `where` (a path or a location); said as
// diagnostics, once for this load, with their sections and lines.
template <typename Where>
std::unordered_set<std::string> RepeatedNames(Ini::UniqueKeyIniManager const& document, Where const& where)
{
    std::vector<std::string> const names = document.KeysInSeveralSections();
    Internal::ReportRepeatedNames(where, document.LoadedKeysInSeveralSections(), names);
    return std::unordered_set<std::string>(names.begin(), names.end());
}

// How a load of the credentials file went.
enum class LoadOutcome {
    Loaded,    // the document holds the file as it stood during the whole read
    Failed,    // the file, unchanged during the read, does not load, or is missing
    Busy,      // a writer holds its lock on the file: nothing was read
    Unsettled, // the file changed during every read
};

// How often one load reads a file that changes while it is read.
constexpr int kReadAttempts = 3;

// Whether two stat() results of one name show the same file unchanged: the
// same device and inode, size, and times of last modification and of last
// change to the nanosecond. The time of last change moves with every write
// and cannot be set back, as the time of last modification can.
bool Unchanged(struct stat const& before, struct stat const& after)
{
    return before.st_dev == after.st_dev && before.st_ino == after.st_ino && before.st_size == after.st_size &&
           before.st_mtim.tv_sec == after.st_mtim.tv_sec && before.st_mtim.tv_nsec == after.st_mtim.tv_nsec &&
           before.st_ctim.tv_sec == after.st_ctim.tv_sec && before.st_ctim.tv_nsec == after.st_ctim.tv_nsec;
}

// Loads the file `expected` at `location` into `document` once, looking at
// it before and after the read: Loaded or Failed when it stood unchanged the
// whole time (`state` is then what stood), Unsettled when it changed, was
// replaced or went meanwhile, so that what was read may mix two versions.
LoadOutcome LoadUnchanged(FileLocation const& location, FileIdentity expected, std::unique_ptr<Document>& document,
                          std::optional<FileState>& state)
{
    struct stat before;
    bool const found = location.StatName(before);
    bool ok = false;
    document = LoadDocument(ok, location, expected);
    struct stat after;
    if (!found || !location.StatName(after) || !Unchanged(before, after) ||
        (expected.known && FileIdentity::Of(before) != expected))
        return LoadOutcome::Unsettled;
    state = FileState::Of(before);
    return ok ? LoadOutcome::Loaded : LoadOutcome::Failed;
}

// Loads the credentials file at `path` into `document` under the readers'
// lock that a listing of the tool takes: a writer that rewrites the file in
// place waits for it, and it is not taken while such a writer holds its
// lock. It waits at most `lockWaitMilliseconds` for that lock; after that it
// gives Busy, or, with `readWhenBusy`, reads without the lock. Either way
// each read counts only when the file stood unchanged during it
// (LoadUnchanged), which also covers a writer that takes no lock (a hand
// edit); the file is read up to kReadAttempts times. `state` is what stood
// at the path when it failed: a file that did not load, or nothing for a
// missing one. When the file cannot be found or opened, `document` stays
// null and `problem` says why.
LoadOutcome LoadSteadily(std::string const& path, int lockWaitMilliseconds, bool readWhenBusy,
                         std::unique_ptr<Document>& document, std::optional<FileState>& state, FileProblem& problem)
{
    state.reset();
    FileLocation location;
    if (!FileLocation::Resolve(path, location, problem))
        return LoadOutcome::Failed;
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        FileLock lock;
        FileLock::Result const locked = lock.Acquire(location, FileLock::Kind::Shared, lockWaitMilliseconds);
        FileIdentity expected = lock.Identity();
        if (locked == FileLock::Result::NoFile) {
            problem = lock.Problem();
            return LoadOutcome::Failed;
        }
        if (locked == FileLock::Result::TimedOut) {
            if (!readWhenBusy)
                return LoadOutcome::Busy;
            expected = location.NameIdentity();
        }
        // A lock that the file system refuses (Failed): the check alone.
        LoadOutcome const outcome = LoadUnchanged(location, expected, document, state);
        if (outcome != LoadOutcome::Unsettled)
            return outcome;
        state.reset();
    }
    return LoadOutcome::Unsettled;
}

void ReportQualityProblem(std::string const& problem)
{
    if (g_dwPrintFlags & kDiagnosticFlag)
        dPrint(kDiagnosticLevel, "Password quality rules cannot be read: %s.\n", problem.c_str());
}

// The quality rules read from `settingsPath`, or null, with the diagnostic
// "Password quality rules cannot be read: <reason>.", when they cannot be.
std::unique_ptr<PasswordQuality> LoadQualityRules(std::string const& settingsPath)
{
    auto rules = std::make_unique<PasswordQuality>();
    std::string problem;
    if (!rules->Load(settingsPath, problem)) {
        ReportQualityProblem(problem);
        return nullptr;
    }
    return rules;
}

} // namespace

// What a refused check costs with one loaded document: one check in each form
// that the document holds or that new passwords take, so that the time of a
// refusal tells neither whether the user exists nor the form of its value.
// Its Argon2id check costs what the costliest of those values costs.
struct CredentialStore::RefusalChecks
{
    StoredForms forms; // of the document
    bool legacy = false;
    // The blocks that the costliest Argon2id check computes; 0 for none.
    std::uint64_t argon2idWork = 0;
    // The most memory that a check in place of a stored value asks for.
    std::uint32_t memoryKiB = kMostRefusalMemoryKiB;
    // What an unknown user is checked against: a value that costs
    // argon2idWork and verifies nothing.
    std::string dummyArgon2id;
};

// What a store opened on demand keeps until its document is loaded.
struct CredentialStore::OnDemand
{
    enum class Load { NotTried, Loaded, NotLoaded, SettingsRefused };

    FileLocation location;
    FileIdentity expected;
    PasswordSettings passwords;
    Load load = Load::NotTried;
    // The quality rules, read without a diagnostic when a change is prepared;
    // the store takes them over at its load, or the reason they could not
    // be read.
    std::unique_ptr<PasswordQuality> quality;
    std::string qualityProblem;
    bool qualityRead = false;
    // The user whose value a change in one pass kept (a move or a rename)
    // and that value.
    std::string keptUser;
    std::string keptValue;
};

namespace {

// Encode in three steps, for a check that reads the document between them
// (see CheckUser): the block of the password, the user name, the salt and the
// pepper, repeated to fill it; its digest; the digest of the padding, and the
// letters.
class LegacyEncoding
{
public:
    LegacyEncoding(std::string const& userName, std::string const& password, std::string const& salt,
                   std::string const& pepper)
    {
        std::string piece;
        piece.reserve(password.size() + userName.size() + salt.size() + pepper.size());
        piece.append(password).append(userName).append(salt).append(pepper);
        text.reserve(kBlockSize + piece.size());
        while (text.size() < kBlockSize)
            text.append(piece);
        // It holds the password; it is not left behind in freed memory.
        ::explicit_bzero(&piece[0], piece.size());
    }
    ~LegacyEncoding() { ::explicit_bzero(&text[0], text.size()); }
    LegacyEncoding(LegacyEncoding const&) = delete;
    LegacyEncoding& operator=(LegacyEncoding const&) = delete;

    void DigestBlock()
    {
        md5.Clear();
        md5.Update(reinterpret_cast<unsigned char const*>(text.data()), kBlockSize);
    }

    // After DigestBlock: the 32 letters of the encoding.
    void Finish(char (&letters)[kEncodingSize])
    {
        unsigned char digest[kDigestSize];
        md5.Final(digest);
        for (std::size_t i = 0; i < kDigestSize; ++i) {
            letters[2 * i] = static_cast<char>('A' + (digest[i] & 0x0F));
            letters[2 * i + 1] = static_cast<char>('A' + (digest[i] >> 4));
        }
    }

private:
    std::string text;
    MD5 md5{static_cast<int>(kBlockSize), static_cast<int>(kDigestSize), 32};
};

} // namespace

namespace Internal {

std::string Encode(std::string const& userName, std::string const& password, std::string const& salt,
                   std::string const& pepper)
{
    LegacyEncoding encoding(userName, password, salt, pepper);
    encoding.DigestBlock();
    char letters[kEncodingSize];
    encoding.Finish(letters);
    return std::string(letters, kEncodingSize);
}

bool NewStoredValue(PasswordEncoding encoding, Argon2idLimits limits, std::string const& salt,
                    std::string const& userName, std::string const& password, std::string& value)
{
    if (encoding == PasswordEncoding::Argon2id)
        return EncodeArgon2id(password, kPepper, limits, value);
    value = Encode(userName, password, salt, kPepper);
    return true;
}

} // namespace Internal

std::string DefaultSalt()
{
    return ENCODING_DEFAULT_SALT;
}

std::string RoleSection(Role role)
{
    if (role < RoleAdmin || role > RoleGuest)
        return std::string();
    return kRoleSections[role];
}

Role SectionRole(std::string const& section)
{
    for (Role role = RoleAdmin; role <= RoleGuest; ++role) {
        if (section == kRoleSections[role])
            return role;
    }
    return RoleNone;
}

bool IsStorableUserName(std::string const& userName)
{
    // A leading ';' makes a comment; a leading '[' makes a header of a key
    // line whose value ends with ']'.
    if (!userName.empty() && (userName[0] == ';' || userName[0] == '['))
        return false;
    // A NUL byte cannot stand in a line of the file either.
    return userName.find_first_of(std::string("=\r\n\0", 4)) == std::string::npos;
}

CredentialStore::CredentialStore(std::string const& path_, bool& ok, std::string const& salt_, int lockWaitMilliseconds)
    : path(path_), salt(salt_)
{
    std::optional<FileState> failed;
    FileProblem problem;
    LoadOutcome const outcome = LoadSteadily(path, lockWaitMilliseconds, true, manager, failed, problem);
    ok = outcome == LoadOutcome::Loaded;
    if (outcome == LoadOutcome::Unsettled && (g_dwPrintFlags & kDiagnosticFlag))
        dPrint(kDiagnosticLevel, "Credentials file '%s' changed each time it was read.\n", path.c_str());
    if (manager == nullptr) {
        // Not found or not opened: a plain load says why, and leaves the
        // document that a failed load leaves.
        bool ignored = false;
        manager = LoadDocument(ignored, path);
        ok = false;
    }
    if (ok)
        repeatedNames = RepeatedNames(*manager, path);
    refusal = RefusalChecksFor(manager.get());
}

CredentialStore::CredentialStore(FileLocation const& location, FileIdentity expected, bool& ok,
                                 std::string const& salt_)
    : manager(LoadDocument(ok, location, expected)), path(manager->GetPath()), salt(salt_)
{
    if (ok)
        repeatedNames = RepeatedNames(*manager, location);
    refusal = RefusalChecksFor(manager.get());
}

CredentialStore::CredentialStore(FileLocation const& location, FileIdentity expected, ServerConfig const& config)
    : path(location.Path()), salt(config.EffectiveSalt()), onDemand(std::make_unique<OnDemand>())
{
    onDemand->location = location;
    onDemand->expected = expected;
    onDemand->passwords = config.passwords;
}

CredentialStore::~CredentialStore() = default;

bool CredentialStore::Loaded() const
{
    // A store loaded at construction always has its document: its checks
    // run beside swaps of `manager`, which they must not read here. Only a
    // store opened on demand, which one thread uses, loads here.
    if (onDemand == nullptr)
        return true;
    return manager != nullptr ? onDemand->load == OnDemand::Load::Loaded
                              : const_cast<CredentialStore*>(this)->LoadOnDemand();
}

bool CredentialStore::LoadOnDemand()
{
    if (onDemand == nullptr || onDemand->load != OnDemand::Load::NotTried)
        return false;
    // As a store loaded at construction, then given the settings as
    // OpenConfiguredStore gives them.
    bool ok = false;
    manager = LoadDocument(ok, onDemand->location, onDemand->expected);
    if (ok)
        repeatedNames = RepeatedNames(*manager, onDemand->location);
    refusal = RefusalChecksFor(manager.get());
    onDemand->load = OnDemand::Load::NotLoaded;
    if (!ok)
        return false;
    PasswordSettings const& passwords = onDemand->passwords;
    onDemand->load = OnDemand::Load::SettingsRefused;
    if (!SetPasswordEncoding(passwords.encoding, passwords.limits))
        return false;
    if (passwords.checkQuality && onDemand->qualityRead) {
        // The rules that a change was prepared with, read or not: read
        // again, they might read now, and the change would not be held to
        // them.
        if (onDemand->quality == nullptr) {
            ReportQualityProblem(onDemand->qualityProblem);
            return false;
        }
        quality = std::move(onDemand->quality);
    } else if (!SetPasswordQuality(passwords.checkQuality)) {
        return false;
    }
    onDemand->load = OnDemand::Load::Loaded;
    return true;
}

void CredentialStore::SetSalt(std::string const& salt_)
{
    salt = salt_;
}

std::string CredentialStore::EncodePassword(std::string const& userName, std::string const& password) const
{
    return Internal::Encode(userName, password, salt, kPepper);
}

bool CredentialStore::SetPasswordEncoding(PasswordEncoding encoding, Argon2idLimits limits)
{
    if (!AreValidArgon2idLimits(limits))
        return false;
    newEncoding = encoding;
    argon2idLimits = limits;
    refusal = RefusalChecksFor(nullptr);
    return true;
}

std::shared_ptr<CredentialStore::RefusalChecks const> CredentialStore::RefusalChecksFor(Document const* document) const
{
    auto checks = std::make_shared<RefusalChecks>();
    checks->forms = document != nullptr ? FormsOf(*document) : refusal != nullptr ? refusal->forms : StoredForms();
    StoredForms const& forms = checks->forms;
    bool const argon2idChosen = newEncoding == PasswordEncoding::Argon2id;
    checks->legacy = forms.legacy || !argon2idChosen;
    Argon2idLimits costliest = forms.costliest;
    if (argon2idChosen && WorkOf(argon2idLimits) > WorkOf(costliest))
        costliest = argon2idLimits;
    checks->argon2idWork = WorkOf(costliest);
    checks->memoryKiB = std::max(kMostRefusalMemoryKiB, argon2idLimits.memoryKiB);
    if (checks->argon2idWork != 0) {
        checks->memoryKiB = std::min(checks->memoryKiB, costliest.memoryKiB);
        checks->dummyArgon2id = Internal::DummyArgon2idValue(LimitsOfWork(checks->argon2idWork, checks->memoryKiB));
    }
    return checks;
}

bool CredentialStore::SetPasswordQuality(bool check, std::string const& settingsPath)
{
    if (!check) {
        quality.reset();
        return true;
    }
    std::unique_ptr<PasswordQuality> rules = LoadQualityRules(settingsPath);
    if (rules == nullptr)
        return false;
    quality = std::move(rules);
    return true;
}

bool CanReadPasswordQuality(std::string const& settingsPath)
{
    return LoadQualityRules(settingsPath) != nullptr;
}

bool CredentialStore::MeetsQuality(std::string const& userName, std::string const& password) const
{
    std::string reason;
    if (quality == nullptr || quality->Accepts(userName, password, reason))
        return true;
    if (g_dwPrintFlags & kDiagnosticFlag)
        dPrint(kDiagnosticLevel, "Password refused: %s.\n", reason.c_str());
    return false;
}

Role CredentialStore::VerifyUser(std::string const& userName, std::string const& password) const
{
    return CheckUser(userName, password, false).role;
}

LoginCheck CredentialStore::CheckLogin(std::string const& userName, std::string const& password) const
{
    return CheckUser(userName, password, true);
}

LoginCheck CredentialStore::CheckUser(std::string const& userName, std::string const& password,
                                      bool mustChangeAccepted) const
{
    if (!Loaded())
        return LoginCheck{};
    std::string section;
    std::string stored;
    bool found = false;
    bool repeated = false;
    std::shared_ptr<RefusalChecks const> checks;
    char letters[kEncodingSize];
    std::string_view encoding;
    {
        std::shared_lock<std::shared_mutex> const reading(documentMutex);
        checks = refusal;
        // Spread over a large file, a user costs three reads of memory that
        // each wait for the one before (its slot, its entry, its value). The
        // encoding, which any check of a store that has the 32-letter form
        // computes (of the user's value or of the dummy), needs none of them:
        // its steps run while they are under way.
        Ini::EvenLookup lookup(*manager, userName);
        if (checks->legacy) {
            LegacyEncoding encoder(userName, password, salt, kPepper);
            encoder.DigestBlock();
            lookup.FindEntry();
            encoder.Finish(letters);
            lookup.ReadEntry();
            encoding = std::string_view(letters, kEncodingSize);
        } else {
            lookup.FindEntry();
            lookup.ReadEntry();
        }
        found = lookup.Found();
        section = lookup.Section();
        stored = lookup.Value();
        repeated = IsRepeatedName(userName);
    }
    LoginCheck const check =
        CheckStoredValue(found, section, stored, userName, password, *checks, repeated, mustChangeAccepted, encoding);
    ::explicit_bzero(letters, sizeof letters);
    return check;
}

LoginCheck CredentialStore::CheckStoredValue(bool found, std::string const& section, std::string const& stored,
                                             std::string const& userName, std::string const& password,
                                             RefusalChecks const& checks, bool refused, bool mustChangeAccepted,
                                             std::string_view encoding) const
{
    // Where a refusal computes Argon2id, the room for it is taken before any
    // password is compared: a check that the server has no room for compares
    // nothing, so that no answer while it is busy tells of the password.
    std::optional<Internal::Argon2idSlot> room;
    if (checks.argon2idWork != 0) {
        room.emplace();
        if (!room->Taken())
            return LoginCheck{};
    }
    // A locked value, or one with settings, is checked as its password alone
    // would be, and refused only afterwards: the settings show in no time.
    Internal::StoredValue const parsed = Internal::ParseStoredValue(stored);
    bool const mustChange = (parsed.configuration & UserMustChangePassword) != 0;
    bool const kept =
        (parsed.configuration & UserDisabled) != 0 || !parsed.readable || (mustChange && !mustChangeAccepted);
    std::string_view const value = parsed.password;
    bool matches = false;
    bool legacyChecked = false;
    std::uint64_t argon2idWork = 0;
    Argon2idLimits limits;
    if (found && IsLegacyValue(value)) {
        matches =
            encoding.empty() ? SameEncoding(value, EncodePassword(userName, password)) : SameEncoding(value, encoding);
        legacyChecked = true;
    } else if (found && Internal::IsWellFormedArgon2idValue(std::string(value))) {
        matches = Internal::VerifyArgon2id(std::string(value), password, kPepper);
        argon2idWork = Internal::ReadArgon2idLimits(value, limits) ? WorkOf(limits) : 0;
    }
    LoginCheck check;
    check.role = found && matches && !kept && !refused ? SectionRole(section) : RoleNone;
    check.mustChangePassword = check.role != RoleNone && mustChange;
    check.locked = check.role == RoleNone && found && matches && !refused &&
                   ((parsed.configuration & UserDisabled) != 0 || !parsed.readable);
    // A right password may cost what its own form costs; a refusal costs the
    // same whatever its reason.
    if (check.role == RoleNone)
        CheckAgainstDummy(userName, password, checks, legacyChecked, argon2idWork, encoding);
    return check;
}

void CredentialStore::CheckAgainstDummy(std::string const& userName, std::string const& password,
                                        RefusalChecks const& checks, bool legacyChecked, std::uint64_t argon2idWork,
                                        std::string_view encoding) const
{
    // The outcomes are kept where the compiler cannot leave the work out.
    bool volatile matched = false;
    if (checks.legacy && !legacyChecked)
        matched = encoding.empty() ? SameEncoding(kDummyEncoding, EncodePassword(userName, password))
                                   : SameEncoding(kDummyEncoding, encoding);
    if (argon2idWork == 0 && checks.argon2idWork != 0) {
        matched = Internal::VerifyArgon2id(checks.dummyArgon2id, password, kPepper);
    } else if (argon2idWork < checks.argon2idWork) {
        // A value of cheaper limits than the costliest: the rest of the
        // costliest check's work, so that the user's refusal costs what an
        // unknown user's does.
        std::uint64_t const rest = checks.argon2idWork - argon2idWork;
        if (rest >= kArgon2idMinMemoryKiB)
            matched = Internal::VerifyArgon2id(Internal::DummyArgon2idValue(LimitsOfWork(rest, checks.memoryKiB)),
                                               password, kPepper);
    }
    static_cast<void>(matched);
}

bool CredentialStore::UsesArgon2id(std::string const& userName) const
{
    // After a move or a rename in one pass, from the value that pass kept.
    if (onDemand != nullptr && manager == nullptr && !onDemand->keptUser.empty() && onDemand->keptUser == userName)
        return IsArgon2idValue(std::string(Internal::ParseStoredValue(onDemand->keptValue).password));
    if (!Loaded())
        return false;
    std::string section;
    std::string stored;
    std::shared_lock<std::shared_mutex> const reading(documentMutex);
    return Ini::IsSuccess(manager->FindKey(userName, section, stored)) &&
           IsArgon2idValue(std::string(Internal::ParseStoredValue(stored).password));
}

bool CredentialStore::IsUserLocked(std::string const& userName) const
{
    if (!Loaded())
        return false;
    std::string section;
    std::string stored;
    std::shared_lock<std::shared_mutex> const reading(documentMutex);
    return Ini::IsSuccess(manager->FindKey(userName, section, stored)) && IsLockedValue(stored);
}

ResultCode CredentialStore::GetUserStatus(std::string const& userName, UserStatus& status) const
{
    if (!Loaded())
        return ResultNoSuchUser;
    std::string section;
    std::string stored;
    {
        std::shared_lock<std::shared_mutex> const reading(documentMutex);
        if (!Ini::IsSuccess(manager->FindKey(userName, section, stored)))
            return ResultNoSuchUser;
    }
    Internal::StoredValue const parsed = Internal::ParseStoredValue(stored);
    std::string const value(parsed.password);
    status.role = SectionRole(section);
    status.locked = IsLockedValue(stored);
    status.configuration = parsed.configuration;
    status.description = parsed.description;
    status.settingsReadable = parsed.readable;
    status.form = IsLegacyValue(value)                         ? StoredForm::Legacy
                  : Internal::IsWellFormedArgon2idValue(value) ? StoredForm::Argon2id
                                                               : StoredForm::Invalid;
    return ResultOk;
}

void CredentialStore::GetUserState(std::string const& userName, Role& role, UserConfiguration& configuration) const
{
    std::string section;
    std::string stored;
    bool repeated = false;
    role = RoleNone;
    configuration = 0;
    if (!Loaded())
        return;
    {
        std::shared_lock<std::shared_mutex> const reading(documentMutex);
        if (!Ini::IsSuccess(manager->FindKey(userName, section, stored)))
            return;
        repeated = IsRepeatedName(userName);
    }
    Internal::StoredValue const value = Internal::ParseStoredValue(stored);
    // A user whose settings do not read logs in nowhere.
    configuration = value.Effective();
    if (!repeated)
        role = SectionRole(section);
}

void CredentialStore::SwapIn(std::unique_ptr<Document>& fresh, std::unordered_set<std::string>& freshRepeated,
                             std::shared_ptr<RefusalChecks const>& checks)
{
    std::unique_lock<std::shared_mutex> const swapping(documentMutex);
    manager.swap(fresh);
    repeatedNames.swap(freshRepeated);
    refusal.swap(checks);
    ++swaps;
}

bool CredentialStore::IsRepeatedName(std::string const& userName) const
{
    // A file without such names, the rule, costs a check nothing more.
    return !repeatedNames.empty() && repeatedNames.count(userName) != 0;
}

template <typename Undo>
ResultCode CredentialStore::SaveOrUndo(Undo const& undo)
{
    if (manager->Save())
        return ResultOk;
    undo();
    return ResultWriteFailed;
}

ResultCode CredentialStore::CreateUser(std::string const& userName, std::string const& password, Role role)
{
    return Make(Internal::AccountChange::CreateUser(RulesInUse(), userName, password, role));
}

ResultCode CredentialStore::CreateUser(std::string const& userName, std::string const& password, Role role,
                                       UserConfiguration configuration, std::string const& description)
{
    return Make(
        Internal::AccountChange::CreateUser(RulesInUse(), userName, password, role, configuration, description));
}

ResultCode CredentialStore::ModifyUser(std::string const& userName, UserModification const& modification)
{
    return Make(Internal::AccountChange::ModifyUser(RulesInUse(), userName, modification));
}

ResultCode CredentialStore::ChangePassword(std::string const& userName, std::string const& password)
{
    return Make(Internal::AccountChange::ChangePassword(RulesInUse(), userName, password));
}

ResultCode CredentialStore::ChangeRole(std::string const& userName, Role role)
{
    return Make(Internal::AccountChange::ChangeRole(userName, role));
}

ResultCode CredentialStore::RenameUser(std::string const& userName, std::string const& newUserName)
{
    return Make(Internal::AccountChange::RenameUser(userName, newUserName));
}

ResultCode CredentialStore::DeleteUser(std::string const& userName)
{
    return Make(Internal::AccountChange::DeleteUser(userName));
}

ResultCode CredentialStore::LockUser(std::string const& userName)
{
    return Make(Internal::AccountChange::LockUser(userName));
}

ResultCode CredentialStore::UnlockUser(std::string const& userName)
{
    return Make(Internal::AccountChange::UnlockUser(userName));
}

Internal::PasswordRules CredentialStore::RulesInUse()
{
    Internal::PasswordRules rules;
    rules.salt = salt;
    if (manager != nullptr || onDemand == nullptr) {
        rules.encoding = newEncoding;
        rules.limits = argon2idLimits;
        rules.checkQuality = quality != nullptr;
        rules.quality = quality.get();
        return rules;
    }
    // Not loaded yet: the configuration's settings, and its quality rules
    // read without a diagnostic; the load says what is wrong with them.
    rules.encoding = onDemand->passwords.encoding;
    rules.limits = onDemand->passwords.limits;
    rules.checkQuality = onDemand->passwords.checkQuality;
    if (rules.checkQuality && !onDemand->qualityRead) {
        onDemand->qualityRead = true;
        auto read = std::make_unique<PasswordQuality>();
        if (read->Load(std::string(), onDemand->qualityProblem))
            onDemand->quality = std::move(read);
    }
    rules.quality = onDemand->quality.get();
    return rules;
}

ResultCode CredentialStore::Make(Internal::AccountChange&& change)
{
    if (manager == nullptr && onDemand != nullptr && onDemand->load == OnDemand::Load::NotTried) {
        // The load refuses limits out of range and quality rules that cannot
        // be read, whatever the change; so the pass stands in for it only
        // where it would take them.
        bool const taken =
            TakesPasswordSettings(onDemand->passwords, [this] { return RulesInUse().quality != nullptr; });
        if (std::optional<ResultCode> const code =
                taken ? change.InOnePass(onDemand->location, onDemand->expected) : std::nullopt) {
            // The file is the replacement now, which a later load takes.
            onDemand->expected = onDemand->location.NameIdentity();
            bool const kept =
                change.Edit() == Internal::EntryEdit::Move || change.Edit() == Internal::EntryEdit::Rename;
            onDemand->keptUser =
                change.Edit() == Internal::EntryEdit::Rename ? change.NewUserName() : change.UserName();
            onDemand->keptValue = change.ValueMet();
            if (!kept || !IsOk(*code))
                onDemand->keptUser.clear();
            return *code;
        }
    }
    if (!Loaded())
        return ResultUnknownError;
    return MakeInDocument(change);
}

ResultCode CredentialStore::MakeInDocument(Internal::AccountChange& change)
{
    ResultCode const check = change.ArgumentCheck();
    if (check != ResultOk)
        return check;
    std::string const& userName = change.UserName();
    std::optional<std::string> value;
    if (change.Edit() == Internal::EntryEdit::Append) {
        // Before the new value, which may cost tens of milliseconds.
        std::string section;
        std::string stored;
        if (Ini::IsSuccess(manager->FindKey(userName, section, stored)))
            return ResultUserExists;
        ResultCode const code = change.NewValue(std::string_view(), value);
        if (code != ResultOk)
            return code;
        if (!Ini::IsSuccess(manager->AddKey(userName, change.Section(), *value)))
            return ResultUserExists;
        return SaveOrUndo([&] {
            std::string taken;
            std::string takenFrom;
            manager->TakeKey(userName, taken, takenFrom);
        });
    }
    if (IsRepeatedName(userName))
        return ResultAmbiguousUser;
    switch (change.Edit()) {
    case Internal::EntryEdit::Replace: {
        std::string section;
        std::string stored;
        if (!Ini::IsSuccess(manager->FindKey(userName, section, stored)))
            return ResultNoSuchUser;
        ResultCode const code = change.NewValue(stored, value);
        if (code != ResultOk || !value)
            return code; // a refusal, or nothing to write
        std::string oldValue;
        if (!Ini::IsSuccess(manager->SetKeyValue(userName, *value, oldValue)))
            return ResultNoSuchUser;
        return SaveOrUndo([&] {
            std::string ignored;
            manager->SetKeyValue(userName, oldValue, ignored);
        });
    }
    case Internal::EntryEdit::Remove: {
        std::string taken;
        std::string section;
        if (!Ini::IsSuccess(manager->FindKey(userName, section, taken)))
            return ResultNoSuchUser;
        if (ResultCode const code = change.NewValue(taken, value); code != ResultOk)
            return code;
        if (!Ini::IsSuccess(manager->TakeKey(userName, taken, section)))
            return ResultNoSuchUser;
        return SaveOrUndo([&] { manager->AddKey(userName, section, taken); });
    }
    case Internal::EntryEdit::Move: {
        std::string oldSection;
        if (!Ini::IsSuccess(manager->MoveKey(userName, change.Section(), oldSection)))
            return ResultNoSuchUser;
        return SaveOrUndo([&] {
            std::string ignored;
            manager->MoveKey(userName, oldSection, ignored);
        });
    }
    case Internal::EntryEdit::Rename: {
        std::string const& newUserName = change.NewUserName();
        Ini::KeyResult const result = manager->RenameKey(userName, newUserName);
        if (result == Ini::KeyExists)
            return ResultUserExists;
        if (!Ini::IsSuccess(result))
            return ResultNoSuchUser;
        return SaveOrUndo([&] { manager->RenameKey(newUserName, userName); });
    }
    case Internal::EntryEdit::Append:
        break;
    }
    return ResultUnknownError;
}

ResultCode CredentialStore::ChangeOwnPassword(std::string const& userName, std::string const& oldPassword,
                                              std::string const& newPassword)
{
    if (!Loaded())
        return ResultWriteFailed;
    // 1. The arguments alone.
    if (!IsPasswordLengthValid(newPassword))
        return ResultBadPassword;
    if (newPassword.find('\0') != std::string::npos)
        return ResultInvalidArgument;
    if (newPassword == oldPassword)
        return ResultSamePassword;

    // 2. The old password, as a login is checked, against the file as it
    // stands (or the last good users, when it does not load: step 4 then
    // fails).
    bool reloaded = false;
    ReloadIfChanged(reloaded);
    std::string section;
    std::string stored;
    bool found = false;
    bool repeated = false;
    std::shared_ptr<RefusalChecks const> checks;
    {
        std::shared_lock<std::shared_mutex> const reading(documentMutex);
        found = Ini::IsSuccess(manager->FindKeyEvenly(userName, section, stored));
        repeated = IsRepeatedName(userName);
        checks = refusal;
    }
    // No password that the tool or the C interface stores holds a NUL byte;
    // such an old password is checked all the same, for the time.
    bool const oldHasNul = oldPassword.find('\0') != std::string::npos;
    if (CheckStoredValue(found, section, stored, userName, oldPassword, *checks, repeated, true).role == RoleNone ||
        oldHasNul)
        return ResultWrongLogin;
    // Said only to the user itself, once its old password is proven.
    if (Internal::ParseStoredValue(stored).configuration & UserNoChangeByUser)
        return ResultNoChangeByUser;

    // 3. The quality rules.
    if (!MeetsQuality(userName, newPassword))
        return ResultPasswordQuality;

    // 4. The new value, which may take the time and memory of Argon2id: no
    // lock is held.
    std::string value;
    if (!Internal::NewStoredValue(newEncoding, argon2idLimits, salt, userName, newPassword, value))
        return ResultEncodingFailed;
    return SaveOwnPassword(userName, oldPassword, section, stored, value);
}

ResultCode CredentialStore::SaveOwnPassword(std::string const& userName, std::string const& oldPassword,
                                            std::string const& checkedSection, std::string const& checkedValue,
                                            std::string const& value)
{
    // The file is found once; the lock, the load and the save work on the
    // file found, as in a run of the tool. A lock that the file system
    // refuses: go on, as the tool does; the save still refuses to replace a
    // file other than the one loaded.
    FileLocation location;
    FileLock lock;
    if (!LockCredentialsFile(path, FileLock::Kind::Exclusive, WaitNote::Silent, location, lock))
        return ResultWriteFailed;

    // Loads and swaps take turns with ReloadIfChanged; a check goes on with
    // the document in use until the swap.
    std::lock_guard<std::mutex> const loading(reloadMutex);
    // The write lock keeps the tool out; a hand edit meanwhile is seen by
    // the check around each read, and the file read again.
    std::unique_ptr<Document> fresh;
    LoadOutcome outcome = LoadOutcome::Unsettled;
    for (int attempt = 0; attempt < kReadAttempts && outcome == LoadOutcome::Unsettled; ++attempt) {
        std::optional<FileState> ignored;
        outcome = LoadUnchanged(location, lock.Identity(), fresh, ignored);
    }
    if (outcome == LoadOutcome::Unsettled && (g_dwPrintFlags & kDiagnosticFlag))
        dPrint(kDiagnosticLevel, "Credentials file '%s' changed each time it was read.\n", path.c_str());
    if (outcome != LoadOutcome::Loaded)
        return ResultWriteFailed;
    std::unordered_set<std::string> freshRepeated = RepeatedNames(*fresh, location);
    // Written into a second section since the check: no login for it.
    if (freshRepeated.count(userName) != 0)
        return ResultWrongLogin;
    std::shared_ptr<RefusalChecks const> checks = RefusalChecksFor(fresh.get());
    std::string section;
    std::string stored;
    bool const found = Ini::IsSuccess(fresh->FindKey(userName, section, stored));
    if (!found || section != checkedSection || stored != checkedValue) {
        // Changed since the check: the old password must fit what stands now.
        if (CheckStoredValue(found, section, stored, userName, oldPassword, *checks, false, true).role == RoleNone)
            return ResultWrongLogin;
    }
    // The settings as they stand now; the change of password fulfils the
    // duty to change it.
    Internal::StoredValue const now = Internal::ParseStoredValue(stored);
    if (now.configuration & UserNoChangeByUser)
        return ResultNoChangeByUser;
    std::string previous;
    fresh->SetKeyValue(
        userName, Internal::ComposeStoredValue(now.configuration & ~UserMustChangePassword, now.description, value),
        previous);
    if (!fresh->Save())
        return ResultWriteFailed;
    SwapIn(fresh, freshRepeated, checks);
    failedReload.reset();
    // The previous document goes after the lock, as in ReloadIfChanged.
    fresh.reset();
    return ResultOk;
}

ResultCode CredentialStore::ListUsers(std::vector<UserInfo>& users)
{
    users.clear();
    if (!Loaded())
        return ResultUnknownError;
    // A server lists its users while it checks logins.
    std::shared_lock<std::shared_mutex> const reading(documentMutex);
    std::vector<std::string> sections;
    if (!manager->GetSectionNames(sections))
        return ResultUnknownError;
    // Count the users first, so that the list is allocated once at its final
    // size: growing it would hold two copies of it for a while. The keys are
    // visited in place, never copied into a list of their own.
    std::size_t count = 0;
    for (std::string const& section : sections) {
        if (SectionRole(section) == RoleNone ||
            !manager->ForEachKey(section, [&count](std::string const&) { ++count; }))
            break;
    }
    users.reserve(count);
    for (std::string const& section : sections) {
        Role const role = SectionRole(section);
        if (role == RoleNone) {
            std::vector<std::string> keys;
            return manager->GetKeys(section, keys) ? ResultUnknownRole : ResultUnknownError;
        }
        auto const append = [&users, role](std::string const& key, std::string_view value) {
            Internal::StoredValue const parsed = Internal::ParseStoredValue(value);
            users.push_back(UserInfo{key, role, parsed.Effective(), parsed.description});
        };
        if (!manager->ForEachEntry(section, append))
            return ResultUnknownError;
    }
    return ResultOk;
}

std::vector<std::string> CredentialStore::SectionNames() const
{
    if (!Loaded())
        return {};
    std::vector<std::string> names;
    manager->GetSectionNames(names);
    return names;
}

bool CredentialStore::Reload()
{
    if (!Loaded())
        return false;
    if (!manager->Reload())
        return false;
    repeatedNames = RepeatedNames(*manager, path);
    refusal = RefusalChecksFor(manager.get());
    return true;
}

FileState CredentialStore::CurrentState() const
{
    std::shared_lock<std::shared_mutex> const reading(documentMutex);
    return manager->LoadedState();
}

bool CredentialStore::ReloadIfChanged(bool& reloaded)
{
    reloaded = false;
    if (!Loaded())
        return false;
    struct stat status;
    if (::stat(path.c_str(), &status) == 0 && FileState::Of(status) == CurrentState())
        return true;

    // Changed, missing or failed before: one thread looks at it at a time,
    // and finds it loaded already when another was first.
    std::lock_guard<std::mutex> const loading(reloadMutex);
    std::optional<FileState> now;
    if (::stat(path.c_str(), &status) == 0)
        now = FileState::Of(status);
    if (now == CurrentState())
        return true;
    // Said once for each file that fails, and once while the file is missing.
    if (failedReload && *failedReload == now)
        return false;
    std::unique_ptr<Document> fresh;
    std::optional<FileState> failedState;
    FileProblem problem;
    // No wait for a writer's lock: the users loaded before stay in use
    // meanwhile, and the next look tries again, as after a file that kept
    // changing while it was read.
    LoadOutcome const outcome = now ? LoadSteadily(path, 0, false, fresh, failedState, problem) : LoadOutcome::Failed;
    if (outcome == LoadOutcome::Busy || outcome == LoadOutcome::Unsettled)
        return false;
    if (outcome != LoadOutcome::Loaded) {
        if (now && fresh == nullptr)
            Ini::ReportOpenFailure(path.c_str(), problem);
        failedReload = failedState ? failedState : now;
        if (g_dwPrintFlags & kDiagnosticFlag)
            dPrint(kDiagnosticLevel,
                   "Credentials file '%s' could not be loaded again; the users loaded before stay in use.\n",
                   path.c_str());
        return false;
    }
    std::shared_ptr<RefusalChecks const> checks = RefusalChecksFor(fresh.get());
    failedReload.reset();
    std::unordered_set<std::string> freshRepeated = RepeatedNames(*fresh, path);
    SwapIn(fresh, freshRepeated, checks);
    // The previous document goes here, on the reloading thread, after the
    // lock: no check waits for it to be freed.
    fresh.reset();
    reloaded = true;
    return true;
}

StoreOpening OpenConfiguredStore(FileLocation const& location, FileIdentity expected, ServerConfig const& config,
                                 std::unique_ptr<CredentialStore>& store, StoreLoad)
{
    store.reset(new CredentialStore(location, expected, config));
    return StoreOpening::Opened;
}

StoreOpening StoreLoadOutcome(CredentialStore const& store)
{
    if (store.onDemand == nullptr)
        return StoreOpening::Opened;
    switch (store.onDemand->load) {
    case CredentialStore::OnDemand::Load::NotTried:
    case CredentialStore::OnDemand::Load::Loaded:
        break;
    case CredentialStore::OnDemand::Load::NotLoaded:
        return StoreOpening::NotLoaded;
    case CredentialStore::OnDemand::Load::SettingsRefused:
        return StoreOpening::SettingsRefused;
    }
    return StoreOpening::Opened;
}

StoreOpening LoadStoreNow(CredentialStore& store)
{
    store.Loaded();
    return StoreLoadOutcome(store);
}

} // namespace Vyr::Auth
