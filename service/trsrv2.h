// The transport service of ferrix2: sends every changed data file of the tracked directories to one
// or two destinations, by file copy (COPY) or by FTP.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "foundation/idftp.h"
#include "platform/files/filecontent.h"
#include "platform/files/filedescriptor.h"
#include "platform/files/flush.h"
#include "platform/time/tickcount.h"
#include "service/ftsrvbase.h"

class TTransportConfig;

class TTransportSvc2 : public TBaseFtrackerService {
public:
    TTransportSvc2();            // runs ServiceCreate
    ~TTransportSvc2() override;  // runs ServiceDestroy

    TIdFTP IdFTP;
    bool TransferActive = false;   // inside the transfer steps of TransferFile
    // COPY: <destination>/<DestinationDirectory> of the current destination, and the directory
    // CurrentRemoteDir names there; kept for the destination's pass.
    ferrix::TFileDescriptor LocalDestinationDir{-1};
    ferrix::TFileDescriptor LocalRemoteDir{-1};
    bool LocalRemoteDirOnFuse = false;  // LocalRemoteDir is on FUSE: each copy there is flushed
    // COPY: where copies went since the last status file: a directory of each file system, which a
    // syncfs flushes, and on FUSE, which a syncfs does not reach, each directory itself.
    struct TUnflushed {
        dev_t Device = 0;
        ino_t Inode = 0;
        bool Fuse = false;  // flushed as a directory, not as its file system
        ferrix::TFileDescriptor Directory{-1};
    };
    std::vector<TUnflushed> Unflushed;
    std::string ActiveRasConnection;  // phonebook entry this service dialled itself
    std::set<std::string> LeftoversRemoved;  // local destination directories cleared of copy leftovers

    void ServiceCreate();
    void ServiceDestroy();

    // The remote directory known to exist at the current destination; empty at its start.
    const std::string& CurrentRemoteDir() const { return Position.CurrentRemoteDir; }

    TServiceController GetServiceController() override;
    bool StartService() override;
    void StopService() override;
    void AfterDestination() override;
    void BeforeDestination() override;
    void SplitChain(const std::string& directory, std::vector<std::string>& list) override;
    bool TransferFile(const std::string& path, const std::string& entryText, bool& continueFlag) override;
    // Flushes each file system in Unflushed once (syncfs), and each FUSE directory there (fsync),
    // so that the status file that follows records no copy a power cut could lose. Raises, naming
    // the destination, when one fails.
    void BeforeStatusFile() override;

    std::string DescribeDestinations();
    void RenameCorToScb(const std::string& directory);
    // Opens <destination>/<DestinationDirectory> of the current destination into LocalDestinationDir
    // (ferrix::OpenDestinationDirectory): the configured destination path as it stands and never
    // made, each directory below it made where missing and never through a link. Raises when one
    // cannot be opened; a missing destination thus fails each of its files until it is there.
    void OpenLocalDestination();
    // Opens the holding directory of LocalDestinationDir (itself when holding is empty) into
    // LocalRemoteDir, notes whether it is on FUSE, and once per run removes what interrupted copies
    // left there. Forgets the current directory first, so that one that could not be opened is
    // tried again by the next file.
    void PrepareLocalDirectory(const std::string& holding);
    // Closes both, at the end of a destination's pass and at the stop, and forgets Unflushed.
    void CloseLocalDirectories();
    void ForceFtpDirectory(const std::string& path);
    // The file to send, opened once (OpenHandedFile); raises with the transport's text when refused.
    ferrix::TOpenedFile OpenSourceFile(const std::string& path, bool ftp) const;
    // Copies source to name of directory, LocalRemoteDir in a pass: where that is on FUSE the copy
    // is flushed before it is named and the directory is added to Unflushed, otherwise its file
    // system.
    void CopyLocalFile(const ferrix::TOpenedFile& source, const ferrix::TFileDescriptor& directory,
                       const std::string& name);
    // Adds the file system of directory to Unflushed, or on FUSE the directory, where it is not yet.
    void NoteUnflushed(const ferrix::TFileDescriptor& directory, bool fuse);
    void FtpPutFile(const ferrix::TFileDescriptor& source, const std::string& sourcePath, const std::string& directory,
                    const std::string& name);
    char PathDelimiter();

    // The directory, relative to the destination, that receives the file of a local path.
    std::string RemoteDirectoryOf(const std::string& path);
    // Its last part below DestinationDirectory; empty for the file that goes straight into it.
    std::string HoldingDirectoryOf(const std::string& path);

    // The FTP connection (and, when Connection is set, the dial-up line) of the current destination.
    void EnsureConnected();
    void Disconnect();
    void RasConnect();
    void RasDisconnect();
    // Holds the dial-up line for DelayMs while the framework handles waiting control requests;
    // ends early when the service is stopping or an urgent request waits.
    void WaitBeforeHangUp(uint32_t delayMs);

    // The millisecond tick count that times the pause before a hang-up; tests replace it.
    std::function<uint32_t()> TickCount = GetTickCount;
    // Whether an open directory lies on FUSE; tests replace it.
    std::function<bool(int dirFd)> IsFuseDirectory = ferrix::IsFuseFileSystem;

    TTransportConfig& TrConfig();

private:
    // Where the pass stands, so that a remote directory is made sure of once per destination and
    // entered once per connection, not once per file. An empty name is not known; a change forgets
    // the name first, so that one that fails midway is made again.
    struct TPassPosition {
        std::string CurrentRemoteDir;  // made sure of at the current destination
        std::string FtpWorkingDir;     // working directory of the open FTP connection

        // A new destination: no directory is known there yet.
        void NewDestination()
        {
            CurrentRemoteDir.clear();
            FtpWorkingDir.clear();
        }
        // A new FTP connection, or the end of one: a connection starts in the account's home directory.
        void NewConnection() { FtpWorkingDir.clear(); }
    };
    TPassPosition Position;
};

// Milliseconds to hold a dial-up line before hanging it up: DisconnDelay minutes, in interval
// mode at most half the interval. Negative settings give 0; the result never exceeds INT32_MAX.
uint32_t DisconnectDelayMs(const TTransportConfig& config);

// The service object of the program.
extern TTransportSvc2* TransportSvc2;

// The control handler given to whoever controls the service: queues the code to TransportSvc2.
void ServiceController(uint32_t ctrlCode);
