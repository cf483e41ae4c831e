// The configuration lookup on arbitrary bytes: its result, the credentials
// path, the salt, the password settings and its console text must follow
// from a whole-text parse of the same bytes, early stop and relative paths
// included. The model reads the text twice, once for the credentials file
// up to the early stop and once more, whole, for the password settings; the
// lookup reads it once.

#include "FuzzSupport.h"
#include "IniTextModel.h"

#include "VyrOpcUaAuth/platform/DebugPrint.h"
#include "tool/ToolConfig.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace VyrFuzz;

namespace {

// Made once in LLVMFuzzerInitialize; each run takes what the lookup printed, so every comparison
// sees only that run's console text.
StdoutCapture* capture = nullptr;

// What one lookup yields; the path, salt and password settings are compared only when `found` is
// true, while `found` and `output` are always compared.
struct Lookup
{
    bool found = false;
    std::string credentialsPath;
    std::string salt;
    Vyr::Auth::PasswordSettings passwords;
    std::string output;
};

// A whole number of digits only from `min` to `max`.
bool NumberWord(std::string const& word, std::uint64_t min, std::uint64_t max, std::uint32_t& number)
{
    // The empty word and any word with a sign, space or other non-digit are refused before any
    // conversion.
    if (word.empty() || word.find_first_not_of("0123456789") != std::string::npos)
        return false;
    // Leading zeros are dropped, so "00012" counts as 12, and "000" leaves no digits at all and
    // reads as 0.
    std::string const digits = word.substr(std::min(word.find_first_not_of('0'), word.size()));
    // With at most ten digits the value fits in 64 bits, so stoull cannot overflow, and the range
    // check below then refuses anything over `max`.
    if (digits.size() > 10)
        return false;
    std::uint64_t const value = digits.empty() ? 0 : std::stoull(digits);
    if (value < min || value > max)
        return false;
    // `number` is written only on success, so a refused word leaves the earlier setting in place.
    number = static_cast<std::uint32_t>(value);
    return true;
}

// The password settings of [AUTH] in the whole text up to its first invalid
// line: the last non-empty value of each; false at the first refused value.
bool ExpectedPasswords(IniTextModel const& model, Vyr::Auth::PasswordSettings& settings)
{
    // Facts come in text order, so a later non-empty value overrides an earlier one; empty values
    // are skipped and keep what came before.
    for (IniFact const& fact : model.facts) {
        if (fact.isHeader || fact.section != "AUTH" || fact.value.empty())
            continue;
        std::string const& word = fact.value;
        if (fact.key == "PASSWORD_ENCODING") {
            if (word != "LEGACY" && word != "ARGON2ID")
                return false;
            // Only the two exact upper-case words are taken; any other non-empty word refuses the
            // whole lookup.
            settings.encoding =
                word == "LEGACY" ? Vyr::Auth::PasswordEncoding::Legacy : Vyr::Auth::PasswordEncoding::Argon2id;
        } else if (fact.key == "ARGON2ID_OPSLIMIT") {
            if (!NumberWord(word, 1, 4294967295u, settings.limits.passes))
                return false;
        } else if (fact.key == "ARGON2ID_MEMLIMIT_KIB") {
            if (!NumberWord(word, 8, 4294967295u, settings.limits.memoryKiB))
                return false;
        } else if (fact.key == "PASSWORD_QUALITY") {
            if (word != "OFF" && word != "PWQUALITY")
                return false;
            settings.checkQuality = word == "PWQUALITY";
        } else {
            // The login settings of a server: refused as the others are.
            struct LoginKey
            {
                char const* key;
                std::uint64_t max;
            };
            // These keys are only checked for range; the parsed number is thrown away, and their
            // lowest value is 0.
            LoginKey const loginKeys[] = {{"LOGIN_FAILURE_LIMIT", 1000000},
                                          {"LOGIN_LOCKOUT_SECONDS", 31536000},
                                          {"LOGIN_TRACKED_ENTRIES", 10000000},
                                          {"ARGON2ID_MAX_PARALLEL", 65536}};
            for (LoginKey const& login : loginKeys) {
                std::uint32_t number = 0;
                // Each fact is matched against all four names, so a key in [AUTH] that none of the
                // branches name passes unchecked.
                if (fact.key == login.key && !NumberWord(word, 0, login.max, number))
                    return false;
            }
        }
    }
    return true;
}

bool SamePasswords(Vyr::Auth::PasswordSettings const& a, Vyr::Auth::PasswordSettings const& b)
{
    return a.encoding == b.encoding && a.limits.passes == b.limits.passes && a.limits.memoryKiB == b.limits.memoryKiB &&
           a.checkQuality == b.checkQuality;
}

// Y, YES, ON and N, NO, OFF, exactly.
bool BooleanWord(std::string const& word, bool& value)
{
    if (word == "Y" || word == "YES" || word == "ON")
        value = true;
    else if (word == "N" || word == "NO" || word == "OFF")
        value = false;
    else
        return false;
    return true;
}

Lookup ExpectedLookup(std::string const& text, std::string const& configPath)
{
    Lookup expected;
    IniTextModel const model = ParseWholeText(text, "UNKNOWN");
    bool useRelative = false;
    bool metRelative = false;
    bool metPath = false;
    bool metSalt = false;
    bool stoppedEarly = false;
    // The walk stops once all three keys have been met, even with empty values, which models the
    // lookup's single early-stopping read.
    for (IniFact const& fact : model.facts) {
        if (fact.isHeader)
            continue;
        if (fact.section == "APPLICATION" && fact.key == "USE_RELATIVE_PATH") {
            metRelative = true;
            // A non-empty value that is not a boolean word gives not found and no console text.
            if (!fact.value.empty() && !BooleanWord(fact.value, useRelative))
                return expected;
        } else if (fact.section == "AUTH" && fact.key == "CREDENTIALS_INI_PATH") {
            metPath = true;
            if (!fact.value.empty())
                expected.credentialsPath = fact.value;
        } else if (fact.section == "AUTH" && fact.key == "OPTIONAL_ENCODING_SALT") {
            metSalt = true;
            if (!fact.value.empty())
                expected.salt = fact.value;
        }
        if (metRelative && metPath && metSalt) {
            stoppedEarly = true;
            break;
        }
    }
    // Without an early stop, an invalid line anywhere in the text gives not found and prints
    // nothing; after an early stop the invalid line is never reached.
    if (!stoppedEarly && model.errorLine != 0)
        return expected;
    // A path key that is missing or empty prints this message and gives not found.
    if (expected.credentialsPath.empty()) {
        expected.output = "Parameter CREDENTIALS_INI_PATH was not found.\n\n";
        return expected;
    }
    // With relative paths on, the configuration's directory and its slash go in front:
    // "conf/server.ini" gives slash 4 and the prefix "conf/", while "server.ini" has no slash and
    // is left as it is. A slash at position 0 adds no prefix.
    std::size_t const slash = configPath.find_last_of("/\\");
    if (useRelative && slash != std::string::npos && slash > 0)
        expected.credentialsPath = configPath.substr(0, slash + 1) + expected.credentialsPath;
    // The password settings come from every fact up to the first invalid line, even those after an
    // early stop.
    expected.found = ExpectedPasswords(model, expected.passwords);
    return expected;
}

// One line per lookup for the failure report, with the encoding printed as its enum's number.
std::string Show(Lookup const& lookup)
{
    return std::string(lookup.found ? "true" : "false") + ", path '" + Escape(lookup.credentialsPath) + "', salt '" +
           Escape(lookup.salt) + "', passwords " + std::to_string(static_cast<int>(lookup.passwords.encoding)) + " " +
           std::to_string(lookup.passwords.limits.passes) + " " + std::to_string(lookup.passwords.limits.memoryKiB) +
           " " + std::to_string(lookup.passwords.checkQuality) + ", output '" + Escape(lookup.output) + "'";
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_dwPrintFlags = 0;
    // The lookup's relative paths resolve against the work directory; mkdir fails when "conf"
    // exists already, so each process has to start in a work directory without it.
    FUZZ_CHECK(::chdir(WorkDirectory().c_str()) == 0, "cannot enter the work directory");
    FUZZ_CHECK(::mkdir("conf", 0700) == 0, "cannot create conf");
    capture = new StdoutCapture();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string const text(reinterpret_cast<char const*>(data), size);
    // One path without a directory and one with, so that the relative-path prefix is tested both
    // with and without a prefix.
    for (char const* configPath : {"server.ini", "conf/server.ini"}) {
        WriteBytes(configPath, text);
        Vyr::Auth::ServerConfig config;
        // Values other than the defaults, so that fields the lookup leaves alone stand out in the
        // report.
        config.credentialsPath = "(not emptied)";
        config.salt = "(not emptied)";
        config.passwords.encoding = Vyr::Auth::PasswordEncoding::Argon2id;
        config.passwords.checkQuality = true;
        Lookup actual;
        actual.found = ReadToolConfig(configPath, config);
        actual.credentialsPath = config.credentialsPath;
        actual.salt = config.salt;
        actual.passwords = config.passwords;
        actual.output = capture->Take();
        Lookup const expected = ExpectedLookup(text, configPath);
        // The path, salt and password settings count only when the model expects success; on
        // failure, only the result and the console text have to match.
        FUZZ_CHECK(actual.found == expected.found && actual.output == expected.output &&
                       (!expected.found ||
                        (actual.credentialsPath == expected.credentialsPath && actual.salt == expected.salt &&
                         SamePasswords(actual.passwords, expected.passwords))),
                   "input: " + Escape(text) + "\nconfiguration path " + configPath + "\nlookup:   " + Show(actual) +
                       "\nexpected: " + Show(expected));
    }
    return 0;
}
