#include "VyrOpcUaAuth/auth/CredentialStore.h"

#include "VyrOpcUaAuth/auth/DefaultSalt.h"
#include "VyrOpcUaAuth/auth/PasswordEncoding.h"
#include "VyrOpcUaAuth/platform/MD5.h"

#include <algorithm>
#include <cstring>
#include <sys/stat.h>

#ifndef ENCODING_PEPPER
#error "ENCODING_PEPPER must be defined by the build"
#endif
#ifndef ENCODING_DEFAULT_SALT
#error "ENCODING_DEFAULT_SALT must be defined by the build"
#endif

namespace Vyr::Auth {

namespace {

char const kPepper[] = ENCODING_PEPPER;
static_assert(sizeof kPepper == 11, "ENCODING_PEPPER must have 10 characters");

constexpr std::size_t kBlockSize = 64;
constexpr std::size_t kDigestSize = 16;
constexpr std::size_t kEncodingSize = 2 * kDigestSize;

char const* const kRoleSections[] = {"ADMIN", "OPERATOR", "GUEST"};

// The lengths, in bytes, that the changing operations accept for a new user
// name and a new password.
bool IsUserNameLengthValid(std::string const& userName)
{
    return userName.size() >= 2 && userName.size() <= 20;
}

bool IsPasswordLengthValid(std::string const& password)
{
    return password.size() >= 5 && password.size() <= 30;
}

// Whether `stored` equals `encoding`, an encoding of 32 letters, compared in a
// time that does not depend on their letters or on where they first differ:
// all 32 letters are compared, with no early exit. The length of `stored`
// counts as a difference of its own; it changes the time only by the copy of
// at most 32 of its letters.
bool SameEncoding(std::string const& stored, std::string const& encoding)
{
    unsigned char copy[kEncodingSize] = {};
    std::memcpy(copy, stored.data(), std::min(stored.size(), kEncodingSize));
    unsigned difference = static_cast<unsigned>(stored.size() != kEncodingSize);
    for (std::size_t i = 0; i < kEncodingSize; ++i)
        difference |= static_cast<unsigned>(copy[i] ^ static_cast<unsigned char>(encoding[i]));
    return difference == 0;
}

} // namespace

namespace Internal {

std::string Encode(std::string const& userName, std::string const& password, std::string const& salt,
                   std::string const& pepper)
{
    std::string piece;
    piece.reserve(password.size() + userName.size() + salt.size() + pepper.size());
    piece.append(password).append(userName).append(salt).append(pepper);

    std::string text;
    text.reserve(kBlockSize + piece.size());
    while (text.size() < kBlockSize)
        text.append(piece);

    unsigned char digest[kDigestSize];
    MD5 md5(static_cast<int>(kBlockSize), static_cast<int>(kDigestSize), 32);
    md5.Clear();
    md5.Encrypt(reinterpret_cast<unsigned char const*>(text.data()), digest);
    // Both hold the password; they are not left behind in freed memory.
    ::explicit_bzero(&piece[0], piece.size());
    ::explicit_bzero(&text[0], text.size());

    std::string encoding;
    encoding.reserve(2 * kDigestSize);
    for (unsigned char byte : digest) {
        encoding.push_back(static_cast<char>('A' + (byte & 0x0F)));
        encoding.push_back(static_cast<char>('A' + (byte >> 4)));
    }
    return encoding;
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

CredentialStore::CredentialStore(std::string const& path, bool& ok, std::string const& salt_)
    : manager(path, ok), salt(salt_)
{
    manager.SetAllowedSections({kRoleSections[0], kRoleSections[1], kRoleSections[2]});
}

CredentialStore::CredentialStore(FileLocation const& location, FileIdentity expected, bool& ok,
                                 std::string const& salt_)
    : manager(location, expected, ok), salt(salt_)
{
    manager.SetAllowedSections({kRoleSections[0], kRoleSections[1], kRoleSections[2]});
}

CredentialStore::~CredentialStore() = default;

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
    return true;
}

Role CredentialStore::VerifyUser(std::string const& userName, std::string const& password) const
{
    std::string section;
    std::string stored;
    if (!Ini::IsSuccess(manager.FindKey(userName, section, stored)))
        return RoleNone;
    if (IsArgon2idValue(stored)) {
        if (!Internal::VerifyArgon2id(stored, password, kPepper))
            return RoleNone;
    } else if (!SameEncoding(stored, EncodePassword(userName, password))) {
        return RoleNone;
    }
    return SectionRole(section);
}

bool CredentialStore::UsesArgon2id(std::string const& userName) const
{
    std::string section;
    std::string stored;
    return Ini::IsSuccess(manager.FindKey(userName, section, stored)) && IsArgon2idValue(stored);
}

bool CredentialStore::HasUser(std::string const& userName) const
{
    std::string section;
    std::string stored;
    return Ini::IsSuccess(manager.FindKey(userName, section, stored));
}

bool CredentialStore::NewStoredValue(std::string const& userName, std::string const& password,
                                     std::string& value) const
{
    if (newEncoding == PasswordEncoding::Argon2id)
        return Internal::EncodeArgon2id(password, kPepper, argon2idLimits, value);
    value = EncodePassword(userName, password);
    return true;
}

ResultCode CredentialStore::CreateUser(std::string const& userName, std::string const& password, Role role)
{
    std::string const section = RoleSection(role);
    if (section.empty())
        return ResultUnknownRole;
    if (!IsUserNameLengthValid(userName))
        return ResultBadUsername;
    if (!IsStorableUserName(userName))
        return ResultUnsafeUsername;
    if (!IsPasswordLengthValid(password))
        return ResultBadPassword;
    // Checked before the encoding, which may cost tens of milliseconds.
    if (HasUser(userName))
        return ResultUserExists;
    std::string value;
    if (!NewStoredValue(userName, password, value))
        return ResultEncodingFailed;
    if (!Ini::IsSuccess(manager.AddKey(userName, section, value)))
        return ResultUserExists;
    if (manager.Save())
        return ResultOk;
    std::string taken;
    std::string takenFrom;
    manager.TakeKey(userName, taken, takenFrom);
    return ResultWriteFailed;
}

ResultCode CredentialStore::ChangePassword(std::string const& userName, std::string const& password)
{
    if (!IsPasswordLengthValid(password))
        return ResultBadPassword;
    if (!HasUser(userName))
        return ResultNoSuchUser;
    std::string value;
    if (!NewStoredValue(userName, password, value))
        return ResultEncodingFailed;
    std::string oldValue;
    if (!Ini::IsSuccess(manager.SetKeyValue(userName, value, oldValue)))
        return ResultNoSuchUser;
    if (manager.Save())
        return ResultOk;
    std::string ignored;
    manager.SetKeyValue(userName, oldValue, ignored);
    return ResultWriteFailed;
}

ResultCode CredentialStore::ChangeRole(std::string const& userName, Role role)
{
    std::string const section = RoleSection(role);
    if (section.empty())
        return ResultUnknownRole;
    std::string oldSection;
    if (!Ini::IsSuccess(manager.MoveKey(userName, section, oldSection)))
        return ResultNoSuchUser;
    if (manager.Save())
        return ResultOk;
    std::string ignored;
    manager.MoveKey(userName, oldSection, ignored);
    return ResultWriteFailed;
}

ResultCode CredentialStore::RenameUser(std::string const& userName, std::string const& newUserName)
{
    if (!IsUserNameLengthValid(newUserName))
        return ResultBadUsername;
    if (!IsStorableUserName(newUserName))
        return ResultUnsafeUsername;
    Ini::KeyResult const result = manager.RenameKey(userName, newUserName);
    if (result == Ini::KeyExists)
        return ResultUserExists;
    if (!Ini::IsSuccess(result))
        return ResultNoSuchUser;
    if (manager.Save())
        return ResultOk;
    manager.RenameKey(newUserName, userName);
    return ResultWriteFailed;
}

ResultCode CredentialStore::DeleteUser(std::string const& userName)
{
    std::string value;
    std::string section;
    if (!Ini::IsSuccess(manager.TakeKey(userName, value, section)))
        return ResultNoSuchUser;
    if (manager.Save())
        return ResultOk;
    manager.AddKey(userName, section, value);
    return ResultWriteFailed;
}

ResultCode CredentialStore::ListUsers(std::vector<UserInfo>& users)
{
    users.clear();
    std::vector<std::string> sections;
    if (!manager.GetSectionNames(sections))
        return ResultUnknownError;
    // Count the users first, so that the list is allocated once at its final
    // size: growing it would hold two copies of it for a while. The keys are
    // visited in place, never copied into a list of their own.
    std::size_t count = 0;
    for (std::string const& section : sections) {
        if (SectionRole(section) == RoleNone ||
            !manager.ForEachKey(section, [&count](std::string const&) { ++count; }))
            break;
    }
    users.reserve(count);
    for (std::string const& section : sections) {
        Role const role = SectionRole(section);
        if (role == RoleNone) {
            std::vector<std::string> keys;
            return manager.GetKeys(section, keys) ? ResultUnknownRole : ResultUnknownError;
        }
        auto const append = [&users, role](std::string const& key) { users.push_back(UserInfo{key, role}); };
        if (!manager.ForEachKey(section, append))
            return ResultUnknownError;
    }
    return ResultOk;
}

std::vector<std::string> CredentialStore::SectionNames() const
{
    std::vector<std::string> names;
    manager.GetSectionNames(names);
    return names;
}

bool CredentialStore::Reload()
{
    return manager.Reload();
}

bool CredentialStore::ReloadIfChanged(bool& reloaded)
{
    reloaded = false;
    struct stat status;
    if (::stat(manager.GetPath().c_str(), &status) != 0)
        return false;
    FileState const now = FileState::Of(status);
    if (now == manager.LoadedState())
        return true;
    if (now == failedReload)
        return false;
    if (!manager.Reload()) {
        failedReload = now;
        return false;
    }
    failedReload = FileState();
    reloaded = true;
    return true;
}

} // namespace Vyr::Auth
