// Reading, replacing and appending whole files: the one way the programs touch their files.
#include "platform/files/filecontent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <map>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testkit.h"

namespace {

// Uses lstat, so a link reports itself rather than its target; the refusal test relies on this to
// see that the link is still a link afterwards.
struct stat StatOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

// Passes the string's bytes and size straight to ReplaceFileContent; without options it uses a
// default TReplaceOptions.
bool Replace(const std::string& path, const std::string& content, const ferrix::TReplaceOptions& options = {})
{
    return ferrix::ReplaceFileContent(path, content.data(), content.size(), options);
}

// As root, gives the file to a uid and gid that no account needs to hold and sets mode 0640, then
// checks that a replacement keeps all three and leaves no second name in the directory.
TEST(ReplaceFileContent, KeepsModeOwnerAndGroupOfAnotherUsersFile)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file away needs root";
    TempDir dir;
    const std::string path = dir / "settings.ini";
    WriteTextFile(path, "old");
    ASSERT_EQ(::chown(path.c_str(), 12345, 23456), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(Replace(path, "new"));
    const struct stat st = StatOf(path);
    EXPECT_EQ(st.st_uid, 12345u);
    EXPECT_EQ(st.st_gid, 23456u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(ReadTextFile(path), "new");
    EXPECT_EQ(NamesIn(dir.Path()), std::vector<std::string>{"settings.ini"});
}

TEST(ReplaceFileContent, NewFilesTakeTheGivenModeAndReadOnlyFilesTheAddedBits)
{
    TempDir dir;
    // The umask is 0 while the new files are made, so the modes seen are the ones asked for:
    // NewFileMode 0600 lands as 0600, and no options give 0644.
    const mode_t umask = ::umask(0);
    ferrix::TReplaceOptions secret;
    secret.NewFileMode = 0600;
    EXPECT_TRUE(Replace(dir / "new.ini", "x", secret));
    EXPECT_TRUE(Replace(dir / "plain.ini", "x"));
    ::umask(umask);
    EXPECT_EQ(StatOf(dir / "new.ini").st_mode & 07777, 0600u);
    EXPECT_EQ(StatOf(dir / "plain.ini").st_mode & 07777, 0644u);

    // An existing file keeps its mode, whatever the mode for new files.
    EXPECT_TRUE(Replace(dir / "plain.ini", "y", secret));
    EXPECT_EQ(StatOf(dir / "plain.ini").st_mode & 07777, 0644u);

    // AddedModeBits adds S_IWUSR to a 0444 file: 0444 | 0200 gives the 0644 seen afterwards, and
    // the content is replaced.
    WriteTextFile(dir / "ro.dst", "old");
    ASSERT_EQ(::chmod((dir / "ro.dst").c_str(), 0444), 0);
    ferrix::TReplaceOptions writable;
    writable.AddedModeBits = S_IWUSR;
    EXPECT_TRUE(Replace(dir / "ro.dst", "new", writable));
    EXPECT_EQ(StatOf(dir / "ro.dst").st_mode & 07777, 0644u);
    EXPECT_EQ(ReadTextFile(dir / "ro.dst"), "new");
}

TEST(ReplaceFileContent, RefusesLinksAndNonRegularFilesLeavingEverythingAsItWas)
{
    TempDir dir;
    WriteTextFile(dir / "target", "precious");
    ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "link").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str()), 0);
    ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    // The names are taken before the refusals, so any temporary left behind shows up as a
    // difference at the end.
    const std::vector<std::string> before = NamesIn(dir.Path());

    // Each name maps to the errno expected: both links give ELOOP whether or not they point
    // anywhere, the directory EISDIR, the fifo EINVAL, and a path under a missing directory
    // ENOENT.
    const std::map<std::string, int> refused = {
        {"link", ELOOP}, {"dangling", ELOOP}, {"sub", EISDIR}, {"fifo", EINVAL}, {"gone/x", ENOENT}};
    for (const auto& [name, code] : refused) {
        errno = 0;
        EXPECT_FALSE(Replace(dir / name, "evil")) << name;
        EXPECT_EQ(errno, code) << name;
    }
    EXPECT_EQ(ReadTextFile(dir / "target"), "precious");
    EXPECT_TRUE(S_ISLNK(StatOf(dir / "link").st_mode));
    // The dangling link's target must not have been created through it.
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
    EXPECT_EQ(NamesIn(dir.Path()), before);
}

// A step as nobody on files in a directory everyone may write, so that only the file's own
// permissions decide.
class UnprivilegedReplace : public ::testing::Test {
protected:
    TempDir Dir;
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to run a step as another user";
        // The mode 0777 means that making or renaming names in the directory never stops the step;
        // only the file's own mode does.
        ASSERT_EQ(::chmod(Dir.Path().c_str(), 0777), 0);
    }
};

TEST_F(UnprivilegedReplace, AFileTheCallerMayNotWriteIsRefusedAndLeftAsItWas)
{
    const std::string path = Dir / "root.ini";
    WriteTextFile(path, "[General]\nroot=1\n");
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    // RunAsUnprivileged hands back the lambda's value: 0 on success, else the errno of the
    // refusal.
    const int result = RunAsUnprivileged([&] { return Replace(path, "taken over") ? 0 : errno; });
    EXPECT_EQ(result, EACCES);
    EXPECT_EQ(ReadTextFile(path), "[General]\nroot=1\n");
    EXPECT_EQ(StatOf(path).st_uid, 0u);
    EXPECT_EQ(NamesIn(Dir.Path()), std::vector<std::string>{"root.ini"});
}

TEST_F(UnprivilegedReplace, TheOwnerMayReplaceItsReadOnlyFileOnlyWhereAsked)
{
    const std::string path = Dir / "own.dst";
    WriteTextFile(path, "old");
    ASSERT_EQ(::chown(path.c_str(), UnprivilegedUid(), UnprivilegedGid()), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    // Without AddedModeBits, the owner is refused on its own 0444 file like anyone else.
    EXPECT_EQ(RunAsUnprivileged([&] { return Replace(path, "plain") ? 0 : errno; }), EACCES);
    EXPECT_EQ(ReadTextFile(path), "old");
    EXPECT_EQ(RunAsUnprivileged([&] {
                  ferrix::TReplaceOptions writable;
                  writable.AddedModeBits = S_IWUSR;
                  return Replace(path, "new", writable) ? 0 : errno;
              }),
              0);
    EXPECT_EQ(ReadTextFile(path), "new");
    EXPECT_EQ(StatOf(path).st_uid, UnprivilegedUid());
    // The added S_IWUSR stays: 0444 | 0200 is 0644.
    EXPECT_EQ(StatOf(path).st_mode & 07777, 0644u);
}

TEST(ReplaceFileContent, ACrashWhileWritingLeavesTheOldFileAndNoTemporary)
{
    TempDir dir;
    const std::string path = dir / "status.dst";
    const std::string old(100000, 'o');
    WriteTextFile(path, old);
    // The file-size limit ends the child by SIGXFSZ in the middle of writing the new content.
    const int result = RunInChild([&] {
        // 65536 bytes is below both the old 100000-byte file and the 1 MiB of new content, so
        // writing the new content crosses the limit.
        const rlimit limit{65536, 65536};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const std::string content(1 << 20, 'n');
        (void)ferrix::ReplaceFileContent(path, content.data(), content.size());  // SIGXFSZ ends the child in it
        return 0;
    });
    // RunInChild reports a child ended by a signal as 128 plus the signal's number.
    EXPECT_EQ(result, 128 + SIGXFSZ);
    EXPECT_TRUE(ReadTextFile(path) == old);
    EXPECT_EQ(NamesIn(dir.Path()), std::vector<std::string>{"status.dst"});
}

TEST(ReplaceFileContent, AFullFileSystemLeavesTheOldFileAndNoTemporary)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a file system needs root";
    // A file system of 256 KiB that Fill fills up, so 64 KiB of new content finds no room.
    SmallFileSystem fs(256 * 1024);
    WriteTextFile(fs / "settings.ini", "[General]\nkept=1\n");
    ASSERT_TRUE(fs.Fill("filler"));
    const std::string content(64 * 1024, 'n');
    errno = 0;
    EXPECT_FALSE(ferrix::ReplaceFileContent(fs / "settings.ini", content.data(), content.size()));
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(ReadTextFile(fs / "settings.ini"), "[General]\nkept=1\n");
    EXPECT_EQ(NamesIn(fs.Path()), (std::vector<std::string>{"filler", "settings.ini"}));
}

TEST(ReadFileContent, ReadsRegularFilesOnly)
{
    TempDir dir;
    // 3 * 65536 + 17 = 196625 bytes, which is no multiple of 65536, so reading in pieces of that
    // size ends on a short one.
    const std::string big(3 * 65536 + 17, 'b');
    WriteTextFile(dir / "big", big);
    WriteTextFile(dir / "empty", "");
    ASSERT_EQ(::symlink((dir / "big").c_str(), (dir / "link").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    std::string content;
    EXPECT_TRUE(ferrix::ReadFileContent(dir / "big", content));
    EXPECT_TRUE(content == big);
    EXPECT_TRUE(ferrix::ReadFileContent(dir / "empty", content));
    EXPECT_EQ(content, "");
    // Without a third argument a link is followed, and the content read is that of big.
    EXPECT_TRUE(ferrix::ReadFileContent(dir / "link", content));
    EXPECT_EQ(content.size(), big.size());

    // A fifo without a writer would block a plain read for ever.
    const std::map<std::string, std::pair<bool, int>> refused = {
        {"fifo", {true, EINVAL}}, {"", {true, EISDIR}}, {"gone", {true, ENOENT}}, {"link", {false, ELOOP}}};
    // std::map visits the keys in sorted order, so the empty name comes first while content still
    // holds big's bytes, and each failure must empty it. The empty name is the directory itself
    // (EISDIR), and the second member false makes the link fail with ELOOP.
    for (const auto& [name, how] : refused) {
        errno = 0;
        EXPECT_FALSE(ferrix::ReadFileContent(dir / name, content, how.first)) << name;
        EXPECT_EQ(errno, how.second) << name;
        EXPECT_EQ(content, "") << name;
    }
}

TEST(ReadFileHead, CutsALongFileAndReadsAShortOneWhole)
{
    TempDir dir;
    std::string big(3 * 65536 + 17, 'b');
    // The 'x' sits at index 70000, the last byte a 70001-byte buffer takes, so the cut is seen to
    // fall exactly at the buffer's end.
    big[70000] = 'x';
    WriteTextFile(dir / "big", big);
    WriteTextFile(dir / "small", "short");
    std::string buffer(70001, '\0');
    // count starts at 1, not 0, so that its value of 0 after the fifo refusal shows that the call
    // cleared it.
    size_t count = 1;
    ASSERT_TRUE(ferrix::ReadFileHead(dir / "big", buffer.data(), buffer.size(), count));
    EXPECT_EQ(count, 70001u);
    EXPECT_TRUE(buffer == big.substr(0, 70001));
    ASSERT_TRUE(ferrix::ReadFileHead(dir / "small", buffer.data(), buffer.size(), count));
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(buffer.substr(0, 5), "short");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    errno = 0;
    EXPECT_FALSE(ferrix::ReadFileHead(dir / "fifo", buffer.data(), buffer.size(), count));
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(ferrix::ReadFileHead(dir / "gone", buffer.data(), buffer.size(), count));
    EXPECT_EQ(errno, ENOENT);
}

TEST(AppendFileLine, LinesOfManyWritersNeverInterleave)
{
    TempDir dir;
    const std::string path = dir / "test.log";
    // Four processes each append 500 lines of 1002 bytes to the same file, 2000 lines in all.
    constexpr int Writers = 4;
    constexpr int Lines = 500;
    std::vector<pid_t> children;
    for (int w = 0; w < Writers; ++w) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const std::string line = std::string(1000, static_cast<char>('a' + w)) + "\r\n";
            bool ok = true;
            // The append runs every time, even after a failure, because it comes before the && ok.
            for (int i = 0; i < Lines; ++i)
                ok = ferrix::AppendFileLine(path, line) && ok;
            ::_exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::vector<std::string> lines = LogMessages(path);
    ASSERT_EQ(lines.size(), static_cast<size_t>(Writers * Lines));
    // Every line must be 1000 copies of its first letter, so a line mixed from two writers or cut
    // short fails here.
    for (const std::string& line : lines)
        ASSERT_TRUE(line == std::string(1000, line[0])) << line.substr(0, 40);
}

TEST(AppendFileLine, CreatesTheFileButNeverWritesThroughALink)
{
    TempDir dir;
    // The umask is 0 so the 0640 given on creation lands unchanged; the second append, given no
    // mode, leaves the mode as it is.
    const mode_t umask = ::umask(0);
    EXPECT_TRUE(ferrix::AppendFileLine(dir / "new.log", "one\n", 0640));
    ::umask(umask);
    EXPECT_TRUE(ferrix::AppendFileLine(dir / "new.log", "two\n"));
    EXPECT_EQ(ReadTextFile(dir / "new.log"), "one\ntwo\n");
    EXPECT_EQ(StatOf(dir / "new.log").st_mode & 07777, 0640u);

    WriteTextFile(dir / "passwd", "root:x:0:0\n");
    ASSERT_EQ(::symlink((dir / "passwd").c_str(), (dir / "link.log").c_str()), 0);
    errno = 0;
    EXPECT_FALSE(ferrix::AppendFileLine(dir / "link.log", "evil\n"));
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(ReadTextFile(dir / "passwd"), "root:x:0:0\n");
}

}  // namespace
