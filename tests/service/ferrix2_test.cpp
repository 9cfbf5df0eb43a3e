// The main road end to end: the built ferrix2 program, run from a directory of its own, sends a shop
// directory to one or two destinations by file copy and by FTP (passive and active) to real
// FTP servers on loopback, and a later pass sends only what changed.
#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "ferrixrun.h"
#include "ftpserver.h"

namespace fs = std::filesystem;

namespace {

// The lines that name a file handed over, in the order of the log.
std::vector<std::string> TransmittedFiles(const Ferrix2Run& run, const std::string& shop)
{
    // Each matching log line loses a leading stretch as long as "transmitting file "; a path under
    // the shop then loses the shop prefix as well, so "<shop>/caisse/c1208.txt" becomes
    // "caisse/c1208.txt" and compares with FirstPassOrder. A path outside the shop stays whole, so
    // a mismatch shows where it came from.
    std::vector<std::string> files;
    for (const std::string& line : run.LogLines("transmitting file ")) {
        std::string path = line.substr(std::string("transmitting file ").size());
        // rfind(prefix, 0) == 0 is a starts-with test; the extra "/" keeps a sibling such as
        // "<shop>2/x" from being cut.
        files.push_back(path.rfind(shop + "/", 0) == 0 ? path.substr(shop.size() + 1) : path);
    }
    return files;
}

// The vector is taken by value, so the caller's list stays as it was; it is used only where the
// test does not fix the order of lines in a status file.
std::vector<std::string> Sorted(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    return names;
}

// The demo shop in the order of one pass: its own "arg" files, then each data sub-directory in
// turn, each directory's files last name first.
const std::vector<std::string> FirstPassOrder = {
    "t1208.arg",      "shopinfo.arg",   "comptage/r1208.scb", "comptage/r1207.scb",
    "caisse/c1208.txt", "filters/f1.fif", "messages/m1.msg",   "footfall/ff1208.txt",
};

// Every landed file is a whole copy of its shop file.
void ExpectLandedCopies(const std::string& shop, const std::string& destination)
{
    EXPECT_EQ(FilesUnder(destination), DemoShopLanded()) << destination;
    // Landed and source lists are paired by index, so this check holds only while both lists have
    // the same length and the same order.
    const std::vector<std::string> landed = DemoShopLanded();
    const std::vector<std::string> sources = DemoShopSources();
    for (size_t i = 0; i < landed.size(); ++i)
        EXPECT_EQ(ReadTextFile(destination + "/" + landed[i]), ReadTextFile(shop + "/" + sources[i])) << landed[i];
}

// Every processed directory of the demo shop lists its sent files in the status file.
void ExpectStatusFiles(const std::string& shop, const std::string& statusFile)
{
    // The shop's top directory and comptage hold two names each and are compared sorted. The other
    // directories hold one name, so no sort is needed there.
    EXPECT_EQ(Sorted(StatusFileNames(shop + "/" + statusFile)), (std::vector<std::string>{"shopinfo.arg", "t1208.arg"}));
    EXPECT_EQ(Sorted(StatusFileNames(shop + "/comptage/" + statusFile)),
              (std::vector<std::string>{"r1207.scb", "r1208.scb"}));
    EXPECT_EQ(StatusFileNames(shop + "/caisse/" + statusFile), std::vector<std::string>{"c1208.txt"});
    EXPECT_EQ(StatusFileNames(shop + "/filters/" + statusFile), std::vector<std::string>{"f1.fif"});
    EXPECT_EQ(StatusFileNames(shop + "/messages/" + statusFile), std::vector<std::string>{"m1.msg"});
    EXPECT_EQ(StatusFileNames(shop + "/footfall/" + statusFile), std::vector<std::string>{"ff1208.txt"});
    // The "other" directory is not one the pass processes, so it must get no status file at all.
    EXPECT_FALSE(fs::exists(shop + "/other/" + statusFile));
}

// Changes for the second pass: a file grows, a new message arrives and a new counting file.
void ChangeDemoShop(const std::string& shop)
{
    // The new text changes the file's size, which is what makes the second pass send it again.
    WriteTextFile(shop + "/comptage/r1207.scb", "content of comptage/r1207.scb, grown\r\n");
    WriteTextFile(shop + "/messages/m2.msg", "second message\r\n");
    // ExpectSecondPassLanded expects this file to land as central/comptage/r1209.scb and to be
    // listed as r1209.scb in the status file.
    WriteTextFile(shop + "/comptage/R1209.COR", "counting 1209\r\n");
}

// Within comptage the pass goes last name first, so r1209 comes before r1207. Three files here
// match "processed 3 files OK".
const std::vector<std::string> SecondPassOrder = {"comptage/r1209.scb", "comptage/r1207.scb", "messages/m2.msg"};

void ExpectSecondPassLanded(const std::string& shop, const std::string& destination)
{
    EXPECT_EQ(ReadTextFile(destination + "/central/comptage/r1207.scb"), ReadTextFile(shop + "/comptage/r1207.scb"));
    EXPECT_EQ(ReadTextFile(destination + "/central/comptage/r1209.scb"), "counting 1209\r\n");
    EXPECT_EQ(ReadTextFile(destination + "/central/messages/m2.msg"), "second message\r\n");
    // Only r1209.scb and m2.msg are new; r1207.scb replaces its older copy, so the count grows by
    // exactly two.
    EXPECT_EQ(FilesUnder(destination).size(), DemoShopLanded().size() + 2);
}

// A command counts when it equals a verb or starts with the verb and a space. "PASV" and "EPSV 2"
// count for {"PASV", "EPSV"}, but "PASVX" would not.
int CountCommands(const FtpServer& server, std::initializer_list<std::string> verbs)
{
    int count = 0;
    for (const std::string& command : server.Commands())
        for (const std::string& verb : verbs)
            if (command == verb || command.rfind(verb + " ", 0) == 0)
                ++count;
    return count;
}

// STOR is expected with bare file names, so the client must be in the remote directory before it
// stores.
std::vector<std::string> FileNames(const std::vector<std::string>& paths)
{
    std::vector<std::string> names;
    for (const std::string& path : paths)
        names.push_back(fs::path(path).filename().string());
    return names;
}

}  // namespace

TEST(Ferrix2Copy, OneDestinationGetsEachFileInItsPlaceAndLaterOnlyWhatChanged)
{
    Ferrix2Run run(FERRIX2_PROGRAM);
    const std::string shop = run.Path("data/Shop12");
    MakeDemoShop(shop);
    const std::string destination = run.Path("dest0");
    fs::create_directories(destination);
    run.WriteIni(Ferrix2Ini({.TrackDirectory = shop, .Destination0 = destination}));
    run.Start();

    ASSERT_TRUE(run.WaitForLog("processed 8 files OK, 0 files bad, elapsed ")) << run.Log();
    EXPECT_EQ(run.LogLines("Copy changed files from the data directory to "),
              std::vector<std::string>{"Copy changed files from the data directory to " + destination + "/central"});
    EXPECT_EQ(TransmittedFiles(run, shop), FirstPassOrder);
    ExpectLandedCopies(shop, destination);
    ExpectStatusFiles(shop, "tr2list0.dst");
    // After the pass the counting file is no longer expected under its COR name in the shop.
    EXPECT_FALSE(fs::exists(shop + "/comptage/R1208.COR"));
    // With one destination only the first status file may exist.
    EXPECT_FALSE(fs::exists(shop + "/tr2list1.dst"));

    ChangeDemoShop(shop);
    ASSERT_TRUE(run.WaitForLog("processed 3 files OK, 0 files bad, elapsed ")) << run.Log();
    std::vector<std::string> transmitted = TransmittedFiles(run, shop);
    // TransmittedFiles returns every such line since the start, so the first pass's eight are
    // dropped to leave the second pass's. The cast to long is for iterator arithmetic.
    transmitted.erase(transmitted.begin(), transmitted.begin() + static_cast<long>(FirstPassOrder.size()));
    EXPECT_EQ(transmitted, SecondPassOrder);
    ExpectSecondPassLanded(shop, destination);
    // The status file keeps the first pass's names and adds the new one.
    EXPECT_EQ(Sorted(StatusFileNames(shop + "/comptage/tr2list0.dst")),
              (std::vector<std::string>{"r1207.scb", "r1208.scb", "r1209.scb"}));

    EXPECT_EQ(run.Stop(), 0);
    // One start line and one stop line show that the service ran once across both passes.
    EXPECT_EQ(run.CountLog("TransportSvc2 service started"), 1);
    EXPECT_EQ(run.CountLog("TransportSvc2 service stopped"), 1);
    EXPECT_EQ(run.CountLog("Failed to copy"), 0) << run.Log();
}

TEST(Ferrix2Copy, TwoDestinationsEachGetEveryFileAndTheirOwnStatusFile)
{
    Ferrix2Run run(FERRIX2_PROGRAM);
    const std::string shop = run.Path("data/Shop12");
    MakeDemoShop(shop);
    Ferrix2Settings settings;
    settings.TrackDirectory = shop;
    settings.Destination0 = run.Path("dest0");
    settings.Destination1 = run.Path("dest1");
    fs::create_directories(settings.Destination0);
    fs::create_directories(settings.Destination1);
    run.WriteIni(Ferrix2Ini(settings));
    run.Start();

    // There are eight demo files for each of two destinations, so 16.
    ASSERT_TRUE(run.WaitForLog("processed 16 files OK, 0 files bad, elapsed ")) << run.Log();
    EXPECT_EQ(run.LogLines("Copy changed files from the data directory to "),
              std::vector<std::string>{"Copy changed files from the data directory to " + settings.Destination0 +
                                       "/central, also to " + settings.Destination1 + "/central"});
    ExpectLandedCopies(shop, settings.Destination0);
    ExpectLandedCopies(shop, settings.Destination1);
    ExpectStatusFiles(shop, "tr2list0.dst");
    ExpectStatusFiles(shop, "tr2list1.dst");

    EXPECT_EQ(run.Stop(), 0);
}

// The parameter is true for passive mode and false for active mode.
class Ferrix2Ftp : public ::testing::TestWithParam<bool> {};

TEST_P(Ferrix2Ftp, OneDestinationGetsEachFileInItsPlaceAndLaterOnlyWhatChanged)
{
    const bool passive = GetParam();
    FtpServer server;
    Ferrix2Run run(FERRIX2_PROGRAM);
    const std::string shop = run.Path("data/Shop12");
    MakeDemoShop(shop);
    const Ferrix2Settings settings = Ferrix2FtpSettings(shop, server, passive);
    run.WriteIni(Ferrix2Ini(settings));
    run.Start();

    ASSERT_TRUE(run.WaitForLog("processed 8 files OK, 0 files bad, elapsed ")) << run.Log() << server.Log();
    EXPECT_EQ(run.LogLines("Copy changed files from the data directory to "),
              std::vector<std::string>{"Copy changed files from the data directory to 127.0.0.1/central"});
    EXPECT_EQ(TransmittedFiles(run, shop), FirstPassOrder);
    ExpectLandedCopies(shop, server.Home());
    ExpectStatusFiles(shop, "tr2list0.dst");
    // Each remote directory is made once, level by level, and each file stored once.
    EXPECT_EQ(server.Arguments("MKD"), (std::vector<std::string>{"/central", "/central/Shop12", "/central/comptage",
                                                      "/central/caisse", "/central/filters", "/central/messages",
                                                      "/central/footfall"}));
    EXPECT_EQ(server.Arguments("STOR"), FileNames(FirstPassOrder));
    // Every data connection in the mode asked for.
    EXPECT_EQ(CountCommands(server, {"PASV", "EPSV"}), passive ? 8 : 0);
    EXPECT_EQ(CountCommands(server, {"PORT", "EPRT"}), passive ? 0 : 8);

    // The connection line names the account but never its password.
    const std::string connecting =
        "Connecting to 127.0.0.1:" + std::to_string(server.Port()) + " as \"ferrix\" password \"****\"";
    EXPECT_GE(run.CountLog(connecting), 1) << run.Log();
    // The server's password must appear nowhere in the log, not only in the connecting line.
    EXPECT_EQ(run.Log().find(server.Password()), std::string::npos);

    // The first pass's commands are cleared, so the checks below see only the second pass.
    server.ClearCommands();
    ChangeDemoShop(shop);
    ASSERT_TRUE(run.WaitForLog("processed 3 files OK, 0 files bad, elapsed ")) << run.Log();
    EXPECT_EQ(server.Arguments("STOR"), FileNames(SecondPassOrder));
    // The remote directories already exist from the first pass, so no MKD is sent.
    EXPECT_TRUE(server.Arguments("MKD").empty());
    // One CWD per remote directory, none per file.
    EXPECT_EQ(server.Arguments("CWD"), (std::vector<std::string>{"/central/comptage", "/central/messages"}));
    ExpectSecondPassLanded(shop, server.Home());
    EXPECT_EQ(run.Stop(), 0);
    EXPECT_EQ(run.CountLog("Failed to copy"), 0) << run.Log();
}

// The generator gives the instances the names Passive and Active instead of 0 and 1.
INSTANTIATE_TEST_SUITE_P(Modes, Ferrix2Ftp, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Passive" : "Active"; });

TEST(Ferrix2FtpTwoDestinations, EachServerGetsEveryFile)
{
    // Each mode gets fresh servers and a fresh run inside the loop. SCOPED_TRACE tags any failure
    // with the mode.
    for (const bool passive : {false, true}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        FtpServer first;
        // The second server uses the same account and listens on the first's port at 127.0.0.2.
        // Only the host of Destination1 is changed, so both log lines below differ by host alone.
        FtpServer second({{"ferrix", "secret"}}, "127.0.0.2", first.Port());
        Ferrix2Run run(FERRIX2_PROGRAM);
        const std::string shop = run.Path("data/Shop12");
        MakeDemoShop(shop);
        Ferrix2Settings settings = Ferrix2FtpSettings(shop, first, passive);
        settings.Destination1 = second.Host();
        run.WriteIni(Ferrix2Ini(settings));
        run.Start();

        ASSERT_TRUE(run.WaitForLog("processed 16 files OK, 0 files bad, elapsed ")) << run.Log();
        EXPECT_EQ(run.LogLines("Copy changed files from the data directory to "),
                  std::vector<std::string>{
                      "Copy changed files from the data directory to 127.0.0.1/central, also to 127.0.0.2/central"});
        ExpectLandedCopies(shop, first.Home());
        ExpectLandedCopies(shop, second.Home());
        EXPECT_EQ(first.Arguments("STOR"), FileNames(FirstPassOrder));
        EXPECT_EQ(second.Arguments("STOR"), FileNames(FirstPassOrder));
        ExpectStatusFiles(shop, "tr2list0.dst");
        ExpectStatusFiles(shop, "tr2list1.dst");
        const std::string port = std::to_string(first.Port());
        EXPECT_GE(run.CountLog("Connecting to 127.0.0.1:" + port + " as \"ferrix\" password \"****\""), 1);
        EXPECT_GE(run.CountLog("Connecting to 127.0.0.2:" + port + " as \"ferrix\" password \"****\""), 1);
        EXPECT_EQ(run.Stop(), 0);
        // The second server's password is "secret", and it must never be written to the log.
        EXPECT_EQ(run.Log().find("secret"), std::string::npos);
    }
}
