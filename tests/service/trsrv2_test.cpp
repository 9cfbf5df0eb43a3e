// The transport service's own work, in process: the chain entries and the counting-file rename,
// the destination texts, the connection line, where a file goes, the local copy and its errors,
// the file handler's guard, and the FTP steps against a real server on loopback.
#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "foundation/debuglog.h"
#include "foundation/trcnst.h"
#include "foundation/trconfig.h"
#include "ferrixrun.h"
#include "ftpserver.h"
#include "ftsrvkit.h"
#include "platform/files/findfile.h"
#include "service/trsrv2.h"
#include "testkit.h"

namespace fs = std::filesystem;

namespace {

// The transport service, with a hook that runs just before a file is handed to the transfer.
class THookedTransportSvc2 : public TTransportSvc2 {
public:
    std::function<void(const std::string& path)> BeforeTransfer;
    bool TransferFile(const std::string& path, const std::string& entryText, bool& continueFlag) override
    {
        if (BeforeTransfer)
            BeforeTransfer(path);
        return TTransportSvc2::TransferFile(path, entryText, continueFlag);
    }
};

// A service object that is not started: its lock exists and its log goes to a file of the test.
class TransportService : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetLogTarget(nullptr, LogPath());
    }
    void TearDown() override { ClearLogTarget(); }

    std::string LogPath() const { return Dir / "ferrix.log"; }
    std::string Log() const { return ReadTextFile(LogPath()); }
    TTransportConfig& Config() { return Svc.TrConfig(); }

    // The message parts of the log lines.
    std::vector<std::string> LogMessages() const { return ::LogMessages(LogPath()); }

    TempDir Dir;
    THookedTransportSvc2 Svc;
};

}  // namespace

// The control handler queues the code to the program's service object.
TEST_F(TransportService, ControlHandlerQueuesToTheServiceObject)
{
    Svc.GetServiceController()(SERVICE_CONTROL_INTERROGATE);  // no service object yet: dropped
    uint32_t code = 0;
    EXPECT_FALSE(Svc.ServiceThread().PeekRequest(code));
    TransportSvc2 = &Svc;
    Svc.GetServiceController()(SERVICE_CONTROL_INTERROGATE);
    EXPECT_TRUE(Svc.ServiceThread().PeekRequest(code));
    EXPECT_EQ(code, SERVICE_CONTROL_INTERROGATE);
    TransportSvc2 = nullptr;
}

TEST_F(TransportService, SplitChainListsTheDataDirectoriesThatExistAndRenamesCountingFiles)
{
    const std::string shop = Dir / "Shop12";
    fs::create_directories(shop + "/comptage");
    WriteTextFile(shop + "/comptage/A.COR", "a");

    // Without a destination directory nothing is listed and nothing renamed.
    std::vector<std::string> entries;
    Svc.SplitChain(shop, entries);
    EXPECT_TRUE(entries.empty());
    EXPECT_TRUE(fs::exists(shop + "/comptage/A.COR"));

    Config().DestinationDirectory = "central";
    const std::string bare = Dir / "Bare";
    fs::create_directories(bare);
    Svc.SplitChain(bare, entries);
    EXPECT_EQ(entries, std::vector<std::string>{bare + ";arg"});

    entries.clear();
    fs::create_directories(shop + "/footfall");
    fs::create_directories(shop + "/messages");
    fs::create_directories(shop + "/caisse");
    WriteTextFile(shop + "/filters", "a file, not a directory");
    fs::create_directories(shop + "/other");
    Svc.SplitChain(shop, entries);
    EXPECT_EQ(entries, (std::vector<std::string>{shop + ";arg", shop + "/comptage;scb", shop + "/caisse;txt",
                                                 shop + "/messages;msg", shop + "/footfall;txt"}));
    EXPECT_EQ(ReadTextFile(shop + "/comptage/a.scb"), "a");
    EXPECT_FALSE(fs::exists(shop + "/comptage/A.COR"));
}

TEST_F(TransportService, RenameCorToScbReplacesAndLeavesOtherEntriesAlone)
{
    const std::string dir = Dir / "comptage";
    fs::create_directories(dir + "/d.cor");
    WriteTextFile(dir + "/R0412.COR", "new");
    WriteTextFile(dir + "/r0412.scb", "old");
    WriteTextFile(dir + "/MiXed.Cor", "mixed");
    WriteTextFile(dir + "/.hidden.cor", "hidden");
    WriteTextFile(dir + "/keep.txt", "keep");

    Svc.RenameCorToScb(dir);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".hidden.cor", "d.cor", "keep.txt", "mixed.scb", "r0412.scb"}));
    EXPECT_EQ(ReadTextFile(dir + "/r0412.scb"), "new");
    EXPECT_EQ(ReadTextFile(dir + "/mixed.scb"), "mixed");

    EXPECT_NO_THROW(Svc.RenameCorToScb(Dir / "missing"));
}

// A read-only counting file is not deleted: the new one keeps its name until the old one may be
// replaced.
TEST_F(TransportService, RenameCorToScbLeavesAReadOnlyCountingFileAlone)
{
    const std::string dir = Dir / "comptage";
    fs::create_directories(dir);
    WriteTextFile(dir + "/R0412.COR", "new");
    WriteTextFile(dir + "/r0412.scb", "old");
    fs::permissions(dir + "/r0412.scb", fs::perms::owner_read | fs::perms::group_read);

    Svc.RenameCorToScb(dir);
    EXPECT_EQ(ReadTextFile(dir + "/r0412.scb"), "old");
    EXPECT_EQ(ReadTextFile(dir + "/R0412.COR"), "new");

    fs::permissions(dir + "/r0412.scb", fs::perms::owner_write, std::filesystem::perm_options::add);
    Svc.RenameCorToScb(dir);
    EXPECT_EQ(ReadTextFile(dir + "/r0412.scb"), "new");
    EXPECT_FALSE(fs::exists(dir + "/R0412.COR"));
}

// A counting file that cannot take its new name (a directory in the way) stays as it is and the log
// says so; the other counting files are renamed and the pass lists the directory.
TEST_F(TransportService, RenameCorToScbLogsAFailedRenameAndGoesOn)
{
    const std::string shop = Dir / "Shop12";
    const std::string dir = shop + "/comptage";
    fs::create_directories(dir + "/x.scb");
    WriteTextFile(dir + "/X.COR", "x");
    WriteTextFile(dir + "/Y.COR", "y");
    Config().DestinationDirectory = "central";
    std::vector<std::string> entries;
    Svc.SplitChain(shop, entries);
    EXPECT_EQ(entries, (std::vector<std::string>{shop + ";arg", dir + ";scb"}));
    EXPECT_EQ(ReadTextFile(dir + "/X.COR"), "x");
    EXPECT_EQ(ReadTextFile(dir + "/y.scb"), "y");
    EXPECT_EQ(LogMessages(),
              std::vector<std::string>{"Failed to rename " + dir + "/X.COR to x.scb : " + SysErrorMessage(EISDIR)});
}

// Under a UTF-8 locale the new name of a counting file is lower case in every letter; a byte that
// is no character stays as it is.
TEST_F(TransportService, RenameCorToScbLowersEveryLetterOfTheLocale)
{
    const std::string previous = std::setlocale(LC_CTYPE, nullptr);
    // Turkish lowers "I" to a dotless i; the central side expects ASCII names lowered as ASCII.
    ASSERT_NE(std::setlocale(LC_CTYPE, "tr_TR.UTF-8"), nullptr) << "scripts/install-deps.sh makes this locale";
    const std::string dir = Dir / "comptage";
    fs::create_directories(dir);
    WriteTextFile(dir + "/INV.COR", "ascii");
    WriteTextFile(dir + "/ÉTÉ12.COR", "accents");
    WriteTextFile(dir + "/B\xFFX.COR", "invalid byte");
    Svc.RenameCorToScb(dir);
    std::setlocale(LC_CTYPE, previous.c_str());
    EXPECT_EQ(ReadTextFile(dir + "/inv.scb"), "ascii");
    EXPECT_EQ(ReadTextFile(dir + "/été12.scb"), "accents");
    EXPECT_EQ(ReadTextFile(dir + "/b\xFFx.scb"), "invalid byte");
}

TEST_F(TransportService, DestinationsAndRemoteDirectories)
{
    Config().Transport = TRANSPORT_FTP;
    Config().SetDestination(0, "host-a");
    Config().DestinationDirectory = "central";
    EXPECT_EQ(Svc.DescribeDestinations(), "host-a/central");
    Config().SetDestination(1, "host-b");
    EXPECT_EQ(Svc.DescribeDestinations(), "host-a/central, also to host-b/central");

    EXPECT_EQ(Svc.RemoteDirectoryOf("/data/Shop12/comptage/r0412.scb"), "central/comptage");
    EXPECT_EQ(Svc.RemoteDirectoryOf("/data/Shop12/t01.arg"), "central/Shop12");
    EXPECT_EQ(Svc.RemoteDirectoryOf("/data/Shop12/shopinfo.arg"), "central");
    EXPECT_EQ(Svc.RemoteDirectoryOf("/data/Shop12/ShopInfo.ARG"), "central");
    EXPECT_EQ(Svc.RemoteDirectoryOf("/data/Shop12/caisse/shopinfo.arg.txt"), "central/caisse");
    // A tracked directory written with a trailing delimiter still names its own folder.
    EXPECT_EQ(Svc.RemoteDirectoryOf("/data/Shop12//t01.arg"), "central/Shop12");
}

TEST_F(TransportService, ConnectionLineNamesAccountsButMasksPasswords)
{
    Config().Transport = TRANSPORT_FTP;
    Config().SetDestination(0, "host-a");
    Config().SetDestination(1, "host-b");
    Config().Port = 2121;
    Config().Username = "shop12";
    Config().Password = "ftp-secret";
    Config().PassiveMode = true;
    Config().ProxyType = 2;
    Config().ProxyHost = "proxy";
    Config().ProxyPort = 8021;
    Config().ProxyUser = "puser";
    Config().ProxyPassword = "proxy-secret";

    // Without detailed logging the client is set up silently.
    Svc.DestinationIndex = 1;
    Svc.BeforeDestination();
    EXPECT_EQ(Svc.IdFTP.Host, "host-b");
    EXPECT_EQ(Svc.IdFTP.Port, 2121);
    EXPECT_TRUE(Svc.IdFTP.Passive);
    EXPECT_EQ(Svc.IdFTP.Username, "shop12");
    EXPECT_EQ(Svc.IdFTP.Password, "ftp-secret");
    EXPECT_EQ(Svc.IdFTP.ReadTimeout, 3600000);
    EXPECT_EQ(Svc.IdFTP.ProxySettings.ProxyType, fpcmSite);
    EXPECT_EQ(Svc.IdFTP.ProxySettings.Password, "proxy-secret");
    EXPECT_FALSE(fs::exists(LogPath()));

    Config().LogDetailed = true;
    Svc.DestinationIndex = 0;
    Svc.BeforeDestination();
    Config().ProxyType = 0;
    Svc.BeforeDestination();
    EXPECT_EQ(LogMessages(), (std::vector<std::string>{
                                 "Connecting to host-a:2121 as \"shop12\" password \"****\" via proxy:8021 as "
                                 "\"puser\" password \"****\" (method SITE)",
                                 "Connecting to host-a:2121 as \"shop12\" password \"****\"",
                             }));
    EXPECT_EQ(Log().find("secret"), std::string::npos);

    // COPY destinations need no connection line.
    Config().Transport = TRANSPORT_COPY;
    Svc.BeforeDestination();
    EXPECT_EQ(LogMessages().size(), 2u);
}

TEST_F(TransportService, CopyLocalFileReplacesTheTargetWhole)
{
    const std::string source = Dir / "source.txt";
    const std::string target = Dir / "dest";
    fs::create_directories(target);
    WriteTextFile(source, "fresh content");
    SetFileTime(source, 1700000000, 250);
    WriteTextFile(target + "/name.txt", "older and longer content");

    const ferrix::TFileDescriptor targetDir = ferrix::OpenDirectory(target, false);
    Svc.CopyLocalFile(Svc.OpenSourceFile(source, false), targetDir, "name.txt");
    EXPECT_EQ(ReadTextFile(target + "/name.txt"), "fresh content");
    EXPECT_EQ(fs::last_write_time(target + "/name.txt"), fs::last_write_time(source));
    EXPECT_EQ(std::distance(fs::directory_iterator(target), fs::directory_iterator()), 1);

    try {
        Svc.CopyLocalFile(Svc.OpenSourceFile(Dir / "missing.txt", false), targetDir, "name.txt");
        ADD_FAILURE() << "no error";
    } catch (const EOSError& e) {
        EXPECT_EQ(e.ErrorCode, ENOENT);
        EXPECT_EQ(std::string(e.what()), "System Error.  Code: 2.\r\nNo such file or directory");
    }
    EXPECT_EQ(ReadTextFile(target + "/name.txt"), "fresh content");
}

// A copy that fails midway (here: at the file size limit) leaves the previous file whole, or no
// file at all where there was none, and no temporary file.
TEST_F(TransportService, CopyLocalFileFailingMidwayLeavesNoTornFile)
{
    const std::string source = Dir / "big.txt";
    const std::string target = Dir / "dest";
    fs::create_directories(target);
    WriteTextFile(source, std::string(256 * 1024, 'n'));
    WriteTextFile(target + "/big.txt", "previous whole file");

    const ferrix::TFileDescriptor targetDir = ferrix::OpenDirectory(target, false);
    std::vector<std::string> messages;
    {
        const TFileSizeLimit limit(64 * 1024);
        for (const char* name : {"big.txt", "new.txt"}) {
            try {
                Svc.CopyLocalFile(Svc.OpenSourceFile(source, false), targetDir, name);
            } catch (const EOSError& e) {
                messages.push_back(e.what());
            }
        }
    }

    EXPECT_EQ(messages, std::vector<std::string>(2, "System Error.  Code: 27.\r\nFile too large"));
    EXPECT_TRUE(ReadTextFile(target + "/big.txt") == "previous whole file");
    EXPECT_FALSE(fs::exists(target + "/new.txt"));
    EXPECT_EQ(std::distance(fs::directory_iterator(target), fs::directory_iterator()), 1);
}

// Each missing directory below the destination is made; one that cannot be is named with the reason.
TEST_F(TransportService, PrepareLocalDirectoryNamesThePathAndTheReason)
{
    fs::create_directories(Dir / "dest");
    Config().SetDestination(0, Dir / "dest");
    Config().DestinationDirectory = "made/a";
    EXPECT_NO_THROW(Svc.PrepareLocalDirectory("b"));
    EXPECT_TRUE(fs::is_directory(Dir / "dest/made/a/b"));

    Svc.CloseLocalDirectories();
    Config().DestinationDirectory = "central";
    WriteTextFile(Dir / "dest/central", "a file in the way");
    try {
        Svc.PrepareLocalDirectory("caisse");
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(std::string(e.what()), "Can't create directory: " + Dir / "dest/central" + " : Not a directory");
    }
}

// The destination lies in a share that is not mounted: its bare mount point holds no destination,
// which is never made, so each file fails and stays changed; once the share is mounted with the
// destination in it, the next pass sends them.
TEST_F(TransportService, DestinationInAShareThatIsNotMountedFailsItsFilesUntilItIsThere)
{
    const std::string share = Dir / "share";
    const std::string destination = share + "/inbox";
    fs::create_directories(share);
    MakeDemoShop(Dir / "Shop12");
    Config().SetTrackDirectory(0, Dir / "Shop12");
    Config().SetDestination(0, destination);
    Config().DestinationDirectory = "central";
    Svc.StatusFiles = {"tr2list0.dst"};

    Svc.ProcessChains();
    EXPECT_FALSE(fs::exists(destination));
    int failed = 0;
    for (const std::string& line : LogMessages())
        if (line.find(" : Can't open directory: " + destination + " : No such file or directory") != std::string::npos)
            ++failed;
    EXPECT_EQ(failed, 8);
    EXPECT_NE(Log().rfind("processed 0 files OK, 8 files bad, elapsed "), std::string::npos) << Log();

    ASSERT_EQ(::mount("tmpfs", share.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m"), 0) << std::strerror(errno);
    struct TUnmount {
        std::string Path;
        ~TUnmount() { ::umount2(Path.c_str(), MNT_DETACH); }
    } unmount{share};
    fs::create_directory(destination);
    Svc.ProcessChains();
    EXPECT_EQ(FilesUnder(destination), DemoShopLanded());
    EXPECT_NE(Log().rfind("processed 8 files OK, 0 files bad, elapsed "), std::string::npos) << Log();
}

TEST_F(TransportService, TransferFileCopiesRecordsAndReportsFailures)
{
    const std::string shop = Dir / "Shop12";
    const std::string destination = Dir / "dest";
    fs::create_directories(shop + "/caisse");
    fs::create_directories(destination);
    WriteTextFile(shop + "/caisse/c1.txt", "c1");
    Config().SetDestination(0, destination);
    Config().DestinationDirectory = "central";
    Config().LogDetailed = true;

    bool more = true;
    Svc.BeforeDestination();
    EXPECT_TRUE(Svc.TransferFile(shop + "/caisse/c1.txt", shop + "/caisse;txt", more));
    EXPECT_TRUE(more);
    EXPECT_EQ(ReadTextFile(destination + "/central/caisse/c1.txt"), "c1");
    EXPECT_EQ(Svc.CurrentRemoteDir(), "central/caisse");
    EXPECT_FALSE(std::string(StatusOf(Svc).LastFileOK).empty());
    EXPECT_NE(std::string(StatusOf(Svc).LastFileOK).find("c1.txt"), std::string::npos);

    // The file vanished: the error is logged with the file and the remote directory, recorded as
    // the last failed file, and passed on.
    EXPECT_THROW(Svc.TransferFile(shop + "/caisse/c2.txt", "", more), EOSError);
    EXPECT_FALSE(Svc.TransferActive);
    EXPECT_NE(std::string(StatusOf(Svc).LastFileBad).find("c2.txt"), std::string::npos);
    EXPECT_EQ(LogMessages(), (std::vector<std::string>{
                                 "transmitting file " + shop + "/caisse/c1.txt",
                                 "transmitting file " + shop + "/caisse/c2.txt",
                                 "Failed to copy c2.txt to central/caisse : System Error.  Code: 2. No such file or "
                                 "directory",
                             }));
    // The next destination starts with no remote directory known.
    Svc.BeforeDestination();
    EXPECT_TRUE(Svc.CurrentRemoteDir().empty());

    // Once the service is told to stop, no further file is handled and nothing is logged.
    Svc.ServiceThread().Terminate();
    more = true;
    const std::string lastOk = std::string(StatusOf(Svc).LastFileOK);
    EXPECT_FALSE(Svc.TransferFile(shop + "/caisse/c1.txt", "", more));
    EXPECT_FALSE(more);
    EXPECT_EQ(LogMessages().size(), 3u);
    EXPECT_EQ(std::string(StatusOf(Svc).LastFileOK), lastOk);
}

// The copies a status file records as sent are flushed before it is written, once for the data
// directory: where the flush fails, the status file records none of them, the failure is logged
// once, the files count as bad, and the next pass sends them again. On FUSE, which a syncfs does
// not reach, each copy's data is flushed before it is named (a failed flush fails that file, which
// is then not at the destination) and the directory holding the names before the status file.
TEST_F(TransportService, CopiesAreFlushedBeforeTheStatusFileRecordsThem)
{
    const std::string shop = Dir / "Shop12";
    fs::create_directories(shop + "/caisse");
    fs::create_directories(Dir / "dest");
    for (const char* name : {"c1.txt", "c2.txt"})
        WriteTextFile(shop + "/caisse/" + name, name);
    Config().Transport = TRANSPORT_COPY;
    Config().SetDestination(0, Dir / "dest");
    Config().DestinationDirectory = "central";
    Config().SetTrackDirectory(0, shop);
    Svc.StatusFiles = {"tr2list0.dst"};
    const std::string status = shop + "/caisse/tr2list0.dst";
    const auto recorded = [&status](const char* name) { return ReadTextFile(status).find(name) != std::string::npos; };
    const std::string flushFailed = "Can't flush the copies to " + Dir / "dest/central" + " : Input/output error";

    RunRefusing(__NR_syncfs, EIO, [&] { Svc.ProcessChains(); });
    EXPECT_FALSE(recorded("c1.txt") || recorded("c2.txt")) << ReadTextFile(status);
    const std::vector<std::string> log = LogMessages();
    EXPECT_EQ(std::count(log.begin(), log.end(), flushFailed), 1);
    EXPECT_NE(Log().find("processed 0 files OK, 2 files bad, elapsed "), std::string::npos) << Log();

    Svc.IsFuseDirectory = [](int) { return true; };
    fs::remove_all(Dir / "dest/central");
    RunRefusing(__NR_fdatasync, EIO, [&] { Svc.ProcessChains(); });
    EXPECT_TRUE(NamesIn(Dir / "dest/central/caisse").empty());
    EXPECT_NE(Log().find("Failed to copy c1.txt to central/caisse : System Error.  Code: 5."), std::string::npos);
    RunRefusing(__NR_fsync, EIO, [&] { Svc.ProcessChains(); });
    EXPECT_FALSE(recorded("c1.txt") || recorded("c2.txt")) << ReadTextFile(status);
    EXPECT_EQ(CountOf(LogMessages(), flushFailed), 2u);

    RunRefusing(__NR_syncfs, EIO, [&] { Svc.ProcessChains(); });
    EXPECT_TRUE(recorded("c1.txt") && recorded("c2.txt")) << ReadTextFile(status);
    EXPECT_NE(Log().find("processed 2 files OK, 0 files bad, elapsed "), std::string::npos) << Log();
}

TEST_F(TransportService, FtpDestinationMakesEachRemoteDirectoryOncePerDestination)
{
    FtpServer server;
    const std::string shop = Dir / "Shop12";
    fs::create_directories(shop + "/caisse");
    for (const char* name : {"c1.txt", "c2.txt"})
        WriteTextFile(shop + "/caisse/" + name, name);
    Config().Transport = TRANSPORT_FTP;
    UseFtpServer(Config(), server);

    bool more = true;
    for (int destination = 0; destination < 2; ++destination) {
        Svc.BeforeDestination();
        EXPECT_TRUE(Svc.TransferFile(shop + "/caisse/c2.txt", "", more));
        EXPECT_TRUE(Svc.TransferFile(shop + "/caisse/c1.txt", "", more));
        Svc.AfterDestination();
        EXPECT_FALSE(Svc.IdFTP.Connected());
    }
    std::vector<std::string> walk;
    for (const std::string& command : server.Commands())
        if (command.rfind("CWD ", 0) == 0 || command.rfind("MKD ", 0) == 0 || command.rfind("STOR ", 0) == 0 ||
            command == "QUIT")
            walk.push_back(command);
    EXPECT_EQ(walk, (std::vector<std::string>{
                        // first destination: the directory is made and entered, then each file is stored
                        "CWD /central/caisse", "CWD /central", "MKD /central", "CWD /central",
                        "MKD /central/caisse", "CWD /central/caisse", "STOR c2.txt", "STOR c1.txt", "QUIT",
                        // next destination: made sure of again, found at once
                        "CWD /central/caisse", "STOR c2.txt", "STOR c1.txt", "QUIT"}));
    EXPECT_EQ(ReadTextFile(server.LocalPath("/central/caisse/c1.txt")), "c1.txt");
}

// The working directory is changed once per directory and connection: files of one directory
// follow without a CWD, a change of directory costs one, and a new connection enters it again.
TEST_F(TransportService, FtpChangesTheWorkingDirectoryOncePerDirectoryAndConnection)
{
    FtpServer server;
    const std::string shop = Dir / "Shop12";
    fs::create_directories(shop + "/caisse");
    fs::create_directories(shop + "/filters");
    for (const char* name : {"caisse/c1.txt", "caisse/c2.txt", "caisse/c3.txt", "filters/f1.fif"})
        WriteTextFile(shop + "/" + name, name);
    fs::create_directories(server.LocalPath("/central/caisse"));
    fs::create_directories(server.LocalPath("/central/filters"));
    Config().Transport = TRANSPORT_FTP;
    UseFtpServer(Config(), server);

    bool more = true;
    Svc.BeforeDestination();
    EXPECT_TRUE(Svc.TransferFile(shop + "/caisse/c3.txt", "", more));
    EXPECT_TRUE(Svc.TransferFile(shop + "/caisse/c2.txt", "", more));
    EXPECT_TRUE(Svc.TransferFile(shop + "/filters/f1.fif", "", more));
    // The server goes away and comes back: the next file connects and enters its directory again.
    server.Stop();
    EXPECT_THROW(Svc.TransferFile(shop + "/caisse/c1.txt", "", more), Exception);
    server.Restart();
    EXPECT_TRUE(Svc.TransferFile(shop + "/caisse/c1.txt", "", more));
    EXPECT_TRUE(Svc.TransferFile(shop + "/caisse/c2.txt", "", more));
    Svc.AfterDestination();

    std::vector<std::string> walk;
    for (const std::string& command : server.Commands())
        if (command.rfind("CWD ", 0) == 0 || command.rfind("STOR ", 0) == 0 || command.rfind("USER ", 0) == 0)
            walk.push_back(command);
    EXPECT_EQ(walk, (std::vector<std::string>{"USER ferrix", "CWD /central/caisse", "STOR c3.txt", "STOR c2.txt",
                                              "CWD /central/filters", "STOR f1.fif", "USER ferrix",
                                              "CWD /central/caisse", "STOR c1.txt", "STOR c2.txt"}));
    EXPECT_EQ(ReadTextFile(server.LocalPath("/central/caisse/c1.txt")), "caisse/c1.txt");
}

TEST_F(TransportService, FtpFailuresAreLoggedAndTheNextFileConnectsAgain)
{
    FtpServer server;
    const std::string shop = Dir / "Shop12";
    fs::create_directories(shop + "/caisse");
    WriteTextFile(shop + "/caisse/c1.txt", "c1");
    Config().Transport = TRANSPORT_FTP;
    Config().SetDestination(0, server.Host());
    Config().Port = server.Port();
    Config().PassiveMode = true;
    Config().Username = server.User();
    Config().Password = "wrong";
    Config().DestinationDirectory = "central";

    bool more = true;
    Svc.BeforeDestination();
    EXPECT_THROW(Svc.TransferFile(shop + "/caisse/c1.txt", "", more), Exception);
    const std::vector<std::string> messages = LogMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("Failed to copy c1.txt to central/caisse : ", 0), 0u) << messages[0];
    EXPECT_GT(messages[0].size(), std::string("Failed to copy c1.txt to central/caisse : ").size());

    Config().Password = server.Password();
    Svc.BeforeDestination();
    EXPECT_TRUE(Svc.TransferFile(shop + "/caisse/c1.txt", "", more));
    EXPECT_EQ(server.Arguments("STOR"), std::vector<std::string>{"c1.txt"});
    Svc.AfterDestination();
}

// A remote directory the server refuses to make is logged with the server's refusal as the
// reason, never with an error code some earlier system call left behind.
TEST_F(TransportService, FtpDirectoryRefusalIsLoggedWithTheServersReply)
{
    FtpServer server({{"reader", "pw", "elrw"}});
    const std::string shop = Dir / "Shop12";
    fs::create_directories(shop + "/caisse");
    WriteTextFile(shop + "/caisse/c1.txt", "c1");
    Config().Transport = TRANSPORT_FTP;
    UseFtpServer(Config(), server);

    bool more = true;
    Svc.BeforeDestination();
    errno = EINPROGRESS;
    EXPECT_THROW(Svc.TransferFile(shop + "/caisse/c1.txt", "", more), Exception);
    Svc.AfterDestination();
    EXPECT_EQ(LogMessages(), std::vector<std::string>{"Failed to copy c1.txt to central/caisse : Can't create "
                                                      "directory: /central/caisse : 550 Not enough privileges."});
    EXPECT_NE(server.Log().find("550 Not enough privileges."), std::string::npos);
}

TEST_F(TransportService, DisconnectAbortsATransferUnderWayBeforeQuitting)
{
    FtpServer server;
    Config().Transport = TRANSPORT_FTP;
    Config().SetDestination(0, server.Host());
    Config().Port = server.Port();
    Config().Username = server.User();
    Config().Password = server.Password();

    Svc.BeforeDestination();
    EXPECT_NO_THROW(Svc.Disconnect());  // not connected: nothing to do
    Svc.EnsureConnected();
    ASSERT_TRUE(Svc.IdFTP.Connected());
    server.ClearCommands();
    Svc.TransferActive = true;
    Svc.Disconnect();
    EXPECT_FALSE(Svc.IdFTP.Connected());
    EXPECT_EQ(server.Commands(), (std::vector<std::string>{"ABOR", "QUIT"}));

    // COPY mode never connects.
    Config().Transport = TRANSPORT_COPY;
    Svc.EnsureConnected();
    EXPECT_FALSE(Svc.IdFTP.Connected());
}

// Each odd file of a data directory fails alone, as a bad file, while the others go: a file
// swapped for a link or a fifo after the scan (never followed, never waited on), a time stamp no
// date holds, and, by FTP only, a name with "\" or a control character.
TEST_F(TransportService, OddFilesFailAloneWhileTheOthersAreSent)
{
    FtpServer server;
    UseFtpServer(Config(), server);
    Config().Transport = TRANSPORT_FTP;
    SmallFileSystem disk(1024 * 1024);  // tmpfs keeps a time stamp of the year 10000
    const std::string caisse = disk / "Shop12/caisse";
    fs::create_directories(caisse);
    for (const char* name : {"c1.txt", "link.txt", "fifo.txt", "late\x1B.txt", "far.txt", "a\\b.txt", "esc\x1B.txt"})
        WriteTextFile(caisse + "/" + name, name);
    SetFileTime(caisse + "/late\x1B.txt", 253402300800LL + 86400);  // 10000-01-02
    SetFileTime(caisse + "/far.txt", int64_t{1} << 62);
    WriteTextFile(Dir / "secret", "root only");
    Svc.BeforeTransfer = [&](const std::string& path) {
        if (ExtractFileName(path) == "link.txt") {
            ASSERT_TRUE(fs::remove(path) && symlink((Dir / "secret").c_str(), path.c_str()) == 0);
        } else if (ExtractFileName(path) == "fifo.txt") {
            ASSERT_TRUE(fs::remove(path) && mkfifo(path.c_str(), 0644) == 0);
        }
    };
    Config().SetTrackDirectory(0, disk / "Shop12");
    Svc.StatusFiles = {"tr2list0.dst"};

    Svc.ProcessChains();
    EXPECT_EQ(server.Arguments("STOR"), std::vector<std::string>{"c1.txt"});
    const std::vector<std::string> log = LogMessages();
    ASSERT_FALSE(log.empty());
    const auto logged = [&log](const std::string& line) { return std::find(log.begin(), log.end(), line) != log.end(); };
    EXPECT_TRUE(logged("File not sent, its time stamp is out of range: " + caisse + "/late\\x1B.txt"));
    EXPECT_TRUE(logged("File not sent, its time stamp is out of range: " + caisse + "/far.txt"));
    EXPECT_TRUE(logged("Failed to copy link.txt to central/caisse : Can't open " + caisse +
                       "/link.txt: Too many levels of symbolic links"));
    EXPECT_TRUE(logged("Failed to copy fifo.txt to central/caisse : Can't open " + caisse + "/fifo.txt: Invalid argument"));
    EXPECT_TRUE(logged("Failed to copy esc\\x1B.txt to central/caisse : not sent by FTP: the name holds \"\\\" or a "
                       "control character"));
    EXPECT_NE(log.back().find("processed 1 files OK, 6 files bad, elapsed "), std::string::npos) << log.back();

    // COPY sends those names as before; the link and the fifo are no data files now, the late files
    // stay bad.
    Config().Transport = TRANSPORT_COPY;
    Config().SetDestination(0, Dir / "dest");
    fs::create_directories(Dir / "dest");
    Svc.ProcessChains();
    EXPECT_EQ(FilesUnder(Dir / "dest"), (std::vector<std::string>{"central/caisse/a\\b.txt", "central/caisse/esc\x1B.txt"}));
    EXPECT_NE(Log().rfind("processed 2 files OK, 2 files bad, elapsed "), std::string::npos) << Log();
}
