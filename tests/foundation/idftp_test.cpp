/*
 * Tests the TIdFTP client against a real local FTP server, a scripted FTP proxy, an HTTP CONNECT
 * tunnel and a scripted hostile server. Each test builds its own server and client, points the
 * client at the server with PointAt or PointAtFake, and calls Connect. It then stores, deletes and
 * changes directories while reading back the server's command log and stored files. Failures are
 * caught through FtpErrorOf, which returns the raised EIdFTPError so its ReplyCode and message can
 * be compared. The tests cover both data-connection modes, refused commands, lost or frozen
 * servers and their time-outs, each proxy logon kind, tunnelled data connections, byte FF
 * escaping, and QUIT and ABOR after a cancel.
 */
#include "foundation/idftp.h"

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

#include "fakeftpserver.h"
#include "ftpproxy.h"
#include "ftpserver.h"
#include "httptunnel.h"
#include "testkit.h"

namespace {

// Returns an AssertionResult so a failing EXPECT_TRUE prints both strings instead of only a false
// value.
testing::AssertionResult Contains(const std::string& text, const std::string& part)
{
    if (text.find(part) != std::string::npos)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "\"" << text << "\" lacks \"" << part << "\"";
}

// Fills only kind, user and password; every other field keeps the value ScriptedFtpProxySettings
// gives it.
ScriptedFtpProxySettings ProxyOf(TIdFtpProxyType kind, const std::string& user, const std::string& password)
{
    ScriptedFtpProxySettings settings;
    settings.Kind = kind;
    settings.User = user;
    settings.Password = password;
    return settings;
}

// The FTP error the action raises; a test failure naming what succeeded when it raises none.
EIdFTPError FtpErrorOf(const std::function<void()>& action, const char* whatSucceeded)
{
    try {
        action();
    } catch (const EIdFTPError& e) {
        return e;
    }
    // Reached only when the action returned normally; the placeholder error with ReplyCode -1 lets
    // the caller go on reading fields, which then fail their own checks.
    ADD_FAILURE() << whatSucceeded;
    return EIdFTPError("no error was raised", -1);
}

// Copies the server's address and account into the client; the 10 s read time-out keeps a hung
// exchange from stalling the test for long.
void PointAt(TIdFTP& client, const FtpServer& server)
{
    client.Host = server.Host();
    client.Port = server.Port();
    client.Username = server.User();
    client.Password = server.Password();
    client.ReadTimeout = 10000;
}

// Every byte value, CR LF pairs and bare LFs included, so a text-mode transfer would show.
std::string BinaryContent(std::size_t size)
{
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 7 + i / 253) & 0xFF);
    return data;
}

std::size_t CountOf(const std::vector<std::string>& lines, const std::string& line)
{
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

bool HasPrefix(const std::vector<std::string>& lines, const std::string& prefix)
{
    // rfind with position 0 only tests whether l starts with prefix.
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    // Uses the steady clock so wall-clock changes do not disturb the time-out checks.
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// The parameter is the Passive flag; the instantiation below names the cases Passive and Active.
class IdFtpTransfer : public testing::TestWithParam<bool> {};

TEST_P(IdFtpTransfer, StoresReplacesAndDeletesOverOneConnection)
{
    FtpServer server;
    TempDir local;
    // The odd 17-byte tail makes the last block a partial one.
    const std::string big = BinaryContent(3 * 1024 * 1024 + 17);  // several copy blocks
    WriteTextFile(local / "big.bin", big);
    WriteTextFile(local / "small.txt", "line1\r\nline2\n");
    WriteTextFile(local / "empty", "");
    TIdFTP client;
    PointAt(client, server);
    client.Passive = GetParam();

    client.Connect();
    ASSERT_TRUE(client.Connected());
    // Connect logs on and switches to binary type, and nothing else is sent before the first
    // command.
    EXPECT_EQ(server.Commands(), (std::vector<std::string>{"USER ferrix", "PASS secret", "TYPE I"}));
    client.MakeDir("/d");
    client.ChangeDir("/d");
    client.Put(local / "big.bin", "f.bin");
    EXPECT_EQ(ReadTextFile(server.LocalPath("/d/f.bin")), big);
    // A shorter file stored under the same name must truncate the old content.
    client.Put(local / "small.txt", "f.bin");  // replaces, never appends
    EXPECT_EQ(ReadTextFile(server.LocalPath("/d/f.bin")), "line1\r\nline2\n");
    // A zero-length upload still has to create the remote file.
    client.Put(local / "empty", "empty");
    EXPECT_TRUE(std::filesystem::exists(server.LocalPath("/d/empty")));
    EXPECT_EQ(std::filesystem::file_size(server.LocalPath("/d/empty")), 0u);
    client.Delete("f.bin");
    EXPECT_FALSE(std::filesystem::exists(server.LocalPath("/d/f.bin")));
    client.Quit();
    EXPECT_FALSE(client.Connected());

    const std::vector<std::string> commands = server.Commands();
    // A single USER for the whole session shows that every transfer reused the one control
    // connection.
    EXPECT_EQ(CountOf(commands, "USER ferrix"), 1u);  // one control connection for every file
    EXPECT_EQ(CountOf(commands, "STOR f.bin"), 2u);
    EXPECT_EQ(CountOf(commands, "MKD /d"), 1u);
    EXPECT_EQ(CountOf(commands, "DELE f.bin"), 1u);
    EXPECT_EQ(commands.back(), "QUIT");
    // Exactly one family of data-connection commands may appear, and it must match the mode.
    const bool passiveSeen = HasPrefix(commands, "EPSV") || HasPrefix(commands, "PASV");
    const bool activeSeen = HasPrefix(commands, "EPRT") || HasPrefix(commands, "PORT");
    EXPECT_EQ(passiveSeen, GetParam());
    EXPECT_EQ(activeSeen, !GetParam());
}

INSTANTIATE_TEST_SUITE_P(Modes, IdFtpTransfer, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Passive" : "Active"; });

TEST(IdFtpFailures, RefusedCommandsRaiseWithTheServersReplyAndKeepTheConnection)
{
    FtpServer server;
    TempDir local;
    WriteTextFile(local / "a.txt", "a");
    TIdFTP client;
    PointAt(client, server);
    client.Connect();

    {
        // The message starts with the action and its path, then the server's reply code and text.
        const EIdFTPError e = FtpErrorOf([&] { client.ChangeDir("/missing"); },
                                              "CWD into a missing directory succeeded");
        EXPECT_EQ(e.ReplyCode, 550);
        EXPECT_TRUE(Contains(e.Message(), "Can't change directory to /missing: 550 "));
    }
    client.MakeDir("/d");
    {
        const EIdFTPError e = FtpErrorOf([&] { client.MakeDir("/d"); }, "MKD of an existing directory succeeded");
        EXPECT_EQ(e.ReplyCode, 550);
        EXPECT_TRUE(Contains(e.Message(), "Can't create directory /d: 550 "));
    }
    {
        const EIdFTPError e = FtpErrorOf([&] { client.Delete("/nothing.txt"); }, "DELE of a missing file succeeded");
        EXPECT_EQ(e.ReplyCode, 550);
        EXPECT_TRUE(Contains(e.Message(), "Can't delete /nothing.txt: 550 "));
    }
    // A local file that cannot be opened or read sends nothing.
    server.ClearCommands();
    // A missing local file raises EInOutError before any command is sent.
    EXPECT_THROW(client.Put(local / "gone.txt", "gone.txt"), EInOutError);
    try {
        // Opening a directory fails, and the message carries the system's error text after the
        // path.
        client.Put(local.Path(), "dir");
        FAIL() << "storing a directory succeeded";
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.Message(), "Can't open " + local.Path() + ": Is a directory");
    }
    // The command log was cleared above, so an empty log proves neither failed Put contacted the
    // server.
    EXPECT_TRUE(server.Commands().empty());

    // Neither the refused commands nor the local errors dropped the connection.
    ASSERT_TRUE(client.Connected());
    client.ChangeDir("/d");
    client.Put(local / "a.txt", "a.txt");
    EXPECT_EQ(ReadTextFile(server.LocalPath("/d/a.txt")), "a");
}

TEST(IdFtpFailures, StoreRefusedByTheServerLeavesNoFile)
{
    // A reader account without write permission, so STOR is refused with 550.
    FtpServer server({{"reader", "pw", "elr"}});
    TempDir local;
    WriteTextFile(local / "a.txt", "a");
    TIdFTP client;
    PointAt(client, server);
    client.Passive = true;
    client.Connect();
    {
        const EIdFTPError e = FtpErrorOf([&] { client.Put(local / "a.txt", "a.txt"); },
                                              "STOR without write permission succeeded");
        EXPECT_EQ(e.ReplyCode, 550);
        // The message names the local path and the remote name before the reply.
        EXPECT_TRUE(Contains(e.Message(), "Can't store " + (local / "a.txt") + " as a.txt: "));
        EXPECT_TRUE(Contains(e.Message(), "550"));
    }
    // The refused STOR must leave no empty or partial file behind.
    EXPECT_FALSE(std::filesystem::exists(server.LocalPath("/a.txt")));
    EXPECT_TRUE(client.Connected());
    // The connection still answers commands after the refusal.
    client.ChangeDir("/");
}

TEST(IdFtpConnect, WrongPasswordFailsAndLeavesTheClientDisconnected)
{
    FtpServer server;
    TIdFTP client;
    PointAt(client, server);
    client.Password = "wrong";
    {
        const EIdFTPError e = FtpErrorOf([&] { client.Connect(); }, "logon with a wrong password succeeded");
        EXPECT_EQ(e.ReplyCode, 530);
        // The message names the address and the user but must never contain the password.
        EXPECT_TRUE(Contains(e.Message(), "Can't connect to 127.0.0.1:" + std::to_string(server.Port())));
        EXPECT_TRUE(Contains(e.Message(), "logon as ferrix refused: 530"));
        EXPECT_FALSE(Contains(e.Message(), "wrong"));
    }
    EXPECT_FALSE(client.Connected());
    // After a failed logon the same client object can connect again.
    client.Password = server.Password();
    client.Connect();
    EXPECT_TRUE(client.Connected());
}

TEST(IdFtpConnect, ClosedPortNotConnectedAndAlreadyConnected)
{
    FtpServer server;
    TIdFTP client;
    PointAt(client, server);
    // Operations before Connect raise, while Quit without a connection does nothing and raises
    // nothing.
    EXPECT_THROW(client.ChangeDir("/"), EIdFTPError);  // not connected yet
    client.Quit();                                      // nothing to quit
    client.Connect();
    {
        // A second Connect fails with this exact message and leaves the first connection
        // untouched.
        const EIdFTPError e = FtpErrorOf([&] { client.Connect(); }, "a second Connect succeeded");
        EXPECT_EQ(e.Message(), "Already connected.");
    }
    client.ChangeDir("/");  // the first connection still serves
    client.Quit();

    // After Stop nothing listens, so Connect fails with the host:port prefix and a system error.
    server.Stop();
    {
        const EIdFTPError e = FtpErrorOf([&] { client.Connect(); }, "Connect to a closed port succeeded");
        EXPECT_TRUE(Contains(e.Message(), "Can't connect to 127.0.0.1:" + std::to_string(server.Port()) + ": "));
    }
    EXPECT_FALSE(client.Connected());
    {
        const EIdFTPError e = FtpErrorOf([&] { client.MakeDir("/x"); }, "MKD without a connection succeeded");
        // Without a connection, the message gives "Not connected." as the reason.
        EXPECT_EQ(e.Message(), "Can't create directory /x: Not connected.");
    }
}

TEST(IdFtpConnect, UnknownProxyTypeConnectsDirectlyAndAbortWithoutTransferIsAccepted)
{
    FtpServer server;
    TIdFTP client;
    PointAt(client, server);
    // Kind 9 is not among the known kinds, so the proxy address (no proxy listens there) is never
    // used and the server sees a direct logon.
    client.ProxySettings.ProxyType = static_cast<TIdFtpProxyType>(9);
    client.ProxySettings.Host = "127.0.0.1";
    client.ProxySettings.Port = 1;
    client.Connect();
    // Abort with no transfer running still sends ABOR and keeps the connection.
    client.Abort();
    EXPECT_TRUE(client.Connected());
    EXPECT_EQ(server.Commands(), (std::vector<std::string>{"USER ferrix", "PASS secret", "TYPE I", "ABOR"}));
}

TEST(IdFtpLostServer, StoppedServerFailsTheNextOperationAtOnceAndReconnectWorks)
{
    FtpServer server;
    TempDir local;
    WriteTextFile(local / "a.txt", "a");
    TIdFTP client;
    PointAt(client, server);
    // A long read time-out, so a failure within 5 s shows the closed socket was noticed directly,
    // not timed out.
    client.ReadTimeout = 60000;
    client.Connect();
    server.Stop();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(client.ChangeDir("/"), EIdFTPError);
    EXPECT_LT(SecondsSince(start), 5.0);  // no wait for the read time-out
    EXPECT_FALSE(client.Connected());

    // The same client reconnects to the restarted server and stores normally.
    server.Restart();
    client.Connect();
    client.Put(local / "a.txt", "a.txt");
    EXPECT_EQ(ReadTextFile(server.LocalPath("/a.txt")), "a");

    server.Stop();
    EXPECT_TRUE(WaitFor([&] { return !client.Connected(); }));  // seen without an operation
    // Once the loss is noticed, the next Put raises instead of hanging.
    EXPECT_THROW(client.Put(local / "a.txt", "b.txt"), EIdFTPError);
}

TEST(IdFtpLostServer, FrozenServerRunsIntoTheReadTimeout)
{
    FtpServer server;
    TempDir local;
    WriteTextFile(local / "a.txt", "a");
    TIdFTP client;
    PointAt(client, server);
    client.Passive = true;
    client.Connect();
    client.ReadTimeout = 300;  // applies to the live connection
    // Pause leaves the sockets open but stops all replies, so only the time-out can end the wait.
    server.Pause();
    auto start = std::chrono::steady_clock::now();
    {
        const EIdFTPError e = FtpErrorOf([&] { client.ChangeDir("/"); }, "CWD on a frozen server succeeded");
        // No reply arrived, so the time-out error carries ReplyCode 0.
        EXPECT_EQ(e.ReplyCode, 0);
        EXPECT_TRUE(Contains(e.Message(), "Can't change directory to /: Timeout"));
    }
    // The wait lasts at least about the 300 ms time-out, with a 50 ms margin, and far less than 5
    // s.
    EXPECT_GE(SecondsSince(start), 0.25);
    EXPECT_LT(SecondsSince(start), 5.0);
    EXPECT_FALSE(client.Connected());

    // Connecting to the frozen server times out too (the kernel accepts, nobody welcomes).
    start = std::chrono::steady_clock::now();
    EXPECT_THROW(client.Connect(), EIdFTPError);
    EXPECT_LT(SecondsSince(start), 5.0);
    EXPECT_FALSE(client.Connected());

    server.Resume();
    // The long time-out is set back before reconnecting to the resumed server.
    client.ReadTimeout = 10000;
    client.Connect();
    client.Put(local / "a.txt", "a.txt");
    EXPECT_EQ(ReadTextFile(server.LocalPath("/a.txt")), "a");
}

// An endless upload (/dev/zero) that the server leaves in the middle: frozen, the send runs into
// the time-out; killed, the send fails at once. Either way Put raises and the client disconnects.
TEST(IdFtpLostServer, ServerGoneDuringTheDataTransfer)
{
    FtpServer server;
    TIdFTP client;
    PointAt(client, server);
    client.Passive = true;
    // The first round freezes the server mid-upload and the second kills it.
    for (const bool freeze : {true, false}) {
        client.ReadTimeout = 500;
        client.Connect();
        // Waits until the server has created /zero, meaning the upload is under way, before
        // freezing or stopping it.
        std::thread stopper([&] {
            WaitFor([&] { return std::filesystem::exists(server.LocalPath("/zero")); });
            if (freeze)
                server.Pause();
            else
                server.Stop();
        });
        const auto start = std::chrono::steady_clock::now();
        try {
            // /dev/zero never reaches end of file, so Put can only end by an error.
            const ferrix::TFileDescriptor zero(::open("/dev/zero", O_RDONLY | O_CLOEXEC));
            client.Put(zero, "/dev/zero", "zero");
            ADD_FAILURE() << "an endless upload ended";
        } catch (const EIdFTPError& e) {
            // Only the frozen case is sure to end in a time-out; the killed case reports whatever
            // send error occurs.
            EXPECT_EQ(e.ReplyCode, 0);
            EXPECT_TRUE(Contains(e.Message(), "Can't store /dev/zero as zero: "));
            if (freeze) {
                EXPECT_TRUE(Contains(e.Message(), ": Timeout"));
            }
        }
        stopper.join();
        EXPECT_LT(SecondsSince(start), 10.0);
        EXPECT_FALSE(client.Connected());
        // Resume and Restart leave a running server for the next round, and removing /zero makes
        // the stopper's wait start fresh.
        server.Resume();
        server.Restart();
        std::filesystem::remove(server.LocalPath("/zero"));
    }
}

// Proxy logon kinds 1 to 5 against the scripted proxy, which relays to the real server after the
// logon: the exact commands the proxy receives, and a file stored through it.
struct ProxyCase {
    TIdFtpProxyType Kind;
    bool WithProxyUser;
    std::vector<std::string> Expected;  // "%site" stands for 127.0.0.1:<server port>
};

// Lets the test output show the kind and the proxy-user flag instead of the struct's raw bytes.
void PrintTo(const ProxyCase& c, std::ostream* out)
{
    *out << "kind " << int(c.Kind) << (c.WithProxyUser ? " with proxy user" : "");
}

class IdFtpProxyLogon : public testing::TestWithParam<ProxyCase> {};

TEST_P(IdFtpProxyLogon, SendsTheKindsCommandsAndRelaysToTheServer)
{
    const ProxyCase& c = GetParam();
    FtpServer server;
    ScriptedFtpProxySettings settings;
    settings.Kind = c.Kind;
    settings.User = c.WithProxyUser ? "puser" : "";
    settings.Password = c.WithProxyUser ? "ppass" : "";
    settings.ServerHost = server.Host();
    settings.ServerPort = server.Port();
    ScriptedFtpProxy proxy(settings);
    TempDir local;
    WriteTextFile(local / "a.txt", "through the proxy");

    TIdFTP client;
    PointAt(client, server);
    client.Passive = true;
    client.ProxySettings.ProxyType = c.Kind;
    client.ProxySettings.Host = "127.0.0.1";
    client.ProxySettings.Port = proxy.Port();
    client.ProxySettings.UserName = settings.User;
    client.ProxySettings.Password = settings.Password;
    if (c.Kind == fpcmTransparent)
        client.Port = proxy.Port();  // the client believes the proxy is the server
    client.Connect();

    const std::string site = "127.0.0.1:" + std::to_string(server.Port());
    std::vector<std::string> expected;
    for (std::string line : c.Expected) {
        // Only the first %site in a line is replaced, which is enough because each line holds at
        // most one.
        const std::size_t at = line.find("%site");
        if (at != std::string::npos)
            line.replace(at, 5, site);
        expected.push_back(line);
    }
    // The proxy sees the kind's full logon sequence, while the server sees only the plain logon
    // the proxy relays.
    EXPECT_EQ(proxy.Commands(), expected);
    EXPECT_EQ(server.Commands(), (std::vector<std::string>{"USER ferrix", "PASS secret", "TYPE I"}));

    client.Put(local / "a.txt", "a.txt");
    EXPECT_EQ(ReadTextFile(server.LocalPath("/a.txt")), "through the proxy");
    client.Quit();
    // The client's QUIT also passes through the proxy.
    EXPECT_EQ(proxy.Commands().back(), "QUIT");
}

// Example: fpcmUserPass packs both users into one USER (ferrix@puser@site) and both passwords into
// one PASS (secret@ppass).
INSTANTIATE_TEST_SUITE_P(
    Kinds, IdFtpProxyLogon,
    testing::Values(
        ProxyCase{fpcmUserSite, false, {"USER ferrix@%site", "PASS secret", "TYPE I"}},
        ProxyCase{fpcmUserSite, true, {"USER puser", "PASS ppass", "USER ferrix@%site", "PASS secret", "TYPE I"}},
        ProxyCase{fpcmSite, true, {"USER puser", "PASS ppass", "SITE %site", "USER ferrix", "PASS secret", "TYPE I"}},
        ProxyCase{fpcmOpen, true, {"USER puser", "PASS ppass", "OPEN %site", "USER ferrix", "PASS secret", "TYPE I"}},
        ProxyCase{fpcmUserPass, true, {"USER ferrix@puser@%site", "PASS secret@ppass", "TYPE I"}},
        ProxyCase{fpcmTransparent, true, {"USER puser", "PASS ppass", "USER ferrix", "PASS secret", "TYPE I"}}),
    [](const testing::TestParamInfo<ProxyCase>& info) {
        // Builds names such as Kind1WithProxyUser from the numeric kind and the flag.
        return "Kind" + std::to_string(info.param.Kind) + (info.param.WithProxyUser ? "WithProxyUser" : "");
    });

TEST(IdFtpProxy, PasswordOnlyWhenAskedFor)
{
    FtpServer server;
    ScriptedFtpProxySettings settings;
    settings.Kind = fpcmSite;
    settings.User = "puser";
    settings.Password = "ppass";
    // The proxy does not ask for a password, so the client must send USER puser without PASS
    // ppass.
    settings.AskPassword = false;
    ScriptedFtpProxy proxy(settings);
    TIdFTP client;
    PointAt(client, server);
    // The fields are given in the order type, host, port, user name, password.
    client.ProxySettings = {fpcmSite, "127.0.0.1", proxy.Port(), "puser", "ppass"};
    client.Connect();
    const std::string site = "127.0.0.1:" + std::to_string(server.Port());
    EXPECT_EQ(proxy.Commands(),
              (std::vector<std::string>{"USER puser", "SITE " + site, "USER ferrix", "PASS secret", "TYPE I"}));
}

TEST(IdFtpProxy, RefusedProxyLogonFailsWithTheProxysReply)
{
    FtpServer server;
    ScriptedFtpProxy proxy(ProxyOf(fpcmSite, "puser", "ppass"));
    TIdFTP client;
    PointAt(client, server);
    client.ProxySettings = {fpcmSite, "127.0.0.1", proxy.Port(), "puser", "wrong"};
    {
        const EIdFTPError e = FtpErrorOf([&] { client.Connect(); }, "a refused proxy logon connected");
        EXPECT_EQ(e.ReplyCode, 530);
        EXPECT_TRUE(Contains(e.Message(), " via 127.0.0.1:" + std::to_string(proxy.Port())));
        // The error names the proxy's address after "via" and the refused proxy user with the
        // proxy's reply.
        EXPECT_TRUE(Contains(e.Message(), "proxy logon as puser refused: 530 scripted proxy"));
    }
    EXPECT_FALSE(client.Connected());
    EXPECT_EQ(proxy.Commands(), (std::vector<std::string>{"USER puser", "PASS wrong"}));
    // The logon stopped at the proxy, so the server never saw a command.
    EXPECT_TRUE(server.Commands().empty());
}

TEST(IdFtpProxy, PortTwentyOneIsLeftOutOfTheSiteName)
{
    // With port 21 the site name is the host alone, without ":21".
    const std::vector<std::pair<TIdFtpProxyType, std::string>> cases = {
        {fpcmUserSite, "USER ferrix@127.0.0.1"},
        {fpcmSite, "SITE 127.0.0.1"},
        {fpcmOpen, "OPEN 127.0.0.1"},
        {fpcmUserPass, "USER ferrix@puser@127.0.0.1"},
    };
    for (const auto& [kind, expected] : cases) {
        ScriptedFtpProxy proxy(ProxyOf(kind, "puser", "ppass"));
        TIdFTP client;
        client.Host = "127.0.0.1";
        client.Port = 21;
        client.Username = "ferrix";
        client.Password = "secret";
        client.ReadTimeout = 10000;
        client.ProxySettings = {kind, "127.0.0.1", proxy.Port(), "puser", "ppass"};
        try {
            client.Connect();  // whatever answers on port 21 here, the site name is what counts
            client.Quit();
        } catch (const EIdFTPError&) {
        }
        const std::vector<std::string> commands = proxy.Commands();
        // Only the proxy's command log matters here, whatever happened beyond it.
        EXPECT_NE(std::find(commands.begin(), commands.end(), expected), commands.end()) << "kind " << int(kind);
    }
}

TEST(IdFtpHttpTunnel, ControlAndEveryPassiveDataConnectionGoThroughTheTunnel)
{
    FtpServer server;
    HttpConnectTunnel tunnel("tuser", "tpass");
    TempDir local;
    WriteTextFile(local / "a.txt", "first");
    WriteTextFile(local / "b.txt", BinaryContent(600000));
    TIdFTP client;
    PointAt(client, server);
    client.Passive = true;
    client.ProxySettings = {fpcmHttpProxyWithFtp, "127.0.0.1", tunnel.Port(), "tuser", "tpass"};
    client.Connect();
    EXPECT_EQ(server.Commands(), (std::vector<std::string>{"USER ferrix", "PASS secret", "TYPE I"}));
    client.Put(local / "a.txt", "a.txt");
    client.Put(local / "b.txt", "b.txt");
    EXPECT_EQ(ReadTextFile(server.LocalPath("/a.txt")), "first");
    EXPECT_EQ(ReadTextFile(server.LocalPath("/b.txt")), BinaryContent(600000));

    const std::vector<std::string> requests = tunnel.Requests();
    // One CONNECT for the control connection plus one for each of the two passive transfers.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0], "CONNECT 127.0.0.1:" + std::to_string(server.Port()) + " HTTP/1.1");
    for (std::size_t i = 1; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].rfind("CONNECT 127.0.0.1:", 0), 0u) << requests[i];
        // The data CONNECTs go to the same host on the passive port, so none repeats the control
        // request.
        EXPECT_NE(requests[i], requests[0]);
    }
    client.Quit();
}

TEST(IdFtpHttpTunnel, RefusedCredentialsFailTheConnect)
{
    FtpServer server;
    HttpConnectTunnel tunnel("tuser", "tpass");
    TIdFTP client;
    PointAt(client, server);
    client.ProxySettings = {fpcmHttpProxyWithFtp, "127.0.0.1", tunnel.Port(), "tuser", "wrong"};
    {
        const EIdFTPError e = FtpErrorOf([&] { client.Connect(); }, "refused tunnel credentials connected");
        // The error quotes the tunnel's 407 status line after the refused CONNECT target.
        EXPECT_TRUE(Contains(e.Message(), "HTTP proxy refused CONNECT 127.0.0.1:" + std::to_string(server.Port()) +
                                           ": HTTP/1.1 407 Proxy Authentication Required"));
    }
    EXPECT_FALSE(client.Connected());
    // The tunnel refused before relaying, so the server received nothing.
    EXPECT_TRUE(server.Commands().empty());
}

// Hostile servers, scripted by the fake: data goes only to and from the server itself, replies are
// bounded in size and time.
void PointAtFake(TIdFTP& client, const FakeFtpServer& fake, bool passive)
{
    // A whole string moved in: GCC 12 misreads the inlined assign of this literal (-Wrestrict).
    client.Host = std::string("127.0.0.1");
    client.Port = fake.Port();
    client.Username = "u";
    client.Password = "p";
    // A 5 s read time-out bounds every stall a hostile fake can cause.
    client.ReadTimeout = 5000;
    client.Passive = passive;
}

// Passive: the reply names a decoy host, and the data still goes to the server. Active: an
// intruder from another loopback address connects first, is turned away and gets nothing.
TEST(IdFtpHostileServer, DataConnectionsReachOnlyTheServer)
{
    TempDir local;
    WriteTextFile(local / "a.txt", "shop data");
    for (const bool passive : {true, false}) {
        // The two strings are the decoy host the fake names in passive mode and the intruder
        // address it uses in active mode.
        FakeFtpServer fake({FakeWelcome::Normal, passive ? "127.0.0.2" : "", passive ? "" : "127.0.0.3"});
        TIdFTP client;
        PointAtFake(client, fake, passive);
        client.Connect();
        client.Put(local / "a.txt", "a.txt");
        const FakeFtpOutcome seen = fake.Outcome();
        EXPECT_EQ(seen.Stored, "shop data") << passive;
        EXPECT_FALSE(seen.DecoyReached);
        EXPECT_EQ(seen.IntruderReceived, passive ? "(open)" : "") << passive;
    }
}

// The tunnel (a real CONNECT proxy) on 127.0.0.2, the server on 127.0.0.1. Active: the server's
// data connection comes from its own address, not the proxy's, and is taken. Passive: a PASV reply
// naming a decoy makes the proxy connect to the configured host with the reply's port.
TEST(IdFtpHttpTunnel, DataConnectionsGoToAndComeFromTheConfiguredHost)
{
    TempDir local;
    WriteTextFile(local / "a.txt", "shop data");
    for (const bool passive : {false, true}) {
        FakeFtpServer fake({FakeWelcome::Normal, "127.0.0.3", ""});
        HttpConnectTunnel tunnel("", "", "127.0.0.2");
        TIdFTP client;
        PointAtFake(client, fake, passive);
        client.ProxySettings = {fpcmHttpProxyWithFtp, "127.0.0.2", tunnel.Port(), "", ""};
        client.Connect();
        EXPECT_NO_THROW(client.Put(local / "a.txt", "a.txt")) << passive;
        const FakeFtpOutcome seen = fake.Outcome();
        EXPECT_EQ(seen.Stored, "shop data") << passive;
        EXPECT_FALSE(seen.DecoyReached);
        const std::vector<std::string> requests = tunnel.Requests();
        // Active mode needs only the control CONNECT, and passive mode adds one for the data
        // connection.
        ASSERT_EQ(requests.size(), passive ? 2u : 1u);
        EXPECT_EQ(requests.back().rfind("CONNECT 127.0.0.1:", 0), 0u) << requests.back();
    }
}

TEST(IdFtpHostileServer, WelcomeThatNeverEndsFailsTheConnect)
{
    {
        FakeFtpServer fake({FakeWelcome::EndlessLines, "", ""});
        TIdFTP client;
        PointAtFake(client, fake, true);
        const EIdFTPError e = FtpErrorOf([&] { client.Connect(); }, "an endless welcome connected");
        // A reply over 64 KiB ends the connect instead of being read forever.
        EXPECT_TRUE(Contains(e.Message(), ": the server's reply is longer than 64 KiB"));
        EXPECT_FALSE(client.Connected());
    }
    {
        // A welcome of preliminary replies alone keeps the client waiting until the 2 s read
        // time-out; the checks allow 100 ms below it.
        FakeFtpServer fake({FakeWelcome::Preliminary, "", ""});
        TIdFTP client;
        PointAtFake(client, fake, true);
        client.ReadTimeout = 2000;
        const auto start = std::chrono::steady_clock::now();
        const EIdFTPError e = FtpErrorOf([&] { client.Connect(); }, "preliminary replies alone connected");
        EXPECT_TRUE(Contains(e.Message(), ": Timeout"));
        EXPECT_GE(SecondsSince(start), 1.9);
        EXPECT_LT(SecondsSince(start), 5.0);
    }
}

// Every argument, the logons' too: the fake stands as the proxy of a USER user@host logon.
TEST(IdFtpHostileServer, ByteFFInNamesIsDoubledOnTheWire)
{
    FakeFtpServer fake;
    TempDir local;
    WriteTextFile(local / "a.txt", "a");
    TIdFTP client;
    PointAtFake(client, fake, true);
    // A byte FF in every credential and name, the proxy's included.
    client.Username = "u\xFF";
    client.Password = "p\xFF";
    client.ProxySettings = {fpcmUserSite, "127.0.0.1", fake.Port(), "pu\xFF", "pp\xFF"};
    client.Connect();
    client.MakeDir("/d\xFF");
    client.ChangeDir("/d\xFF");
    client.Put(local / "a.txt", "n\xFFm");
    client.Delete("n\xFFm");
    const std::vector<std::string> commands = fake.Outcome().Commands;
    const std::string site = "127.0.0.1:" + std::to_string(fake.Port());
    // Each command must appear exactly once, with every FF sent as two.
    for (const std::string& line : std::vector<std::string>{"USER pu\xFF\xFF", "PASS pp\xFF\xFF", "USER u\xFF\xFF@" + site, "PASS p\xFF\xFF",
                                   "MKD /d\xFF\xFF", "CWD /d\xFF\xFF", "STOR n\xFF\xFFm", "DELE n\xFF\xFFm"})
        EXPECT_EQ(CountOf(commands, line), 1u) << line;
}

// A cancel does not cut QUIT and ABOR: a server that answers them late is still heard, a silent one
// holds them about a second (the read time-out if shorter), also when the cancel comes during the
// longer wait of ClosingTimeout.
TEST(IdFtpHostileServer, QuitAndAbortWaitAboutASecondOnceCancelled)
{
    {
        FakeFtpSettings late;
        // A reply 400 ms late still falls within the roughly one-second allowance after a cancel.
        late.ClosingReplyMs = 400;
        FakeFtpServer fake(late);
        TIdFTP client;
        PointAtFake(client, fake, true);
        client.Connect();
        // A Cancelled that always returns true makes every later wait see a cancel.
        client.Cancelled = [] { return true; };
        EXPECT_NO_THROW(client.Abort());
        EXPECT_NO_THROW(client.Quit());
        // QUIT still reached the server despite the cancel.
        EXPECT_EQ(fake.Outcome().Commands.back(), "QUIT");
    }
    FakeFtpSettings silent;
    // -1 makes the fake never answer QUIT or ABOR.
    silent.ClosingReplyMs = -1;
    for (const int readTimeout : {5000, 300}) {
        FakeFtpServer fake(silent);
        TIdFTP client;
        PointAtFake(client, fake, true);
        client.Connect();
        client.ReadTimeout = readTimeout;
        client.Cancelled = [] { return true; };
        // Worked values: a 5000 ms read time-out gives a 1.0 s wait, and 300 ms gives 0.3 s.
        const double expected = std::min(readTimeout, 1000) / 1000.0;
        const auto start = std::chrono::steady_clock::now();
        const EIdFTPError e = FtpErrorOf([&] { client.Quit(); }, "QUIT to a silent server succeeded");
        EXPECT_EQ(e.Message(), "Can't quit: Timeout");
        EXPECT_GE(SecondsSince(start), expected - 0.05) << readTimeout;
        EXPECT_LT(SecondsSince(start), expected + 1.0) << readTimeout;
        // Even a timed-out QUIT leaves the client disconnected.
        EXPECT_FALSE(client.Connected());
    }
    FakeFtpServer fake(silent);
    TIdFTP client;
    PointAtFake(client, fake, true);
    client.Connect();
    // A 30 s closing wait, so the cancel, not this time-out, has to end it.
    client.ClosingTimeout = 30000;
    const auto start = std::chrono::steady_clock::now();
    // The cancel turns true after one second, and about one more second follows, so QUIT takes
    // roughly 2 s in all.
    client.Cancelled = [&start] { return SecondsSince(start) >= 1.0; };
    const EIdFTPError e = FtpErrorOf([&] { client.Quit(); }, "QUIT to a silent server succeeded");
    EXPECT_EQ(e.Message(), "Can't quit: Timeout");
    EXPECT_GE(SecondsSince(start), 1.95);
    EXPECT_LT(SecondsSince(start), 4.5);  // not the read time-out
}
