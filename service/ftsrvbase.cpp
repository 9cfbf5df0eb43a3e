/*
 * Runs the file tracking service: a loop on the service thread waits for the next check, then
 * makes a pass over each configured track directory (a chain) and each destination status file.
 * For every entry of a chain a TDirectoryList finds the changed files, hands them to the
 * TransferFile hook and rewrites the status file, and the counts are added to totals that live
 * under StateLock. The pipe servers read those totals, with the last event, error and files,
 * through GetStats. Checks are timed either by tick delays or by exact times of day, and a stepped
 * clock is followed. Stop and shutdown requests that arrive during a pass are deferred until the
 * pass ends.
 */
#include "service/ftsrvbase.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <thread>

#include "foundation/debuglog.h"
#include "foundation/ftconfigbase.h"
#include "foundation/sds.h"
#include "foundation/verinfo.h"
#include "platform/files/filecontent.h"
#include "platform/files/findfile.h"
#include "platform/time/tickcount.h"
#include "platform/time/timezone.h"
#include "service/dirdesc.h"
#include "service/ft_control.h"

namespace {

// The statistics pipe server gets four instances and the control pipe server one.
constexpr int InfoPipeInstances = 4;
constexpr int ControlPipeInstances = 1;
// Sleep between loop turns when no check is due; it bounds how late a due check starts and how
// long requests wait between turns.
constexpr int IdlePauseMs = 100;
// Delay of the first check after start, unless an exact time of day lies further ahead than this.
constexpr int64_t FirstCheckDelayMs = 5000;

// Takes StateLock while it exists; after the stop steps only the service thread is left.
class TStateGuard {
public:
    // Lock is a no-op while StateLock is absent (before start and after the stop steps), so a
    // guard may be taken at any time.
    explicit TStateGuard(TBaseFtrackerService& service) : Service(service) { Service.Lock(); }
    ~TStateGuard() { Service.Unlock(); }
    TStateGuard(const TStateGuard&) = delete;
    TStateGuard& operator=(const TStateGuard&) = delete;

private:
    TBaseFtrackerService& Service;
};

// Whole milliseconds of the absolute difference, truncated. A few microseconds of slack keep the
// rounding error of day fractions from costing a whole millisecond.
int32_t MillisecondsBetween(TDateTime a, TDateTime b)
{
    // Example: a difference of 1.5 s is 1.5/86400 days; times MSecsPerDay gives 1500, plus the
    // slack gives 1500.005, truncated to 1500.
    return static_cast<int32_t>(std::fabs(a - b) * MSecsPerDay + 0.005);
}

// "h:nn:ss:zzz" of a time span, with the locale's time separator.
std::string ElapsedText(TDateTime span)
{
    // Example: 3723045 ms gives hours 1, minutes 62 % 60 = 2, seconds 3723 % 60 = 3 and 45 ms, so
    // "1:02:03:045" with ':' as separator. Hours wrap at 24.
    const int64_t ms = std::llround(std::fabs(span) * MSecsPerDay);
    const char sep = ferrix::LocaleTimeSeparator();
    return Format("%d%c%02d%c%02d%c%03d", static_cast<int>(ms / 3600000 % 24), sep, static_cast<int>(ms / 60000 % 60),
                  sep, static_cast<int>(ms / 1000 % 60), sep, static_cast<int>(ms % 1000));
}

// The file name, and in front of it the names of depth enclosing directories, each followed by
// the delimiter; a negative depth keeps the whole path.
std::string ShortPath(const std::string& path, int32_t depth)
{
    if (depth < 0)
        return path;
    const std::string local = ferrix::LocalPath(path);
    // With no delimiter at all the local path comes back whole.
    size_t start = local.rfind('/');  // the delimiter in front of the name
    if (start == std::string::npos)
        return local;
    // Example: "/a/b/c/f.txt" with depth 1 starts at the '/' before "f.txt", steps back to the one
    // before "c" and returns "c/f.txt". When the walk reaches a leading '/', the text after it is
    // returned; a relative path that runs out of delimiters comes back whole.
    for (int32_t level = 0; level < depth && start > 0; ++level) {
        const size_t previous = local.rfind('/', start - 1);
        if (previous == std::string::npos)
            return local;
        start = previous;
    }
    return local.substr(start + 1);
}

// Copies text into a NUL-terminated field of size bytes, cut at a character boundary.
void CopyText(char* field, size_t size, const std::string& text)
{
    // size must be at least 1, so that one byte is left for the terminator.
    size_t length = std::min(text.size(), size - 1);
    // Only a cut string is trimmed: length steps back over UTF-8 continuation bytes (10xxxxxx).
    // Example: size 4 and "ab" followed by a 3-byte character gives length 3, which lands on a
    // continuation byte, so it backs up to 2 and only "ab" is copied.
    if (length < text.size())
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
            --length;
    std::memcpy(field, text.data(), length);
    // The whole rest of the field is zeroed, so nothing left over from earlier text reaches a pipe
    // client.
    std::memset(field + length, 0, size - length);
}

// The first of the times after now, tomorrow's first when none is left today.
TDateTime NextNamedTime(const TTimeList& times, TDateTime now)
{
    const TDateTime next = times.NextAfter(now);
    // A negative result from NextAfter is the sign that no time of the list is left after now
    // today.
    if (next >= 0)
        return DateOf(now) + next;
    return DateOf(now) + 1 + times.Nearest(0);
}

}  // namespace

// Raised during a pass when CheckUrgentRequest reports termination or a pending request, so that
// the pass unwinds and the loop can serve the request.
ECancelServiceTask::ECancelServiceTask()
    : Exception("Current service task canceled due to urgent control request.")
{
}

// Wall time and tick time are read only through the Clock and TickCount64 callables set here; the
// four service events are routed to the member functions.
TBaseFtrackerService::TBaseFtrackerService() : Clock([] { return Now(); }), TickCount64(GetTickCount64)
{
    DisplayName = "File Tracker service";
    WaitHint = 10000;
    OnStart = [this](TService* sender, bool& started) { ServiceStart(sender, started); };
    OnStop = [this](TService* sender, bool& stopped) { ServiceStop(sender, stopped); };
    OnShutdown = [this](TService* sender) { ServiceShutdown(sender); };
    OnExecute = [this](TService* sender) { ServiceExecute(sender); };
}

TBaseFtrackerService::~TBaseFtrackerService()
{
    // The events use this object: let a thread still running end first.
    ServiceThread().Terminate();
    WaitForServiceThread();
    // After a failed start nothing stopped the pipe servers; they must not outlive the lock.
    ReleasePipeServers();
    // LogTargetSet is true only between ServiceStart and the stop steps, so a service that never
    // started, or has already stopped, leaves the log target alone.
    if (LogTargetSet)
        ClearLogTarget();
}

// ---- service events

void TBaseFtrackerService::ServiceStart(TService*, bool& started)
{
    // A restart after a stop must begin at NotRequested, or RunStopSteps would return at once on
    // Stopped.
    FStopState = TStopState::NotRequested;
    PassRunning = false;
    try {
        // The lock is made at each start and destroyed by the stop steps. If it cannot be made,
        // the start fails before any log target is set.
        StateLock = std::make_unique<std::mutex>();
    } catch (...) {
        started = false;
        return;
    }
    // The log target is set before the first ReportEvent, so the start messages reach the log.
    SetLogTarget(this, AppFilePath(LogFileName));
    LogTargetSet = true;
    TrimLogFile();
    ReportEvent(ferrix::LogInfo, Name + " " + "service started");
    started = StartService();
}

void TBaseFtrackerService::ServiceStop(TService*, bool&)
{
    RunStopSteps(false);
}

void TBaseFtrackerService::ServiceShutdown(TService*)
{
    RunStopSteps(true);
}

void TBaseFtrackerService::ServiceExecute(TService*)
{
    try {
        // The first check is scheduled and published before the loop, so the statistics pipe shows
        // a next check time from the start.
        ScheduleFirstCheck();
        UpdateNextCheckTime();
        while (!ServiceThread().Terminated()) {
            // FollowClock runs before IsCheckDue, so a stepped clock changes NextCheck before it
            // is compared.
            FollowClock();
            if (IsCheckDue()) {
                // While PassRunning is set, a stop or shutdown request only marks its steps as
                // due.
                PassRunning = true;
                try {
                    ProcessChains();
                } catch (const std::exception& e) {
                    ReportEvent(ferrix::LogError, e.what());
                }
                PassRunning = false;
                // The next check is counted from the end of the pass, so a long pass pushes the
                // next one back and passes never overlap.
                ScheduleNextCheck();
                UpdateNextCheckTime();
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(IdlePauseMs));
            }
            ServiceThread().ProcessRequests(false);
        }
    } catch (...) {
        PassRunning = false;
        RunDeferredStop();
        throw;
    }
    // Stop steps marked due during the last pass run here, after the loop has ended on
    // termination.
    RunDeferredStop();
}

// ---- start and stop

void TBaseFtrackerService::LogMonitoredDirectories()
{
    for (int i = 0; i < TrackDirectoryCount; ++i) {
        const std::string path = Settings().GetTrackDirectory(i);
        // Empty track slots are skipped here as in ProcessChains.
        if (!path.empty())
            ReportEvent(ferrix::LogInfo, "Monitor directory " + path);
    }
}

// Runs one start step; a step that raises is logged and fails the start.
bool TBaseFtrackerService::RunStartStep(const std::function<void()>& Step)
{
    // Only std::exception is caught here; any other exception leaves StartService.
    try {
        Step();
        return true;
    } catch (const std::exception& e) {
        ReportEvent(ferrix::LogError, e.what());
        return false;
    }
}

bool TBaseFtrackerService::StartService()
{
    const bool reset = RunStartStep([this] {
        ResetPassTotals(false);
        LastFileOK.clear();
        LastFileBad.clear();
        LastEvent.clear();
        LastError.clear();
        LastFileOKTime = SYSTEMTIME{};
        LastFileBadTime = SYSTEMTIME{};
        LastEventTime = SYSTEMTIME{};
        LastErrorTime = SYSTEMTIME{};
        VersionInfo = std::make_unique<TVersionInfo>();
    });
    // Without the reset step no other step runs.
    if (!reset)
        return false;

    // Every step runs even after one failed, so each failure is logged.
    bool result = RunStartStep([this] {  // the lists of the pass
        Entries.clear();
        // With the single name set here, each chain runs one destination.
        StatusFiles.assign(1, "dirlist.dst");
        DestinationIndex = 0;
    });
    result = RunStartStep([this] {  // the settings
        Settings().LoadFromFile(AppFilePath(ConfigFileName));
        if (LogDetailed())
            ReportEvent(ferrix::LogInfo, Format("Configuration loaded from \"%s\"", ConfigFileName.c_str()));
        LogMonitoredDirectories();
    }) && result;
    result = RunStartStep([this] {  // the statistics pipe
        InfoServer = std::make_unique<TFtrackerSrvInfo>(InfoPipeName, InfoPipeInstances);
        // Pipe clients asking for statistics get what GetStats fills in.
        InfoServer->OnGetStats = [this](TPipeServer*, TServiceStatusInfo& info) { GetStats(info); };
        if (LogDetailed())
            ReportEvent(ferrix::LogInfo, Format("Pipe server started \"%s\"", InfoPipeName.c_str()));
    }) && result;
    result = RunStartStep([this] {  // the settings pipe
        ControlServer = std::make_unique<TFtrackerSrvControl>(ControlPipeName, ControlPipeInstances, ConfigFileName);
        ControlServer->OnConfigRetrieved = [this](TPipeServer*) { ConfigRetrieved(); };
        ControlServer->OnConfigUpdated = [this](TPipeServer*) { ConfigUpdated(); };
        if (LogDetailed())
            ReportEvent(ferrix::LogInfo, Format("Pipe server started \"%s\"", ControlPipeName.c_str()));
    }) && result;

    // Idle is set only after every other step, so during the start the statistics report busy
    // (ResetPassTotals(false) in the first step cleared it). Its result counts even when earlier
    // steps failed.
    const bool idle = RunStartStep([this] { ResetPassTotals(true); });
    return idle && result;
}

void TBaseFtrackerService::StopService()
{
    if (LogDetailed())
        ReportEvent(ferrix::LogInfo, "Stopping service...");
    try {
        if (ControlServer) {
            // The callbacks are cleared before Stop, so no client request served while the server
            // stops calls into this object.
            ControlServer->OnConfigRetrieved = nullptr;
            ControlServer->OnConfigUpdated = nullptr;
            ControlServer->Stop();
            ControlServer.reset();
            if (LogDetailed())
                ReportEvent(ferrix::LogInfo, Format("Pipe server stopped \"%s\"", ControlPipeName.c_str()));
        }
        if (InfoServer) {
            InfoServer->OnGetStats = nullptr;
            InfoServer->Stop();
            InfoServer.reset();
            if (LogDetailed())
                ReportEvent(ferrix::LogInfo, Format("Pipe server stopped \"%s\"", InfoPipeName.c_str()));
        }
        StatusFiles.clear();
        Entries.clear();
        // Without VersionInfo, GetStats leaves the version fields at zero.
        VersionInfo.reset();
    } catch (const std::exception& e) {
        ReportEvent(ferrix::LogError, e.what());
    }
}

// The stop steps run once. A request handled while a pass runs only marks them due: the pass
// still uses the lock, the lists and the pipe servers, and the loop runs them once it has ended.
void TBaseFtrackerService::RunStopSteps(bool shutdown)
{
    // A second request after the steps ran does nothing, as with a shutdown that follows a stop.
    if (FStopState == TStopState::Stopped)
        return;
    if (PassRunning) {
        if (FStopState == TStopState::NotRequested)
            FStopState = shutdown ? TStopState::ShutdownDeferred : TStopState::StopDeferred;
        return;
    }
    // Example: a stop during a pass marks StopDeferred, and a shutdown after it changes nothing,
    // because only NotRequested is replaced; the deferred run then logs "service stopped".
    if (FStopState != TStopState::NotRequested)  // the first request of a pass decides
        shutdown = FStopState == TStopState::ShutdownDeferred;
    FStopState = TStopState::Stopped;
    StopService();
    // This is logged while StateLock still exists and before the log target is cleared, so the
    // line is both recorded and written.
    ReportEvent(ferrix::LogInfo, Name + " " + (shutdown ? "stopped at system shutdown" : "service stopped"));
    try {
        // Nothing may escape a stop step, so a failure while freeing the lock is dropped.
        StateLock.reset();
    } catch (...) {
    }
    ClearLogTarget();
    LogTargetSet = false;
}

void TBaseFtrackerService::RunDeferredStop()
{
    // Nothing runs when no request was marked, or when the steps have already run.
    if (FStopState == TStopState::StopDeferred || FStopState == TStopState::ShutdownDeferred)
        RunStopSteps(FStopState == TStopState::ShutdownDeferred);
}

// Frees the servers without calling Stop, clearing their callbacks first; the destructor uses it
// after a failed start.
void TBaseFtrackerService::ReleasePipeServers()
{
    if (ControlServer) {
        ControlServer->OnConfigRetrieved = nullptr;
        ControlServer->OnConfigUpdated = nullptr;
        ControlServer.reset();
    }
    if (InfoServer) {
        InfoServer->OnGetStats = nullptr;
        InfoServer.reset();
    }
}

// ---- hooks of the pass

void TBaseFtrackerService::SplitChain(const std::string& directory, std::vector<std::string>& list)
{
    // One entry per chain: field 0 is the directory and field 1 the mask extension "*", split on
    // ';' by ProcessEntries.
    list.push_back(directory + ";*");
}

std::string TBaseFtrackerService::GetStatusFileName(const std::string& name, int)
{
    // The index argument is ignored here.
    return name;
}

bool TBaseFtrackerService::TransferFile(const std::string&, const std::string&, bool&)
{
    // Here each file counts as delivered and nothing is done with it.
    return true;
}

void TBaseFtrackerService::BeforeStatusFile() {}

// ---- status state

void TBaseFtrackerService::Lock()
{
    if (StateLock)
        StateLock->lock();
}

void TBaseFtrackerService::Unlock()
{
    if (StateLock)
        StateLock->unlock();
}

void TBaseFtrackerService::ReportEvent(uint32_t level, const std::string& text)
{
    // The time is read before the guard and the log is written after it, so GetStats waits only
    // for the two assignments.
    const SYSTEMTIME now = DateTimeToSystemTime(Clock());
    {
        TStateGuard guard(*this);
        // Levels of 3 and above are recorded as the last error, and all lower levels as the last
        // event.
        if (level >= 3) {
            LastError = text;
            LastErrorTime = now;
        } else {
            LastEvent = text;
            LastEventTime = now;
        }
    }
    WriteLog(static_cast<int>(level), text);
}

void TBaseFtrackerService::SetLastFile(const std::string& path, bool ok, int32_t depth)
{
    // The short path and the time are worked out before the lock is taken.
    const std::string shortPath = ShortPath(path, depth);
    const SYSTEMTIME now = DateTimeToSystemTime(Clock());
    TStateGuard guard(*this);
    if (ok) {
        LastFileOK = shortPath;
        LastFileOKTime = now;
    } else {
        LastFileBad = shortPath;
        LastFileBadTime = now;
    }
}

void TBaseFtrackerService::ResetPassTotals(bool idle)
{
    TStateGuard guard(*this);
    Idle = idle;
    FilesOK = 0;
    FilesBad = 0;
    ElapsedMs = 0;
}

// Counts are added to the chain's totals, while ElapsedMs is replaced by the time since passStart.
// Example: 3 files sent 2 s into the pass give FilesOK 3 and ElapsedMs 2000. Calls with zero
// counts only refresh the elapsed time, and with chainEnd also set Idle.
TBaseFtrackerService::TPassTotals TBaseFtrackerService::CountPassTotals(int32_t filesOK, int32_t filesBad,
                                                                        TDateTime passStart, bool chainEnd)
{
    const int32_t elapsed = MillisecondsBetween(Clock(), passStart);
    TStateGuard guard(*this);
    FilesOK += filesOK;
    FilesBad += filesBad;
    ElapsedMs = elapsed;
    if (chainEnd)
        Idle = true;
    return {FilesOK, FilesBad, ElapsedMs};
}

void TBaseFtrackerService::SetLastCheckStats(int32_t filesOK, int32_t filesBad, int32_t elapsedMs)
{
    const SYSTEMTIME now = DateTimeToSystemTime(Clock());
    TStateGuard guard(*this);
    LastCheckFilesOK = filesOK;
    LastCheckFilesBad = filesBad;
    LastCheckElapsedMs = elapsedMs;
    LastCheckTime = now;
}

void TBaseFtrackerService::GetStats(TServiceStatusInfo& info)
{
    TStateGuard guard(*this);
    // The struct is zeroed first, so fields without a value read 0.
    info = TServiceStatusInfo{};
    info.Size = sizeof(TServiceStatusInfo);
    if (VersionInfo) {
        info.VersionMajor = VersionInfo->Major;
        info.VersionMinor = VersionInfo->Minor;
        info.VersionRelease = VersionInfo->Release;
    }
    info.Busy = Idle ? 0 : 1;
    info.LastEventTime = LastEventTime;
    info.Reserved1 = 0;
    info.LastErrorTime = LastErrorTime;
    info.Reserved2 = 0;
    CopyText(info.LastEvent, sizeof info.LastEvent, LastEvent);
    CopyText(info.LastError, sizeof info.LastError, LastError);
    CopyText(info.LastFileOK, sizeof info.LastFileOK, LastFileOK);
    info.LastFileOKTime = LastFileOKTime;
    CopyText(info.LastFileBad, sizeof info.LastFileBad, LastFileBad);
    info.LastFileBadTime = LastFileBadTime;
    info.LastCheckFilesOK = LastCheckFilesOK;
    info.LastCheckFilesBad = LastCheckFilesBad;
    // The count is never negative, since MillisecondsBetween takes the absolute difference.
    info.LastCheckElapsedMs = static_cast<uint32_t>(LastCheckElapsedMs);
    info.LastCheckTime = LastCheckTime;
    info.NextCheckTime = NextCheckTime;
}

void TBaseFtrackerService::ConfigRetrieved()
{
    ReportEvent(ferrix::LogInfo, "Service configuration file retrieved by client");
}

void TBaseFtrackerService::ConfigUpdated()
{
    ReportEvent(ferrix::LogInfo, "Service configuration file updated by client");
}

// ---- schedule

void TBaseFtrackerService::UpdateNextCheckTime()
{
    // The conversion runs outside the lock; only the assignment is guarded.
    const SYSTEMTIME next = DateTimeToSystemTime(NextCheck);
    TStateGuard guard(*this);
    NextCheckTime = next;
}

bool TBaseFtrackerService::IsCheckDue() const
{
    // In delay mode the tick count decides, so a step of the wall clock neither hastens nor delays
    // the check; in exact-time mode the wall clock is compared with NextCheck.
    if (NextCheckTick)
        return Ticks() > *NextCheckTick;
    return Clock() > NextCheck;
}

int64_t TBaseFtrackerService::Ticks() const
{
    return static_cast<int64_t>(TickCount64());
}

void TBaseFtrackerService::ScheduleIn(int64_t delayMs, TDateTime now)
{
    // Both forms are kept: the tick deadline decides, and NextCheck is the local time shown for
    // it. Example: 5000 ms adds 5000/86400000 of a day to now.
    NextCheckTick = Ticks() + delayMs;
    NextCheck = now + static_cast<double>(delayMs) / MSecsPerDay;
}

void TBaseFtrackerService::ScheduleAt(TDateTime moment)
{
    // Clearing the tick deadline makes IsCheckDue compare wall time.
    NextCheckTick.reset();
    NextCheck = moment;
}

void TBaseFtrackerService::ScheduleFirstCheck()
{
    const TDateTime now = Clock();
    LastLook = now;
    const TBaseFtConfig& config = Settings();
    if (config.ExactTimeMode) {
        const TDateTime nearest = DateOf(now) + config.ExactTime.Nearest(now);
        // An exact time less than 5 s ahead, or already passed today, is replaced by the usual
        // start delay. Example: a time of 08:00 at 07:59:58 is only 2 s ahead, so the check runs
        // in 5 s.
        if (nearest > now + FirstCheckDelayMs / MSecsPerDay) {
            ScheduleAt(nearest);
            return;
        }
    }
    ScheduleIn(FirstCheckDelayMs, now);
}

void TBaseFtrackerService::ScheduleNextCheck()
{
    const TDateTime now = Clock();
    LastLook = now;
    const TBaseFtConfig& config = Settings();
    // Exact mode with an empty list falls back to the interval.
    if (config.ExactTimeMode && config.ExactTime.Count() > 0)
        ScheduleAt(NextNamedTime(config.ExactTime, now));
    else
        ScheduleIn(int64_t{config.TimeBetweenActions} * 1000, now);
}

void TBaseFtrackerService::FollowClock()
{
    const TDateTime now = Clock();
    const bool wentBack = now < LastLook;
    LastLook = now;
    if (NextCheckTick) {
        // The moment stands; the local time shown for it moves with a clock that stepped.
        const int64_t leftMs = *NextCheckTick - Ticks();
        const TDateTime shown = now + static_cast<double>(leftMs) / MSecsPerDay;
        if (std::fabs(shown - NextCheck) * SecsPerDay < 1)
            return;
        NextCheck = shown;
    } else if (wentBack) {
        // In exact-time mode only a backward step reschedules. Example: after the 02:00 check the
        // next is tomorrow 02:00; when the clock is set back to 01:00, today's 02:00 is chosen
        // again. A forward step needs nothing, since IsCheckDue then sees a later now.
        ScheduleAt(NextNamedTime(Settings().ExactTime, now));
    } else {
        return;
    }
    UpdateNextCheckTime();
}

bool TBaseFtrackerService::CheckUrgentRequest()
{
    // Termination counts as urgent without looking at requests.
    if (ServiceThread().Terminated())
        return true;
    uint32_t controlCode = 0;
    if (!ServiceThread().PeekRequest(controlCode))
        return false;
    // An interrogation is answered at once and the pass goes on; any other pending control code is
    // urgent.
    if (controlCode == SERVICE_CONTROL_INTERROGATE) {
        ReportStatus();
        return false;
    }
    return true;
}

// ---- the check pass

void TBaseFtrackerService::ProcessChains()
{
    // One start time serves all chains, so the elapsed times reported are counted from the start
    // of the pass, not of the chain.
    const TDateTime passStart = Clock();
    if (CheckUrgentRequest())
        throw ECancelServiceTask();
    // Skipped names are gathered over all chains and destinations and reported once at the end of
    // the pass.
    SkippedFiles.clear();
    for (int chain = 0; chain < TrackDirectoryCount; ++chain) {
        ChainIndex = chain;
        const std::string directory = Settings().GetTrackDirectory(chain);
        if (directory.empty())
            continue;
        try {
            if (LogDetailed())
                ReportEvent(ferrix::LogInfo, "Processing chain " + directory);
            // The totals are reset per chain, so the counts logged below belong to this chain.
            ResetPassTotals(false);
            try {
                ProcessChain(directory, passStart);
            } catch (...) {
                // A failing chain still closes its totals and sets Idle before its error is
                // logged.
                CountPassTotals(0, 0, passStart, true);
                throw;
            }
            const TPassTotals totals = CountPassTotals(0, 0, passStart, true);
            if (totals.FilesOK != 0 || totals.FilesBad != 0) {
                ReportEvent(ferrix::LogInfo,
                            Format("processed %d files OK, %d files bad, elapsed ", totals.FilesOK, totals.FilesBad) +
                                ElapsedText(totals.ElapsedMs / MSecsPerDay));
                SetLastCheckStats(totals.FilesOK, totals.FilesBad, totals.ElapsedMs);
            }
        } catch (const std::exception& e) {
            ReportEvent(ferrix::LogError, e.what());
        }
    }
    // The chain's directory descriptor is released after the pass, so none stays open between
    // passes.
    CloseTrackedDirectory();
    ReportSkippedFiles();
    TrimLogFile();
}

void TBaseFtrackerService::ProcessChain(const std::string& directory, TDateTime passStart)
{
    // Opened anew for each chain, so that every pass reads the directory the path names then.
    CloseTrackedDirectory();
    TrackedDirectory(directory);
    Entries.clear();
    // The entries are rebuilt from the SplitChain hook for each chain.
    SplitChain(directory, Entries);
    for (size_t d = 0; d < StatusFiles.size(); ++d) {
        DestinationIndex = static_cast<int32_t>(d);
        // Checked before each destination, so an urgent request ends the chain between
        // destinations.
        if (CheckUrgentRequest())
            throw ECancelServiceTask();
        try {
            try {
                BeforeDestination();
                ProcessEntries(d, passStart);
            } catch (...) {
                // FinishDestination runs also when the entries fail, and the error is then raised
                // again.
                FinishDestination();
                throw;
            }
            FinishDestination();
        } catch (const std::exception& e) {
            ReportEvent(ferrix::LogError, e.what());
            // After an error the remaining destinations still run unless a request is urgent.
            if (CheckUrgentRequest())
                break;
        }
    }
}

void TBaseFtrackerService::ProcessEntries(size_t destination, TDateTime passStart)
{
    // Each changed file is delivered through the TransferFile hook.
    const TFileHandler handler = [this](const std::string& path, const std::string& entryText, bool& continueFlag) {
        return TransferFile(path, entryText, continueFlag);
    };
    for (size_t k = 0; k < Entries.size(); ++k) {
        if (CheckUrgentRequest())
            throw ECancelServiceTask();
        const std::string entry = Entries[k];
        const std::string directory = GetField(entry, ';', 0);
        std::string extension = GetField(entry, ';', 1);
        if (extension.empty())
            extension.assign(1, '*');  // assigned, not = "*": GCC 12 at -O2 warns falsely (-Wrestrict)
        // -1 is passed as the index.
        const std::string statusFileName = GetStatusFileName(StatusFiles[destination], -1);
        const TDateTime entryStart = Clock();

        // The constructor lists the directory and reads the status file; an error there ends the
        // destination.
        TDirectoryList list(OpenEntryDirectory(directory), directory, extension, entry, statusFileName);
        for (const std::string& name : list.SkippedNames())
            SkippedFiles.insert(list.DirPath() + "/" + name);
        for (const std::string& name : list.BadNames())
            ReportEvent(ferrix::LogError, "File not sent, its time stamp is out of range: " +
                                              ferrix::VisibleText(list.DirPath() + "/" + name));
        // While ProcessChanged runs, OpenHandedFile reaches the listed files through the list's
        // descriptor. ProcessChanged does not raise, so the pointer is always cleared before the
        // list goes away.
        CurrentList = &list;
        list.ProcessChanged(handler);
        CurrentList = nullptr;
        try {
            BeforeStatusFile();
        } catch (const std::exception& e) {
            // When the hook fails, the deliveries of this entry are withdrawn: the status file
            // leaves them out, so they are sent again on the next pass and count as bad now.
            list.RevokeDelivered();
            ReportEvent(ferrix::LogError, e.what());
        }
        // What was sent is counted also when the status file cannot be written; the error
        // then ends the destination.
        std::exception_ptr saveError;
        try {
            list.SaveStatusFile();
        } catch (...) {
            saveError = std::current_exception();
        }

        // The counts are taken after any revocation, so withdrawn files count as bad.
        const TPassTotals totals = CountPassTotals(list.OKCount(), list.BadCount(), passStart, false);
        if (LogDetailed() && (list.OKCount() != 0 || list.BadCount() != 0))
            ReportEvent(ferrix::LogInfo, Format("processed directory %s, elasped ", directory.c_str()) +
                                             ElapsedText(Clock() - entryStart));
        if (totals.FilesOK != 0 || totals.FilesBad != 0)
            SetLastCheckStats(totals.FilesOK, totals.FilesBad, totals.ElapsedMs);
        if (saveError)
            std::rethrow_exception(saveError);
        // On termination the remaining entries are skipped, after this entry's status file has
        // been written.
        if (ServiceThread().Terminated())
            break;
    }
}

void TBaseFtrackerService::FinishDestination()
{
    // Only AfterDestination is timed; FilesOK is the chain's total so far, read under the lock.
    const TDateTime destinationEnd = Clock();
    AfterDestination();
    int32_t filesOK = 0;
    {
        TStateGuard guard(*this);
        filesOK = FilesOK;
    }
    if (filesOK > 0 && LogDetailed())
        ReportEvent(ferrix::LogInfo, Format("postprocessing after %d source files finished, elapsed ", filesOK) +
                                         ElapsedText(Clock() - destinationEnd));
}

// One line per pass, whatever the number of destinations: the names, with their control
// characters written out, so that the line stays one line.
void TBaseFtrackerService::ReportSkippedFiles()
{
    if (SkippedFiles.empty())
        return;
    constexpr size_t NamesShown = 20;
    std::string names;
    size_t shown = 0;
    for (const std::string& path : SkippedFiles) {
        // Example: 23 names show the first 20 and then " and 3 more"; the check comes before a
        // name is added, so exactly 20 are shown.
        if (shown++ == NamesShown) {
            names += Format(" and %d more", static_cast<int>(SkippedFiles.size() - NamesShown));
            break;
        }
        if (!names.empty())
            names += ", ";
        names += '"' + ferrix::VisibleText(path) + '"';
    }
    ReportEvent(ferrix::LogError,
                Format("%d files not sent: a status file cannot hold their names (TAB or line break): ",
                       static_cast<int>(SkippedFiles.size())) +
                    names);
    SkippedFiles.clear();
}

void TBaseFtrackerService::CloseTrackedDirectory()
{
    // An empty TrackedPath marks that no directory is tracked, so the next TrackedDirectory opens
    // one.
    TrackedPath.clear();
    TrackedFd = ferrix::TFileDescriptor(-1);
}

const ferrix::TFileDescriptor& TBaseFtrackerService::TrackedDirectory(const std::string& directory)
{
    const std::string path = ExcludeTrailingPathDelimiter(ferrix::LocalPath(directory));
    // The directory is reopened only when the normalized path differs from the one held.
    if (TrackedPath.empty() || path != TrackedPath) {
        TrackedFd = ferrix::OpenDirectory(path, true);
        TrackedPath = path;
    }
    return TrackedFd;
}

ferrix::TFileDescriptor TBaseFtrackerService::OpenEntryDirectory(const std::string& directory)
{
    const std::string path = ExcludeTrailingPathDelimiter(ferrix::LocalPath(directory));
    // The same directory is duplicated, so the list owns a descriptor of its own; a direct
    // subdirectory is opened relative to the tracked one. Example: with "/data/in" tracked,
    // "/data/in/sub" is opened as "sub" under its descriptor.
    if (!TrackedPath.empty() && path == TrackedPath)
        return ferrix::DuplicateDescriptor(TrackedFd);
    if (!TrackedPath.empty() && ExtractFileDir(path) == TrackedPath)
        return ferrix::OpenDirectoryAt(TrackedFd.Get(), ExtractFileName(path));
    return ferrix::OpenDirectory(path, false);
}

ferrix::TOpenedFile TBaseFtrackerService::OpenHandedFile(const std::string& path) const
{
    ferrix::TOpenedFile opened;
    // Files in the current list's directory are opened through its descriptor; any other path is
    // opened by name.
    if (CurrentList != nullptr && ExtractFileDir(path) == CurrentList->DirPath())
        opened.File = ferrix::OpenRegularFileAt(CurrentList->Directory().Get(), ExtractFileName(path), false,
                                                opened.Status);
    else
        opened.File = ferrix::OpenRegularFile(path, false, opened.Status);
    return opened;
}

// ---- helpers

bool TBaseFtrackerService::LogDetailed() const
{
    // Without settings this is false, so logging works before the settings are loaded.
    return Config && Config->LogDetailed;
}

TBaseFtConfig& TBaseFtrackerService::Settings()
{
    if (!Config)
        throw Exception("The service has no settings object");
    return *Config;
}

// Settings and log live in the program directory; a name with a directory of its own is kept.
std::string TBaseFtrackerService::AppFilePath(const std::string& name) const
{
    if (!name.empty() && name[0] == '/')
        return name;
    return IncludeTrailingPathDelimiter(AppDir()) + name;
}
