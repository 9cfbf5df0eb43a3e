// Failures on the main road lose nothing: the built ferrix2 program logs each file that could not be
// sent, leaves it out of the status file, and sends it by a later pass once the fault is gone; a stop
// request during a pass sends no further file. A pipe directory that another user may change keeps
// the program from starting, with the directory named in the log.
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "ferrixrun.h"
#include "foundation/rasserv.h"
#include "ftpserver.h"
#include "scriptedras.h"

namespace fs = std::filesystem;

namespace {

// The names of the "Failed to copy NAME to DIR : REASON" lines; each must give a reason.
std::set<std::string> FailedNames(const Ferrix2Run& run, const std::string& remoteDir)
{
    std::set<std::string> names;
    for (const std::string& line : run.LogLines("Failed to copy ")) {
        const std::size_t to = line.find(" to " + remoteDir + " : ");
        EXPECT_NE(to, std::string::npos) << line;
        if (to == std::string::npos)
            continue;
        EXPECT_GT(line.size(), to + remoteDir.size() + 7) << "no reason in: " << line;
        names.insert(line.substr(std::string("Failed to copy ").size(), to - std::string("Failed to copy ").size()));
    }
    return names;
}

Ferrix2Settings FtpSettings(const std::string& shop, const FtpServer& server)
{
    Ferrix2Settings settings = Ferrix2FtpSettings(shop, server, true);
    settings.TimeBetweenActions = 1;
    return settings;
}

std::string Content(const std::string& name)
{
    std::string text;
    while (text.size() < 4096)
        text += name + " ";
    return text;
}

// caisse/cNNN.txt for NNN = 1..count, 4 KiB each.
std::vector<std::string> MakeCaisse(const std::string& shop, int count)
{
    fs::create_directories(shop + "/caisse");
    std::vector<std::string> names;
    for (int i = 1; i <= count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "c%03d.txt", i);
        WriteTextFile(shop + "/caisse/" + name, Content(name));
        names.push_back(name);
    }
    return names;
}

std::set<std::string> AsSet(const std::vector<std::string>& names)
{
    return std::set<std::string>(names.begin(), names.end());
}

}  // namespace

TEST(Ferrix2Failure, FtpServerStoppedDuringAPassLosesNothing)
{
    FtpServer server;
    Ferrix2Run run(FERRIX2_PROGRAM);
    const std::string shop = run.Path("data/Shop12");
    const std::vector<std::string> all = MakeCaisse(shop, 200);
    run.WriteIni(Ferrix2Ini(FtpSettings(shop, server)));
    run.Start();

    ASSERT_TRUE(WaitFor([&] { return server.Arguments("STOR").size() >= 5; }, std::chrono::seconds(60))) << run.Log();
    server.Stop();
    ASSERT_TRUE(run.WaitForLog(" files bad, elapsed ")) << run.Log();
    const std::set<std::string> failed = FailedNames(run, "central/caisse");
    const std::vector<std::string> listed = StatusFileNames(shop + "/caisse/tr2list0.dst");

    // Every file of the pass was either sent and listed, or logged as failed and left out.
    ASSERT_FALSE(failed.empty());
    ASSERT_FALSE(listed.empty());
    std::set<std::string> both;
    std::set_intersection(failed.begin(), failed.end(), listed.begin(), listed.end(),
                          std::inserter(both, both.begin()));
    EXPECT_TRUE(both.empty());
    EXPECT_EQ(failed.size() + listed.size(), all.size());
    for (const std::string& name : listed)
        EXPECT_EQ(ReadTextFile(server.LocalPath("/central/caisse/" + name)), Content(name)) << name;
    EXPECT_EQ(run.CountLog("processed " + std::to_string(listed.size()) + " files OK, " +
                           std::to_string(failed.size()) + " files bad, elapsed "),
              1);

    // Once the server is back, later passes send exactly the files that failed. A pass may begin
    // while the server is still starting and fail some of them again, and a pass that leaves the log
    // over 128 KiB deletes it: the wait is for the status file to list every file, not for a line.
    server.ClearCommands();
    server.Restart();
    ASSERT_TRUE(WaitFor([&] { return AsSet(StatusFileNames(shop + "/caisse/tr2list0.dst")) == AsSet(all); },
                        std::chrono::seconds(60)))
        << run.Log();
    EXPECT_EQ(AsSet(server.Arguments("STOR")), failed);
    EXPECT_EQ(server.Arguments("STOR").size(), failed.size());
    for (const std::string& name : all)
        EXPECT_EQ(ReadTextFile(server.LocalPath("/central/caisse/" + name)), Content(name)) << name;
    EXPECT_EQ(run.Stop(), 0);
}

class Ferrix2Blocked : public ::testing::TestWithParam<const char*> {};

// A regular file stands where the destination's data directory should be: the files of that
// directory fail with the reason, the others go, and the failed ones follow once it is gone.
TEST_P(Ferrix2Blocked, DestinationDirectoryThatCannotBeMadeLosesNothing)
{
    const bool ftp = std::string(GetParam()) == "FTP";
    FtpServer server;
    Ferrix2Run run(FERRIX2_PROGRAM);
    const std::string shop = run.Path("data/Shop12");
    MakeDemoShop(shop);
    Ferrix2Settings settings = FtpSettings(shop, server);
    std::string destination = server.Home();
    if (!ftp) {
        destination = run.Path("dest0");
        settings = Ferrix2Settings();
        settings.TrackDirectory = shop;
        settings.Destination0 = destination;
        settings.TimeBetweenActions = 1;
    }
    const std::string blocker = destination + "/central/caisse";
    fs::create_directories(destination + "/central");
    WriteTextFile(blocker, "not a directory");
    run.WriteIni(Ferrix2Ini(settings));
    run.Start();

    ASSERT_TRUE(run.WaitForLog("processed 7 files OK, 1 files bad, elapsed ")) << run.Log();
    const std::vector<std::string> failures = run.LogLines("Failed to copy ");
    ASSERT_FALSE(failures.empty());
    const std::string path = ftp ? "/central/caisse" : blocker;
    const std::string expected = "Failed to copy c1208.txt to central/caisse : Can't create directory: " + path + " : ";
    EXPECT_EQ(failures[0].substr(0, expected.size()), expected);
    EXPECT_GT(failures[0].size(), expected.size());
    if (!ftp) {
        EXPECT_EQ(failures[0], expected + "Not a directory");
    }
    EXPECT_TRUE(StatusFileNames(shop + "/caisse/tr2list0.dst").empty());
    EXPECT_EQ(StatusFileNames(shop + "/filters/tr2list0.dst"), std::vector<std::string>{"f1.fif"});

    fs::remove(blocker);
    ASSERT_TRUE(run.WaitForLog("processed 1 files OK, 0 files bad, elapsed ")) << run.Log();
    EXPECT_EQ(FilesUnder(destination), DemoShopLanded());
    EXPECT_EQ(ReadTextFile(destination + "/central/caisse/c1208.txt"), ReadTextFile(shop + "/caisse/c1208.txt"));
    EXPECT_EQ(StatusFileNames(shop + "/caisse/tr2list0.dst"), std::vector<std::string>{"c1208.txt"});
    EXPECT_EQ(run.Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Transports, Ferrix2Blocked, ::testing::Values("COPY", "FTP"));

TEST(Ferrix2Failure, FileVanishingBetweenScanAndSendIsSentOnceBack)
{
    FtpServer server;
    Ferrix2Run run(FERRIX2_PROGRAM);
    const std::string shop = run.Path("data/Shop12");
    MakeCaisse(shop, 3);
    run.WriteIni(Ferrix2Ini(FtpSettings(shop, server)));
    // The server answers nothing until the pass has listed the files and begun with the first.
    server.Pause();
    run.Start();
    ASSERT_TRUE(run.WaitForLog("transmitting file " + shop + "/caisse/c003.txt")) << run.Log();
    fs::remove(shop + "/caisse/c002.txt");
    server.Resume();

    ASSERT_TRUE(run.WaitForLog("processed 2 files OK, 1 files bad, elapsed ")) << run.Log();
    const std::vector<std::string> failures = run.LogLines("Failed to copy ");
    ASSERT_EQ(failures.size(), 1u) << run.Log();
    EXPECT_EQ(failures[0].rfind("Failed to copy c002.txt to central/caisse : Can't open " + shop + "/caisse/c002.txt", 0),
              0u)
        << failures[0];
    EXPECT_EQ(server.Arguments("STOR"), (std::vector<std::string>{"c003.txt", "c001.txt"}));
    EXPECT_EQ(AsSet(StatusFileNames(shop + "/caisse/tr2list0.dst")), (std::set<std::string>{"c001.txt", "c003.txt"}));

    WriteTextFile(shop + "/caisse/c002.txt", Content("c002.txt"));
    ASSERT_TRUE(run.WaitForLog("processed 1 files OK, 0 files bad, elapsed ")) << run.Log();
    EXPECT_EQ(server.Arguments("STOR"), (std::vector<std::string>{"c003.txt", "c001.txt", "c002.txt"}));
    EXPECT_EQ(ReadTextFile(server.LocalPath("/central/caisse/c002.txt")), Content("c002.txt"));
    EXPECT_EQ(AsSet(StatusFileNames(shop + "/caisse/tr2list0.dst")),
              (std::set<std::string>{"c001.txt", "c002.txt", "c003.txt"}));
    EXPECT_EQ(run.Stop(), 0);
}

// A stop request while the program waits on a frozen server ends it within 5 s, the hang-up and its
// pause included: a server silent after the connect, or one that stops reading in the middle of a
// store. The file under way counts as failed and stays out of the status file, no further file is
// handed over, and the line the program dialled is hung up.
class Ferrix2StopOnFrozenServer : public ::testing::TestWithParam<bool> {};  // true: frozen during the store

TEST_P(Ferrix2StopOnFrozenServer, EndsWithinFiveSecondsAndSendsNoFurtherFile)
{
    const bool duringStore = GetParam();
    FtpServer server;
    TScriptedRas ras;  // the program inherits its variables
    ras.AddEntry("isp");
    Ferrix2Run run(FERRIX2_PROGRAM);
    const std::string shop = run.Path("data/Shop12");
    MakeCaisse(shop, 5);
    fs::resize_file(shop + "/caisse/c005.txt", 256 << 20);  // sent first; outlasts the socket buffers
    run.WriteIni(Ferrix2Ini(FtpSettings(shop, server)) + "Connection=isp\n");
    if (!duringStore)
        server.Pause();
    run.Start();
    if (duringStore) {
        ASSERT_TRUE(WaitFor([&] { return fs::exists(server.LocalPath("/central/caisse/c005.txt")); },
                            std::chrono::seconds(30)))
            << run.Log();
        server.Pause();
    } else {
        ASSERT_TRUE(run.WaitForLog("transmitting file " + shop + "/caisse/c005.txt")) << run.Log();
    }
    ASSERT_TRUE(run.WaitForLog("Connection to \"isp\" established")) << run.Log();
    const pid_t link = ras.LinkPid("isp");
    run.Signal(SIGTERM);

    // The hang-up and its pause are part of the stop: both fit in the 5 s a stop may take.
    EXPECT_EQ(run.WaitForExit(std::chrono::seconds(5)), 0) << run.Log();
    EXPECT_EQ(run.CountLog("Connection to \"isp\" closed"), 1) << run.Log();
    EXPECT_FALSE(ProcessRunning(link));
    EXPECT_EQ(run.CountLog("TransportSvc2 service stopped"), 1) << run.Log();
    EXPECT_EQ(run.CountLog("transmitting file "), 1) << run.Log();
    EXPECT_EQ(FailedNames(run, "central/caisse"), std::set<std::string>{"c005.txt"});
    EXPECT_EQ(run.CountLog(": cancelled"), 1) << run.Log();
    EXPECT_TRUE(StatusFileNames(shop + "/caisse/tr2list0.dst").empty());
}

INSTANTIATE_TEST_SUITE_P(Servers, Ferrix2StopOnFrozenServer, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "FrozenDuringStore" : "SilentAfterConnect";
                         });

// A pipe directory that another user may change: the program serves no pipe from it and says why.
TEST(Ferrix2Failure, PipeDirectoryOfAnotherUserIsRefusedWithItsName)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a directory of another user needs root";
    Ferrix2Run run(FERRIX2_PROGRAM);
    const std::string pipes = run.Path("pipes");
    fs::create_directories(pipes);
    ASSERT_EQ(::chown(pipes.c_str(), 65534, 65534), 0);
    Ferrix2Settings settings;
    settings.TrackDirectory = run.Path("data/Shop12");
    settings.Destination0 = run.Path("dest0");
    fs::create_directories(settings.TrackDirectory);
    run.WriteIni(Ferrix2Ini(settings));
    run.Start();

    EXPECT_NE(run.WaitForExit(std::chrono::seconds(30)), 0) << run.Log();
    EXPECT_EQ(run.CountLog("Failed to create pipe instance: The pipe directory " + pipes + " is not safe"), 2)
        << run.Log();
    EXPECT_TRUE(fs::is_empty(pipes));
}
