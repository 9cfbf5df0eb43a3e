/*
 * Sets up and drives one copy of the ferrix2 program for tests, run as a unit of a per-user
 * service manager, plus a remote PC reached over a local SSH server. TFerrix2Unit builds a run
 * directory with a demo shop and a destination and writes an ini that points the program at them.
 * It then runs the program's command line (/INSTALL) or systemctl against its unit through
 * TUserManager. InstallWithAccount rewrites that ini with credentials before installing, then
 * moves the named pipes into the manager's runtime directory through a unit drop-in. TRemotePc
 * exports FERRIX_SSH and FERRIX_RELAY so the program reaches the relay through the SSH server, and
 * its destructor undoes both.
 */
#include "ferrixunit.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "childproc.h"
#include "platform/remote/relayclient.h"

namespace fs = std::filesystem;

TFerrix2Unit::TFerrix2Unit(const std::string& program)
{
    // The run root and its pipes directory get mode 0755 so users other than the owner can
    // traverse and read them; Manager is then created over that pipes directory.
    Run = std::make_unique<Ferrix2Run>(program);
    ::chmod(Run->Path("").c_str(), 0755);
    ::chmod(Run->Path("pipes").c_str(), 0755);
    Manager = std::make_unique<TUserManager>(Run->Path("pipes"));
    Shop = Run->Path("data/Shop12");
    // The shop is filled before the ini names it as the track directory.
    MakeDemoShop(Shop);
    fs::create_directories(Run->Path("dest0"));
    Ferrix2Settings settings;
    settings.TrackDirectory = Shop;
    settings.Destination0 = Run->Path("dest0");
    Run->WriteIni(Ferrix2Ini(settings));
}

TFerrix2Unit::~TFerrix2Unit()
{
    // Manager goes first so its units end while Run is still alive.
    Manager.reset();  // ends the units too
    Run.reset();
}

int TFerrix2Unit::Ferrix2(const std::vector<std::string>& args, std::string& output) const
{
    // Program() comes first and args follow unchanged; RunCaptured gets a 120 second timeout.
    std::vector<std::string> command{Program()};
    command.insert(command.end(), args.begin(), args.end());
    return RunCaptured(command, output, std::chrono::seconds(120));
}

void TFerrix2Unit::Install() const
{
    std::string output;
    if (Ferrix2({"/INSTALL"}, output) != 0)
        throw std::runtime_error("ferrix2 /INSTALL failed: " + output);
}

void TFerrix2Unit::InstallWithAccount(const std::string& user, const std::string& password) const
{
    // Repeats the constructor's settings and adds the account, so the rewritten ini loses nothing;
    // it is written before Install runs.
    Ferrix2Settings settings;
    settings.TrackDirectory = Shop;
    settings.Destination0 = Run->Path("dest0");
    settings.Username = user;
    settings.Password = password;
    Run->WriteIni(Ferrix2Ini(settings));
    Install();
    PipesInRuntimeDirectory();
}

void TFerrix2Unit::Systemctl(const std::string& action) const
{
    std::string output;
    if (Manager->Systemctl({action, Unit}, output) != 0)
        throw std::runtime_error("systemctl " + action + " failed: " + output + Manager->Log());
}

pid_t TFerrix2Unit::MainPid() const
{
    const std::string pid = Property("MainPID");
    // An empty MainPID reads as 0; std::stol throws on text that is not a number.
    return pid.empty() ? 0 : static_cast<pid_t>(std::stol(pid));
}

void TFerrix2Unit::GivePipeDirectoryTo(uid_t uid, gid_t gid) const
{
    ::chown(Run->Path("pipes").c_str(), uid, gid);
}

void TFerrix2Unit::PipesInRuntimeDirectory() const
{
    // A drop-in directory for the unit under the manager's user config.
    const std::string dir = Manager->ConfigDir() + "/systemd/user/" + Unit + ".d";
    fs::create_directories(dir);
    const std::string pipes = Manager->RuntimeDir() + "/namedpipe";
    WriteTextFile(dir + "/pipes.conf", "[Service]\nEnvironment=NAMEDPIPE_DIR=" + pipes +
                                           "\nRuntimeDirectory=namedpipe\nRuntimeDirectoryMode=0755\n"
                                           "RuntimeDirectoryPreserve=yes\n");
    std::string output;
    // daemon-reload makes the manager read the new drop-in; NAMEDPIPE_DIR is then set in this
    // process too, so the test looks in the same pipe directory as the service.
    if (Manager->Systemctl({"daemon-reload"}, output) != 0)
        throw std::runtime_error("daemon-reload failed: " + output);
    ::setenv("NAMEDPIPE_DIR", pipes.c_str(), 1);  // the manager's end restores the variable
}

TRemotePc::TRemotePc(const TUserManager& manager, const std::string& relayProgram, const std::string& alias)
{
    Ssh = std::make_unique<TSshServer>(manager.ClientEnvironment());
    Ssh->Authorize("root");
    Ssh->AddHost(alias, "root");
    ::setenv("FERRIX_SSH", Ssh->SshCommand().c_str(), 1);
    ::setenv("FERRIX_RELAY", Ssh->InstallProgram(relayProgram).c_str(), 1);
}

TRemotePc::~TRemotePc()
{
    // Relay links close before the SSH server they run over stops and the variables naming it are
    // cleared.
    ferrix::CloseRelayLinks();
    Ssh.reset();
    ::unsetenv("FERRIX_SSH");
    ::unsetenv("FERRIX_RELAY");
}
