/*
 * Test helpers for temporary directories, resource limits, child processes, seccomp-filtered
 * threads and a small tmpfs. The scoped classes change process or file-system state in their
 * constructor and undo it in their destructor, so the state is restored even when an assertion
 * ends a test early. RunChild forks, optionally drops to the unprivileged user, and folds the
 * child's end into one int. RefuseCalls builds a classic BPF program from TRefusal entries, and
 * RunFiltered installs it on a new thread only, so the rest of the test process keeps normal
 * system calls.
 */
#include "testkit.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <grp.h>
#include <pwd.h>
#include <sstream>
#include <stdexcept>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <gtest/gtest.h>

#include "base/sysutils.h"
#include "platform/files/filedescriptor.h"

TempDir::TempDir()
{
    // mkdtemp replaces the XXXXXX in place, hence the writable buffer from data().
    std::string templ = (std::filesystem::temp_directory_path() / "ferrix-test-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    Root = templ;
}

TempDir::~TempDir()
{
    // Errors go into ec so the destructor never throws; a failed iterator step ends the loop and
    // remove_all still runs.
    std::error_code ec;
    // Restore write bits so read-only leftovers can be removed.
    for (auto it = std::filesystem::recursive_directory_iterator(Root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(Root, ec);
}

// SIGXFSZ is ignored before the limit is lowered, so a write past it returns EFBIG instead of
// killing the process; the old handler is kept for the destructor.
TFileSizeLimit::TFileSizeLimit(unsigned long limit) : OldHandler(std::signal(SIGXFSZ, SIG_IGN))
{
    rlimit current{};
    if (::getrlimit(RLIMIT_FSIZE, &current) != 0)
        throw std::runtime_error("getrlimit failed");
    // Only the soft limit changes; the hard limit read back is written unchanged.
    OldCurrent = current.rlim_cur;
    current.rlim_cur = limit;
    if (::setrlimit(RLIMIT_FSIZE, &current) != 0)
        throw std::runtime_error("setrlimit failed");
}

TFileSizeLimit::~TFileSizeLimit()
{
    // Errors are ignored here so the destructor cannot throw.
    rlimit current{};
    ::getrlimit(RLIMIT_FSIZE, &current);
    current.rlim_cur = OldCurrent;
    ::setrlimit(RLIMIT_FSIZE, &current);
    std::signal(SIGXFSZ, OldHandler);
}

bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds deadline)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        if (cond())
            return true;
        // One last check after the deadline; with 10 ms, cond runs near 0, 5 and 10 ms and once
        // more at the end.
        if (std::chrono::steady_clock::now() >= end)
            return cond();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void WriteTextFile(const std::string& path, const std::string& content)
{
    // Binary and truncating, so the file holds exactly content with no line-ending translation.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        throw std::runtime_error("cannot write " + path);
    out << content;
}

std::vector<std::string> NamesIn(const std::string& dir)
{
    std::vector<std::string> names;
    // Throws std::filesystem::filesystem_error when dir cannot be listed.
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    // Directory order is unspecified, so sorting makes results comparable.
    std::sort(names.begin(), names.end());
    return names;
}

std::string MakeDirWithFiles(const std::string& dir, const std::vector<std::string>& files)
{
    std::filesystem::create_directories(dir);
    // Each file holds its own name, e.g. "a.txt" contains "a.txt".
    for (const std::string& file : files)
        WriteTextFile(dir + "/" + file, file);
    return dir;
}

std::string ReadTextFile(const std::string& path)
{
    // A file that cannot be opened gives an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void SetFileTime(const std::string& path, int64_t unixSeconds, int milliseconds)
{
    // Access and modification times both get the value; 250 ms becomes 250000000 ns.
    const timespec times[2] = {{unixSeconds, milliseconds * 1000000L}, {unixSeconds, milliseconds * 1000000L}};
    if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
        throw std::runtime_error("utimensat failed for " + path);
}

std::vector<std::string> LogMessages(const std::string& path)
{
    std::vector<std::string> messages;
    std::istringstream lines(ReadTextFile(path));
    std::string line;
    while (std::getline(lines, line)) {
        // Dropping a trailing CR makes CRLF logs compare like LF ones.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::size_t tab = line.find('\t');
        // Keeps what follows the first tab, so "12:00\tstarted" gives "started"; a line without a
        // tab is kept whole.
        messages.push_back(tab == std::string::npos ? line : line.substr(tab + 1));
    }
    return messages;
}

uid_t UnprivilegedUid()
{
    const passwd* user = ::getpwnam("nobody");
    // Falls back to a fixed id when there is no "nobody" entry.
    return user != nullptr ? user->pw_uid : 65534;
}

gid_t UnprivilegedGid()
{
    const passwd* user = ::getpwnam("nobody");
    return user != nullptr ? user->pw_gid : 65534;
}

namespace {

int RunChild(const std::function<int()>& step, bool dropPrivileges, pid_t* child = nullptr)
{
    // The ids are looked up before fork, so the child only makes the id-changing calls.
    const uid_t uid = UnprivilegedUid();
    const gid_t gid = UnprivilegedGid();
    const pid_t pid = ::fork();
    if (child != nullptr)
        *child = pid;
    if (pid < 0)
        return -1;
    if (pid == 0) {
        // Groups and gid go before uid, because after setuid the process may no longer change
        // them; exit 255 marks a failed drop.
        if (dropPrivileges && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
            ::_exit(255);
        // A step that throws ends the child with 254.
        int result = 254;
        try {
            result = step();
        } catch (...) {
        }
        ::_exit(result);
    }
    int status = 0;
    // Retries waitpid when a signal interrupts it.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    // A child killed by signal 9 gives 137.
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    const int code = WEXITSTATUS(status);
    // 255 reads as a failed drop, so a step that returns 255 itself also yields -1.
    return code == 255 ? -1 : code;
}

}  // namespace

int RunAsUnprivileged(const std::function<int()>& step, pid_t* child)
{
    return RunChild(step, true, child);
}

int RunInChild(const std::function<int()>& step, pid_t* child)
{
    return RunChild(step, false, child);
}

std::string Refusal(const std::function<void()>& call)
{
    int code = 0;
    // The error code is discarded.
    return Refusal(call, code);
}

std::string Refusal(const std::function<void()>& call, int& code)
{
    // Other exception types propagate; a call that returns normally gives an empty string.
    try {
        call();
    } catch (const EOSError& e) {
        code = e.ErrorCode;
        return e.what();
    }
    return std::string();
}

std::string PatternBytes(size_t size, unsigned seed)
{
    std::string text(size, '\0');
    // The seed is scrambled once so neighbouring seeds start far apart; each byte is the top 8
    // bits of the updated state.
    uint32_t x = seed * 2654435761u + 1;
    for (char& c : text) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return text;
}

std::string HostName()
{
    // Reading at most size - 1 bytes leaves the zero terminator even when the name is truncated.
    char buffer[256] = {};
    ::gethostname(buffer, sizeof buffer - 1);
    return buffer;
}

namespace {

// A system call the filter below refuses with Error: always, or only when the low half of its
// argument Arg has one of Bits.
struct TRefusal {
    long Call;
    int Error;
    // -1 means the call is refused whatever its arguments.
    int Arg = -1;
    // Bit mask tested against the low half of argument Arg.
    uint32_t Bits = 0;
};

// A seccomp filter for the calling thread that refuses the calls of refusals.
bool RefuseCalls(const std::vector<TRefusal>& refusals)
{
#if defined(__x86_64__)
    // The architecture is checked because system call numbers differ between architectures; on any
    // other one the function returns false and RunFiltered throws.
    constexpr uint32_t arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr uint32_t arch = AUDIT_ARCH_AARCH64;
#else
    return false;
#endif
    // Loads the architecture; on a match the allow is skipped, any other architecture is allowed.
    std::vector<sock_filter> filter = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    for (const TRefusal& r : refusals) {
        // The argument's low half (little-endian).
        const uint32_t arg = static_cast<uint32_t>(offsetof(seccomp_data, args) + 8 * std::max(r.Arg, 0));
        // Reloads the call number because a previous refusal's argument load replaced it.
        filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
        // Without an argument test the refusal is jump and return, so a mismatch skips 1; with one
        // it is jump, load, test, return, so it skips 3.
        const uint8_t past = r.Arg < 0 ? 1 : 3;  // the instructions of this refusal after the jump
        filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(r.Call), 0, past));
        if (r.Arg >= 0) {
            filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arg));
            // Any of Bits set falls through to the refusal; none set skips it to the next refusal.
            filter.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, r.Bits, 0, 1));
        }
        // The error is masked into the return's data bits, which become errno.
        filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<uint32_t>(r.Error) & SECCOMP_RET_DATA)));
    }
    // Any call no refusal matched is allowed.
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    // Both belong to the calling thread alone.
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

void RunFiltered(const std::vector<TRefusal>& refusals, const std::function<void()>& step)
{
    // A new thread confines the filter to step; the filter is installed before step runs.
    std::thread thread([&] {
        if (!RefuseCalls(refusals))
            throw std::runtime_error(std::string("cannot refuse system calls: ") + std::strerror(errno));
        step();
    });
    // Joining before returning keeps refusals and step alive for the thread.
    thread.join();
}

// An open with O_TMPFILE (the bit that makes it of O_DIRECTORY) fails with EOPNOTSUPP.
const TRefusal NoUnnamedFiles{__NR_openat, EOPNOTSUPP, 2, O_TMPFILE & ~O_DIRECTORY};

}  // namespace

void RunWithoutUnnamedFiles(const std::function<void()>& step)
{
    RunFiltered({NoUnnamedFiles}, step);
}

void RunWithoutHardLinks(const std::function<void()>& step)
{
    // linkat is refused always; renameat2 only when its flags argument (index 4) has any bit set,
    // so a plain rename passes.
    RunFiltered({NoUnnamedFiles, {__NR_linkat, EPERM}, {__NR_renameat2, EINVAL, 4, ~0u}}, step);
}

void RunRefusing(long call, int error, const std::function<void()>& step)
{
    // Refused whatever the arguments.
    RunFiltered({{call, error}}, step);
}

SmallFileSystem::SmallFileSystem(size_t bytes)
{
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    // The size option caps the tmpfs at bytes; nosuid and nodev mount flags are set.
    if (::mount("tmpfs", Dir.Path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
        throw std::runtime_error("cannot mount a tmpfs on " + Dir.Path() + ": " + std::strerror(errno));
    // Set only after a successful mount, so the destructor never unmounts the plain temporary
    // directory.
    Mounted = true;
}

SmallFileSystem::~SmallFileSystem()
{
    if (Mounted)
        ::umount2(Dir.Path().c_str(), MNT_DETACH);
}

bool SmallFileSystem::Fill(const std::string& name) const
{
    const ferrix::TFileDescriptor file(::open((Dir / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!file.Valid())
        return false;
    // Writes 4096-byte blocks until write fails; a final short write is followed by one that
    // fails.
    const std::string block(4096, 'f');
    ssize_t n = 0;
    while ((n = ::write(file.Get(), block.data(), block.size())) > 0) {
    }
    // True only for ENOSPC; a zero-byte write or any other error gives false.
    return n < 0 && errno == ENOSPC;
}

TCurrentDirectory::TCurrentDirectory(const std::string& dir)
{
    // Saved is true only when both reading the old directory and changing to dir succeed.
    Saved = getcwd(Previous, sizeof Previous) != nullptr && chdir(dir.c_str()) == 0;
}

TCurrentDirectory::~TCurrentDirectory()
{
    // ADD_FAILURE records the failure without ending the test.
    if (Saved && chdir(Previous) != 0)
        ADD_FAILURE() << "cannot return to " << Previous;
}
