/*
 * LogonUserA checks a user with PAM, builds a token of the user's uid, primary gid and groups, and
 * files it under a fresh handle in a mutex-guarded map. ImpersonateLoggedOnUser copies a token out
 * and switches the calling thread's fsuid, fsgid and supplementary groups by raw system calls,
 * saving the prior identity thread-locally at the first switch; RevertToSelf restores it. Failures
 * go through Fail, which sets a per-thread code for GetLastLogonError and LogonErrorText.
 */
#include "platform/logon/logon.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <map>
#include <mutex>
#include <pwd.h>
#include <security/pam_appl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "base/sysutils.h"
#include "platform/files/findfile.h"

namespace {

// Groups comes from getgrouplist and so also holds the primary gid; an empty list would clear the
// thread's supplementary groups.
struct TLogonToken {
    uid_t Uid = 0;
    gid_t Gid = 0;
    std::vector<gid_t> Groups;
};

// The open tokens, by handle; a handle is never given twice.
std::mutex TokensLock;
std::map<HANDLE, TLogonToken> Tokens;
// Starts at 1 so that 0 stays the no-token value; LogonUserA increments it only under TokensLock.
HANDLE NextHandle = 1;

// The identity the thread had before its first impersonation.
struct TThreadIdentity {
    bool Impersonating = false;
    uid_t FsUid = 0;
    gid_t FsGid = 0;
    std::vector<gid_t> Groups;
};

thread_local TThreadIdentity SavedIdentity;
thread_local DWORD LastLogonError = 0;

// Sets the thread's last error and returns false, so a caller can write return Fail(code).
[[nodiscard]] bool Fail(DWORD code)
{
    LastLogonError = code;
    return false;
}

// The raw system calls change the calling thread only; the C library's wrappers would change every
// thread of the process. Asked with -1, setfsuid and setfsgid change nothing and give the current id.
uid_t ThreadFsUid()
{
    return static_cast<uid_t>(::syscall(SYS_setfsuid, -1));
}

gid_t ThreadFsGid()
{
    return static_cast<gid_t>(::syscall(SYS_setfsgid, -1));
}

// setfsuid reports the previous id whether or not it changed anything, so success is checked by
// reading the id back.
[[nodiscard]] bool SetThreadFsUid(uid_t uid)
{
    ::syscall(SYS_setfsuid, uid);
    return ThreadFsUid() == uid;
}

[[nodiscard]] bool SetThreadFsGid(gid_t gid)
{
    ::syscall(SYS_setfsgid, gid);
    return ThreadFsGid() == gid;
}

[[nodiscard]] bool SetThreadGroups(const std::vector<gid_t>& groups)
{
    return ::syscall(SYS_setgroups, groups.size(), groups.data()) == 0;
}

// The first call only counts; the second must fill exactly that many, so groups changed in between
// make it fail.
[[nodiscard]] bool ThreadGroups(std::vector<gid_t>& groups)
{
    const long count = ::syscall(SYS_getgroups, 0, nullptr);
    if (count < 0)
        return false;
    groups.resize(static_cast<size_t>(count));
    return ::syscall(SYS_getgroups, count, groups.data()) == count;
}

std::string ShortHostName()
{
    // One byte short of the zeroed buffer keeps a terminating zero; the name is then cut at its
    // first dot, so "box.lan" gives "box".
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return std::string();
    std::string host = name;
    return host.substr(0, host.find('.'));
}

bool IsThisPc(const std::string& domain)
{
    return domain.empty() || domain == "." || SameText(domain, ShortHostName());
}

// Answers PAM's prompts: the password to a hidden prompt, nothing to the others.
[[nodiscard]] int Conversation(int count, const pam_message** messages, pam_response** responses, void* password)
{
    // calloc leaves every resp null, so other prompts get no answer; by PAM's convention the
    // module frees the array and its answers, and a failed strdup frees those made so far here.
    auto* answers = static_cast<pam_response*>(std::calloc(static_cast<size_t>(count), sizeof(pam_response)));
    if (answers == nullptr)
        return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i) {
        if (messages[i]->msg_style != PAM_PROMPT_ECHO_OFF)
            continue;
        answers[i].resp = ::strdup(static_cast<const std::string*>(password)->c_str());
        if (answers[i].resp == nullptr) {
            for (int j = 0; j < i; ++j)
                std::free(answers[j].resp);
            std::free(answers);
            return PAM_BUF_ERR;
        }
    }
    *responses = answers;
    return PAM_SUCCESS;
}

DWORD CodeOfPamResult(int result)
{
    switch (result) {
    case PAM_AUTH_ERR:
    case PAM_USER_UNKNOWN:
    case PAM_MAXTRIES:
        return ERROR_LOGON_FAILURE;
    case PAM_ACCT_EXPIRED:
        return ERROR_ACCOUNT_EXPIRED;
    case PAM_NEW_AUTHTOK_REQD:
    case PAM_AUTHTOK_EXPIRED:
        return ERROR_PASSWORD_EXPIRED;
    case PAM_PERM_DENIED:
        return ERROR_LOGON_NOT_GRANTED;
    default:
        // For example, PAM code 4 becomes 20004; LogonErrorText subtracts the base again.
        return ERROR_LOGON_SERVICE_BASE + static_cast<DWORD>(result);
    }
}

// Authenticates the user and asks whether the account may log on now; PAM's result.
[[nodiscard]] int CheckWithPam(const char* service, const std::string& user, const std::string& password)
{
    // The copy lives in this frame until pam_end, so the pointer the conversation receives stays
    // valid for the whole exchange.
    std::string answer = password;
    const pam_conv conversation{Conversation, &answer};
    pam_handle_t* handle = nullptr;
    int result = ::pam_start(service, user.c_str(), &conversation, &handle);
    if (result != PAM_SUCCESS)
        return result;
    result = ::pam_authenticate(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    // The account check runs only after a good password; pam_end receives the last result,
    // whichever step gave it.
    if (result == PAM_SUCCESS)
        result = ::pam_acct_mgmt(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    ::pam_end(handle, result);
    return result;
}

[[nodiscard]] bool MakeToken(const std::string& user, TLogonToken& token)
{
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return Fail(ERROR_LOGON_FAILURE);
    token.Uid = entry.pw_uid;
    token.Gid = entry.pw_gid;
    int count = 32;
    token.Groups.resize(static_cast<size_t>(count));
    // When 32 slots are too few, getgrouplist returns -1 and sets count to the number needed, e.g.
    // 40; the list is resized for one retry, then trimmed to the count filled.
    if (::getgrouplist(user.c_str(), entry.pw_gid, token.Groups.data(), &count) < 0) {
        token.Groups.resize(static_cast<size_t>(count));
        if (::getgrouplist(user.c_str(), entry.pw_gid, token.Groups.data(), &count) < 0)
            return Fail(ENOMEM);
    }
    token.Groups.resize(static_cast<size_t>(count));
    return true;
}

// Puts the thread back to the saved identity as far as it can; false when a part fails.
[[nodiscard]] bool RestoreIdentity(const TThreadIdentity& identity)
{
    // The user id first: back at root, the thread has its file capabilities again.
    bool restored = SetThreadFsUid(identity.FsUid);
    // The call stands left of && so it runs even when the uid step failed: every part is tried
    // before the result is given.
    restored = SetThreadFsGid(identity.FsGid) && restored;
    return SetThreadGroups(identity.Groups) && restored;
}

}  // namespace

bool LogonUserA(const std::string& user, const std::string& domain, const std::string& password, DWORD logonType,
                DWORD logonProvider, HANDLE& token)
{
    token = 0;
    if (logonProvider != LOGON32_PROVIDER_DEFAULT || user.empty())
        return Fail(EINVAL);
    if (!IsThisPc(domain))
        return Fail(ERROR_NO_SUCH_DOMAIN);
    // PAM takes zero-terminated texts: a NUL would cut the name or the password short.
    if (user.find('\0') != std::string::npos || password.find('\0') != std::string::npos)
        return Fail(ERROR_LOGON_FAILURE);
    // Any logon type other than interactive, network included, uses the "other" service.
    const int result = CheckWithPam(logonType == LOGON32_LOGON_INTERACTIVE ? "login" : "other", user, password);
    if (result != PAM_SUCCESS)
        return Fail(CodeOfPamResult(result));
    TLogonToken made;
    if (!MakeToken(user, made))
        return false;
    std::lock_guard<std::mutex> lock(TokensLock);
    token = NextHandle++;
    Tokens.emplace(token, std::move(made));
    return true;
}

bool ImpersonateLoggedOnUser(HANDLE token)
{
    TLogonToken target;
    {
        std::lock_guard<std::mutex> lock(TokensLock);
        const auto found = Tokens.find(token);
        if (found == Tokens.end())
            return Fail(EINVAL);
        // The token is copied under the lock so that a CloseHandle on another thread cannot remove
        // it while the identity is changed.
        target = found->second;
    }
    // Read before anything changes: a failed switch restores it, and the first impersonation saves
    // it for RevertToSelf.
    TThreadIdentity current;
    current.FsUid = ThreadFsUid();
    current.FsGid = ThreadFsGid();
    if (!ThreadGroups(current.Groups))
        return Fail(errno);
    // Groups and group id first: once the user id is no longer root, they could not be changed.
    if (!SetThreadGroups(target.Groups))
        return Fail(errno);
    if (!SetThreadFsGid(target.Gid) || !SetThreadFsUid(target.Uid)) {
        (void)RestoreIdentity(current);  // the rights that changed the groups change them back
        return Fail(EPERM);
    }
    if (!SavedIdentity.Impersonating) {
        SavedIdentity = current;
        SavedIdentity.Impersonating = true;
    }
    return true;
}

bool RevertToSelf()
{
    if (!SavedIdentity.Impersonating)
        return true;
    // The uid goes back first, as in RestoreIdentity; on failure SavedIdentity is kept for a later
    // try.
    if (!SetThreadFsUid(SavedIdentity.FsUid) || !SetThreadFsGid(SavedIdentity.FsGid))
        return Fail(EPERM);
    if (!SetThreadGroups(SavedIdentity.Groups))
        return Fail(errno);
    SavedIdentity = TThreadIdentity();
    return true;
}

bool IsImpersonating()
{
    return SavedIdentity.Impersonating;
}

bool CloseHandle(HANDLE handle)
{
    std::lock_guard<std::mutex> lock(TokensLock);
    if (Tokens.erase(handle) == 0)
        return Fail(EINVAL);
    return true;
}

DWORD GetLastLogonError()
{
    return LastLogonError;
}

std::string LogonErrorText(DWORD code)
{
    switch (code) {
    case ERROR_LOGON_FAILURE:
        return "The user name or password is incorrect.";
    case ERROR_PASSWORD_EXPIRED:
        return "The password of the account has expired and must be changed.";
    case ERROR_NO_SUCH_DOMAIN:
        return "Only an account of this PC can log on: the domain must be \".\" or this PC's name.";
    case ERROR_LOGON_NOT_GRANTED:
        return "The account may not log on now.";
    case ERROR_ACCOUNT_EXPIRED:
        return "The account has expired.";
    default:
        break;
    }
    // Codes from the base up are taken back to PAM's own code for pam_strerror, called without a
    // handle; smaller codes left over are errno values.
    if (code >= ERROR_LOGON_SERVICE_BASE)
        return std::string("The logon service failed: ") +
               ::pam_strerror(nullptr, static_cast<int>(code - ERROR_LOGON_SERVICE_BASE));
    return SysErrorMessage(static_cast<int>(code));
}
