// The generic file-tracking service driven on the test's own thread: schedule, event routing,
// status record and the check pass. The suite with the service thread is ftsrvbase_thread_test.
#include "service/ftsrvbase.h"

#include <gtest/gtest.h>

#include "foundation/debuglog.h"
#include "foundation/sds.h"
#include "foundation/verinfo.h"
#include "ftsrvkit.h"
#include "pipekit.h"
#include "platform/files/findfile.h"
#include "foundation/pipeproto.h"

namespace {

// A fixed day, so every scheduled time prints the same on each run.
const TDateTime Day = EncodeDate(2024, 3, 5);

// ---- schedule

class FtrackerSchedule : public ::testing::Test {
protected:
    TempDir Dir;
    TTestClock Clock{Day + Span(10, 0, 0)};
    // Members are initialized in declaration order, so Dir and Clock exist before the service that
    // is built from them.
    TScriptedService Service{Dir, Clock};

    // Turns on named-time scheduling; the times are given as one space-separated text.
    void ExactTimes(const std::string& text)
    {
        Service.Config->ExactTimeMode = true;
        Service.Config->ExactTime.SetText(text);
    }
    // Schedules from a chosen start and returns the result as text, so expectations read as dates.
    std::string FirstCheckAt(TDateTime start)
    {
        Clock.Set(start);
        Service.ScheduleFirstCheck();
        return TimeText(Service.NextCheck);
    }
    // Moves the clock to the end of a pass and schedules the check that follows it.
    std::string NextCheckAfterPassEndingAt(TDateTime end)
    {
        Clock.Set(end);
        Service.ScheduleNextCheck();
        return TimeText(Service.NextCheck);
    }
};

// Started at 10:00, before 18:00, the check waits for 18:00; started at 19:00, after the only
// named time, it runs 5 s after the start instead of waiting a day. A pass ending at 18:00:40
// moves on to 18:00 of the next day, while one ending at 10:00:07 keeps 18:00 of the same day.
TEST_F(FtrackerSchedule, OneExactTime)
{
    ExactTimes("18:00");
    EXPECT_EQ(FirstCheckAt(Day + Span(10, 0, 0)), "2024-03-05 18:00:00.000");
    EXPECT_EQ(FirstCheckAt(Day + Span(19, 0, 0)), "2024-03-05 19:00:05.000");
    EXPECT_EQ(NextCheckAfterPassEndingAt(Day + Span(18, 0, 40)), "2024-03-06 18:00:00.000");
    EXPECT_EQ(NextCheckAfterPassEndingAt(Day + Span(10, 0, 7)), "2024-03-05 18:00:00.000");
}

// At 12:00, 08:00 lies 4 h back and 18:00 lies 6 h ahead: the check runs 5 s after the start. At
// 14:00 the distances are 6 h back and 4 h ahead, so it waits for 18:00. After a pass ending at
// 18:00:01, the next named time is 08:00 of the next day.
TEST_F(FtrackerSchedule, TwoExactTimesStartNearTheNearestOne)
{
    ExactTimes("08:00 18:00");
    EXPECT_EQ(FirstCheckAt(Day + Span(12, 0, 0)), "2024-03-05 12:00:05.000");
    EXPECT_EQ(FirstCheckAt(Day + Span(14, 0, 0)), "2024-03-05 18:00:00.000");
    EXPECT_EQ(NextCheckAfterPassEndingAt(Day + Span(12, 0, 6)), "2024-03-05 18:00:00.000");
    EXPECT_EQ(NextCheckAfterPassEndingAt(Day + Span(18, 0, 1)), "2024-03-06 08:00:00.000");
}

// With no named times, the interval is used: the first check comes 5 s after the start, and the
// next one 90 s after the pass ending at 10:03:00, giving 10:04:30.
TEST_F(FtrackerSchedule, ExactTimeModeWithoutTimesRunsOnTheInterval)
{
    ExactTimes("");
    Service.Config->TimeBetweenActions = 90;
    EXPECT_EQ(FirstCheckAt(Day + Span(10, 0, 0)), "2024-03-05 10:00:05.000");
    EXPECT_EQ(NextCheckAfterPassEndingAt(Day + Span(10, 3, 0)), "2024-03-05 10:04:30.000");
}

// The 60 s count from the end of the pass at 10:10:05, giving 10:11:05, not from when the pass was
// due.
TEST_F(FtrackerSchedule, IntervalCountsFromTheEndOfALongPass)
{
    Service.Config->TimeBetweenActions = 60;
    EXPECT_EQ(FirstCheckAt(Day + Span(10, 0, 0)), "2024-03-05 10:00:05.000");
    EXPECT_EQ(NextCheckAfterPassEndingAt(Day + Span(10, 10, 5)), "2024-03-05 10:11:05.000");
}

// The first check falls at 10:00:05. At exactly that time it is not yet due; 1 ms later it is.
TEST_F(FtrackerSchedule, CheckIsDueOnlyStrictlyAfterTheNextCheck)
{
    Service.ScheduleFirstCheck();
    Clock.Advance(Span(0, 0, 5));
    EXPECT_FALSE(Service.IsCheckDue());
    Clock.Advance(Span(0, 0, 0, 1));
    EXPECT_TRUE(Service.IsCheckDue());
}

// The local clock goes back: an interval still ends 30 s after its pass, the time shown for it
// moving with the clock; a named time is taken anew from the new clock. A clock that goes forward
// runs a skipped named time at once.
TEST_F(FtrackerSchedule, ChecksFollowALocalClockThatStepped)
{
    Service.Config->TimeBetweenActions = 30;
    // The pass ends at 21:13:44, so the next check is at 21:14:14.
    NextCheckAfterPassEndingAt(Day + Span(21, 13, 44));
    Clock.Advance(Span(0, 0, 6));
    // 6 s later, at 21:13:50, the clock steps back one hour to 20:13:50.
    Clock.Set(Day + Span(20, 13, 50));
    Service.FollowClock();
    // The next check moves by the same step, to 20:14:14, so 24 s still remain.
    EXPECT_EQ(TimeText(Service.NextCheck), "2024-03-05 20:14:14.000");
    EXPECT_FALSE(Service.IsCheckDue());
    // 24.001 s later it is due.
    Clock.Advance(Span(0, 0, 24, 1));
    EXPECT_TRUE(Service.IsCheckDue());

    ExactTimes("08:00 18:00");
    // With named times, a pass ending at 12:00:06 schedules 18:00 of the same day.
    NextCheckAfterPassEndingAt(Day + Span(12, 0, 6));
    // The clock goes back a whole day to 12:00:10 of the 4th.
    Clock.Set(Day - 1 + Span(12, 0, 10));
    Service.FollowClock();
    // The time is taken anew from the new clock, giving 18:00 of the 4th, not a shifted copy of
    // the old time.
    EXPECT_EQ(TimeText(Service.NextCheck), "2024-03-04 18:00:00.000");
    // Jumping forward to 09:00 of the 5th skips 18:00 of the 4th, so the check is due at once.
    Clock.Set(Day + Span(9, 0, 0));
    Service.FollowClock();
    EXPECT_TRUE(Service.IsCheckDue());
}

// ---- a started service (start event run on the test's thread)

class FtrackerServiceTest : public ::testing::Test {
protected:
    // Declared first, so it is destroyed last, after the service and the temporary directory.
    PipeDirectory Pipes;
    TempDir Dir;
    TTestClock Clock{Day + Span(10, 0, 0)};
    std::unique_ptr<TScriptedService> Service = std::make_unique<TScriptedService>(Dir, Clock);
    // Tells the destructor whether Stop is still needed; tests that end the service themselves
    // clear it.
    bool Started = false;

    // The destructor body runs before any member is destroyed, so the service still exists when it
    // is stopped.
    ~FtrackerServiceTest() override
    {
        if (Started)
            Stop();
    }

    // A tracked directory with files (name and content).
    std::string MakeDir(const std::string& name, const std::vector<std::string>& files)
    {
        return MakeDirWithFiles(Dir / name, files);
    }
    // Writes the settings under the service's own file name first, since starting loads them. With
    // detailed false, the "Configuration loaded" and "Processing chain" lines are absent from the
    // log.
    void Start(const std::vector<std::string>& dirs, bool detailed = true)
    {
        WriteSettings(Service->ConfigFileName, dirs, detailed);
        // The start reports through this flag, so it is set beforehand; on failure the ASSERT
        // returns before Started is set.
        bool started = true;
        Service->ServiceStart(Service.get(), started);
        ASSERT_TRUE(started);
        Started = true;
    }
    void Stop()
    {
        bool stopped = true;
        // The flag is not checked; Started is cleared either way, so the destructor does not stop
        // a second time.
        Service->ServiceStop(Service.get(), stopped);
        Started = false;
    }
    std::vector<std::string> Log() const { return LogMessages(Service->LogFileName); }
    std::string LastLogLine() const
    {
        const auto log = Log();
        // An empty log gives an empty string instead of calling back on an empty vector.
        return log.empty() ? std::string() : log.back();
    }
};

TEST_F(FtrackerServiceTest, ReportEventRoutesByLevel)
{
    // Level 3 goes to the last error and level 2 to the last event, each with the clock time at
    // which it was reported.
    Start({});
    Clock.Set(Day + Span(11, 0, 0));
    Service->ReportEvent(3, "disk on fire");
    Clock.Set(Day + Span(11, 0, 1));
    Service->ReportEvent(2, "just news");
    TServiceStatusInfo info = Service->Stats();
    EXPECT_STREQ(info.LastError, "disk on fire");
    EXPECT_EQ(TimeText(info.LastErrorTime), "2024-03-05 11:00:00.000");
    EXPECT_STREQ(info.LastEvent, "just news");
    EXPECT_EQ(TimeText(info.LastEventTime), "2024-03-05 11:00:01.000");

    Clock.Set(Day + Span(11, 0, 2));
    // Any level above 3, here the largest 32-bit value, is routed as an error and leaves the last
    // event and its time untouched.
    Service->ReportEvent(0xFFFFFFFFu, "far beyond three");
    info = Service->Stats();
    EXPECT_STREQ(info.LastError, "far beyond three");
    EXPECT_STREQ(info.LastEvent, "just news");
    EXPECT_EQ(TimeText(info.LastEventTime), "2024-03-05 11:00:01.000");

    const auto log = Log();
    // Each message is logged exactly once, whatever its level.
    EXPECT_EQ(CountOf(log, "disk on fire"), 1u);
    EXPECT_EQ(CountOf(log, "just news"), 1u);
    EXPECT_EQ(CountOf(log, "far beyond three"), 1u);
}

TEST_F(FtrackerServiceTest, StartLogsAndStatusRecordStartsIdle)
{
    const std::string shop = MakeDir("shop", {});
    // The empty entry is skipped: only shop gets a "Monitor directory" line. The log shows the
    // info pipe starting before the control pipe.
    Start({"", shop});
    EXPECT_EQ(Log(), (std::vector<std::string>{"FtTest service started",
                                               "Configuration loaded from \"" + Service->ConfigFileName + "\"",
                                               "Monitor directory " + shop, "Pipe server started \"FtTestInfo\"",
                                               "Pipe server started \"FtTestControl\""}));
    const TServiceStatusInfo info = Service->Stats();
    EXPECT_EQ(+info.Size, 511);
    EXPECT_EQ(+info.Busy, 0);
    // The version in the status record is compared with TVersionInfo, at least for its major
    // number.
    const TVersionInfo version;
    EXPECT_EQ(+info.VersionMajor, 4);
    EXPECT_EQ(+info.VersionMinor, 3);
    EXPECT_EQ(+info.VersionRelease, 2);
    EXPECT_EQ(+info.VersionMajor, version.Major);
    // Nothing scheduled yet: the next-check time is all zero.
    EXPECT_EQ(TimeText(info.NextCheckTime), "0000-00-00 00:00:00.000");
    EXPECT_EQ(+info.NextCheckTime.wDayOfWeek, 0);

    // UpdateNextCheckTime copies the scheduled time into the status record, which then shows the
    // time 5 s after the start.
    Service->ScheduleFirstCheck();
    Service->UpdateNextCheckTime();
    EXPECT_EQ(TimeText(Service->Stats().NextCheckTime), "2024-03-05 10:00:05.000");
}

TEST_F(FtrackerServiceTest, StatusRecordCutsLongTexts)
{
    Start({});
    // 200 characters are cut to 127, and an error of exactly 127 is kept whole.
    Service->ReportEvent(0, std::string(200, 'e'));
    Service->ReportEvent(3, std::string(127, 'r'));
    // A last-file name is kept to 64 bytes: the 100 'o' become 64. The third argument sets how
    // many enclosing directories are kept, shown in the next test.
    Service->SetLastFile(std::string(100, 'o'), true, -1);
    // With 0 directories only the file name remains, 63 'b' plus a two-byte character, 65 bytes in
    // all. Cutting at 64 would split the character, so the whole character is dropped, leaving 63
    // bytes.
    Service->SetLastFile("/x/" + std::string(63, 'b') + "\xC3\xA9", false, 0);  // a two-byte character at 64
    const TServiceStatusInfo info = Service->Stats();
    EXPECT_EQ(std::string(info.LastEvent), std::string(127, 'e'));
    EXPECT_EQ(std::string(info.LastError), std::string(127, 'r'));
    EXPECT_EQ(std::string(info.LastFileOK), std::string(64, 'o'));
    EXPECT_EQ(std::string(info.LastFileBad), std::string(63, 'b'));
    EXPECT_EQ(info.LastFileOK[64], '\0');
}

TEST_F(FtrackerServiceTest, LastFileKeepsTheEnclosingDirectories)
{
    Start({});
    Clock.Set(Day + Span(12, 30, 0));
    // With 2, two enclosing directories are kept ("shop/caisse"); with 0, only the file name.
    Service->SetLastFile("/data/shop/caisse/x.txt", true, 2);
    Service->SetLastFile("/data/shop/caisse/y.txt", false, 0);
    TServiceStatusInfo info = Service->Stats();
    EXPECT_STREQ(info.LastFileOK, "shop/caisse/x.txt");
    EXPECT_EQ(TimeText(info.LastFileOKTime), "2024-03-05 12:30:00.000");
    EXPECT_STREQ(info.LastFileBad, "y.txt");
    // If fewer directories exist than asked for, all of them are kept: "caisse/z.txt".
    Service->SetLastFile("/caisse/z.txt", true, 2);
    EXPECT_STREQ(Service->Stats().LastFileOK, "caisse/z.txt");
}

// ---- the check pass

TEST_F(FtrackerServiceTest, TwoDestinationsCountEachTransfer)
{
    const std::string shop = MakeDir("shop", {"a.arg", "b.arg", "c.arg"});
    Service->Destinations = {"tr2list0.dst", "tr2list1.dst"};
    Start({shop});
    Clock.Set(Day + Span(10, 1, 0));
    // Each destination is its own round of before, sends and after. Files are sent c, b, a, and
    // every send counts, so 3 files × 2 destinations give 6 OK. Each destination leaves its own
    // list file in the tracked directory.
    Service->ProcessChains();

    EXPECT_EQ(Service->Calls(),
              (std::vector<std::string>{"before 0", "send c.arg@0", "send b.arg@0", "send a.arg@0", "after 0", "before 1",
                                        "send c.arg@1", "send b.arg@1", "send a.arg@1", "after 1"}));
    EXPECT_EQ(LastLogLine(), "processed 6 files OK, 0 files bad, elapsed 0:00:00:000");
    TServiceStatusInfo info = Service->Stats();
    EXPECT_EQ(+info.LastCheckFilesOK, 6);
    EXPECT_EQ(+info.LastCheckFilesBad, 0);
    EXPECT_EQ(TimeText(info.LastCheckTime), "2024-03-05 10:01:00.000");
    EXPECT_TRUE(FileExists(shop + "/tr2list0.dst"));
    EXPECT_TRUE(FileExists(shop + "/tr2list1.dst"));

    // Nothing changed: no file, no summary, the statistics of the first pass stay.
    Service->ClearCalls();
    const size_t lines = Log().size();
    Clock.Set(Day + Span(10, 2, 0));
    // With nothing changed, the pass logs only its "Processing chain" line, and the statistics
    // keep the first pass's counts and its time of 10:01.
    Service->ProcessChains();
    EXPECT_TRUE(Service->Sent().empty());
    EXPECT_EQ(Log().size(), lines + 1);
    EXPECT_EQ(LastLogLine(), "Processing chain " + shop);
    info = Service->Stats();
    EXPECT_EQ(+info.LastCheckFilesOK, 6);
    EXPECT_EQ(TimeText(info.LastCheckTime), "2024-03-05 10:01:00.000");
}

TEST_F(FtrackerServiceTest, FailedFilesAreCountedAndTheSummaryIsWrittenWithoutDetail)
{
    const std::string shop = MakeDir("shop", {"a.arg", "b.arg", "c.arg"});
    // A handler returning false makes the file bad.
    Service->OnTransfer = [](const std::string& path, const std::string&, bool&) {
        return ExtractFileName(path) != "b.arg";
    };
    Start({shop}, false);
    Service->ProcessChains();
    // Without detail, the log holds only the start, monitor and summary lines.
    EXPECT_EQ(Log(), (std::vector<std::string>{"FtTest service started", "Monitor directory " + shop,
                                               "processed 2 files OK, 1 files bad, elapsed 0:00:00:000"}));
    EXPECT_EQ(+Service->Stats().LastCheckFilesBad, 1);
    // The failed file stays changed and is offered again.
    Service->ClearCalls();
    Service->OnTransfer = nullptr;
    Service->ProcessChains();
    // Only b.arg is offered again: a and c went through in the first pass. A null handler lets the
    // send succeed.
    EXPECT_EQ(Service->Sent(), (std::vector<std::string>{"b.arg@0"}));
}

// A file whose handler raised was not sent: it counts as bad in the summary and the statistics,
// also in a pass where no file got through, and is offered again.
TEST_F(FtrackerServiceTest, FilesWhoseTransferRaisedCountAsBad)
{
    const std::string shop = MakeDir("shop", {"a.arg", "b.arg", "c.arg"});
    Service->OnTransfer = [](const std::string& path, const std::string&, bool&) -> bool {
        if (ExtractFileName(path) == "b.arg")
            throw Exception("connection lost");
        return true;
    };
    Start({shop}, false);
    Service->ProcessChains();
    EXPECT_EQ(LastLogLine(), "processed 2 files OK, 1 files bad, elapsed 0:00:00:000");
    TServiceStatusInfo info = Service->Stats();
    EXPECT_EQ(+info.LastCheckFilesOK, 2);
    EXPECT_EQ(+info.LastCheckFilesBad, 1);

    // Every file fails: the pass still writes its summary and stores its statistics.
    Clock.Set(Day + Span(11, 0, 0));
    Service->ClearCalls();
    Service->OnTransfer = [](const std::string&, const std::string&, bool&) -> bool {
        throw Exception("connection lost");
    };
    Service->ProcessChains();
    // Sent lists b.arg even though its handler raised: the list records what was offered, not what
    // got through.
    EXPECT_EQ(Service->Sent(), (std::vector<std::string>{"b.arg@0"}));
    EXPECT_EQ(LastLogLine(), "processed 0 files OK, 1 files bad, elapsed 0:00:00:000");
    info = Service->Stats();
    EXPECT_EQ(+info.LastCheckFilesOK, 0);
    EXPECT_EQ(+info.LastCheckFilesBad, 1);
    // A pass with no file through still stores its counts and its time of 11:00.
    EXPECT_EQ(TimeText(info.LastCheckTime), "2024-03-05 11:00:00.000");

    Service->ClearCalls();
    Service->OnTransfer = nullptr;
    Service->ProcessChains();
    EXPECT_EQ(Service->Sent(), (std::vector<std::string>{"b.arg@0"}));
    EXPECT_EQ(LastLogLine(), "processed 1 files OK, 0 files bad, elapsed 0:00:00:000");
}

// A status file that cannot be written (a full disk, a directory in its place) loses the record
// of the pass, not its counts: the files were sent.
TEST_F(FtrackerServiceTest, AStatusFileThatCannotBeWrittenStillCountsWhatWasSent)
{
    // A 256 KiB file system, filled below, so writing the list file in full fails with ENOSPC.
    SmallFileSystem disk(256 * 1024);
    const std::string full = disk / "full";
    ASSERT_TRUE(ForceDirectories(full));
    for (const char* name : {"a.arg", "b.arg"})
        WriteTextFile(full + "/" + name, name);
    ASSERT_TRUE(disk.Fill("filler"));
    const std::string blocked = MakeDir("blocked", {"c.arg"});
    // A directory in the list file's place makes the write in blocked fail with EISDIR.
    ASSERT_TRUE(ForceDirectories(blocked + "/tr2list0.dst"));
    Service->Destinations = {"tr2list0.dst"};
    Start({full, blocked}, false);
    Clock.Set(Day + Span(10, 1, 0));
    Service->ProcessChains();

    // All three files were offered and each counts as OK; the write error comes before each
    // summary line.
    EXPECT_EQ(Service->Sent(), (std::vector<std::string>{"b.arg@0", "a.arg@0", "c.arg@0"}));
    EXPECT_EQ(Log(), (std::vector<std::string>{
                         "FtTest service started", "Monitor directory " + full, "Monitor directory " + blocked,
                         "Unable to write to " + full + "/tr2list0.dst : " + SysErrorMessage(ENOSPC),
                         "processed 2 files OK, 0 files bad, elapsed 0:00:00:000",
                         "Unable to write to " + blocked + "/tr2list0.dst : " + SysErrorMessage(EISDIR),
                         "processed 1 files OK, 0 files bad, elapsed 0:00:00:000"}));
    const TServiceStatusInfo info = Service->Stats();
    // The statistics hold the last summarized chain, blocked with its one file, not the total of
    // 3.
    EXPECT_EQ(+info.LastCheckFilesOK, 1);
    EXPECT_EQ(+info.LastCheckFilesBad, 0);
    EXPECT_EQ(TimeText(info.LastCheckTime), "2024-03-05 10:01:00.000");
    // Only the first 19 characters are compared, since the rest holds the path and the system
    // message.
    EXPECT_EQ(std::string(info.LastError, 19), "Unable to write to ");
    // No list file is left on the full disk.
    EXPECT_FALSE(FileExists(full + "/tr2list0.dst"));
}

TEST_F(FtrackerServiceTest, ElapsedTimesOfEntryDestinationAndPass)
{
    const std::string first = MakeDir("first", {"a.arg", "b.arg"});
    const std::string second = MakeDir("second", {"c.arg"});
    // Each file takes 1:02:03.456, each AfterDestination 0.250 s.
    Service->OnTransfer = [this](const std::string&, const std::string&, bool&) {
        Clock.Advance(Span(1, 2, 3, 456));
        return true;
    };
    Service->OnAfter = [this] { Clock.Advance(Span(0, 0, 0, 250)); };
    Start({first, second});
    const size_t lines = Log().size();
    Service->ProcessChains();
    const auto log = Log();
    const std::vector<std::string> pass(log.begin() + static_cast<std::ptrdiff_t>(lines), log.end());
    // First chain: two files at 1:02:03.456 each give 2:04:06.912, and adding the 0.250 s of
    // postprocessing gives 2:04:07.162. The second chain takes 1:02:03.456 + 0.250 = 1:02:03.706,
    // so 2:04:07.162 + 1:02:03.706 = 3:06:10.868.
    EXPECT_EQ(pass, (std::vector<std::string>{
                        "Processing chain " + first,
                        "processed directory " + first + ", elasped 2:04:06:912",
                        "postprocessing after 2 source files finished, elapsed 0:00:00:250",
                        "processed 2 files OK, 0 files bad, elapsed 2:04:07:162",
                        "Processing chain " + second,
                        "processed directory " + second + ", elasped 1:02:03:456",
                        "postprocessing after 1 source files finished, elapsed 0:00:00:250",
                        // Measured from the start of the pass: the first chain is included.
                        "processed 1 files OK, 0 files bad, elapsed 3:06:10:868",
                    }));
    // The same total in milliseconds: 10800000 + 360000 + 10868 = 11170868.
    EXPECT_EQ(+Service->Stats().LastCheckElapsedMs, 3u * 3600000 + 6 * 60000 + 10868);
}

TEST_F(FtrackerServiceTest, BusyOnlyWhileAChainIsProcessed)
{
    const std::string shop = MakeDir("shop", {"a.arg"});
    std::vector<int> busy;
    Service->OnTransfer = [&](const std::string&, const std::string&, bool&) {
        busy.push_back(Service->Stats().Busy);
        return true;
    };
    Start({"", shop});
    EXPECT_EQ(+Service->Stats().Busy, 0);
    Service->ProcessChains();
    // Busy is 1 during the single send and back to 0 after the pass; the empty entry causes no
    // busy period.
    EXPECT_EQ(busy, std::vector<int>{1});
    EXPECT_EQ(+Service->Stats().Busy, 0);
}

TEST_F(FtrackerServiceTest, EmptyTrackedDirectoriesLeaveNoTrace)
{
    Start({});
    const auto before = Log();
    Service->ProcessChains();
    // With no tracked directories, the pass writes no log line, makes no call and never becomes
    // busy.
    EXPECT_EQ(Log(), before);
    EXPECT_TRUE(Service->Calls().empty());
    EXPECT_EQ(+Service->Stats().Busy, 0);
}

TEST_F(FtrackerServiceTest, MissingTrackedDirectoryIsReportedOncePerDestination)
{
    const std::string missing = Dir / "missing";
    const std::string shop = MakeDir("shop", {"a.arg"});
    Service->Destinations = {"tr2list0.dst", "tr2list1.dst"};
    Start({missing, shop});
    Service->ProcessChains();

    const auto log = Log();
    const std::string error = Service->Stats().LastError;
    ASSERT_NE(error.find(missing), std::string::npos) << error;
    // The missing chain is still run for both destinations, and each run logs the same error, so
    // it appears twice.
    EXPECT_EQ(CountOf(log, error), 2u);
    EXPECT_EQ(Service->Sent(), (std::vector<std::string>{"a.arg@0", "a.arg@1"}));
    // Only the chain that existed has a summary.
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& line) { return line.find("files OK") != std::string::npos; }),
              1);
    EXPECT_EQ(log.back(), "processed 2 files OK, 0 files bad, elapsed 0:00:00:000");
    // The missing chain comes first: destination 0 gets before and after with no send between.
    EXPECT_EQ(Service->Calls()[0], "before 0");
    EXPECT_EQ(Service->Calls()[1], "after 0");
}

TEST_F(FtrackerServiceTest, EntryWithoutExtensionTakesEveryFile)
{
    const std::string shop = MakeDir("shop", {"a.txt", "b.arg"});
    const std::string more = MakeDir("more", {"c.msg"});
    // The split handler gives the entries: shop with no ';', and more with an empty extension
    // after ';'.
    Service->OnSplit = [&](const std::string&, std::vector<std::string>& list) {
        list.push_back(shop);
        list.push_back(more + ";");
    };
    Start({shop});
    Service->ProcessChains();
    // Both entries take every file: shop's two in the order b.arg, a.txt, then c.msg from more.
    EXPECT_EQ(Service->Sent(), (std::vector<std::string>{"b.arg@0", "a.txt@0", "c.msg@0"}));
}

TEST_F(FtrackerServiceTest, FailingBeforeDestinationSkipsOnlyThatDestination)
{
    const std::string shop = MakeDir("shop", {"a.arg"});
    Service->Destinations = {"tr2list0.dst", "tr2list1.dst"};
    Service->OnBefore = [this] {
        if (Service->DestinationIndex == 0)
            throw Exception("no route to destination 0");
    };
    Start({shop});
    Service->ProcessChains();
    // After the failing before, after 0 is still called and nothing is sent to destination 0;
    // destination 1 runs in full.
    EXPECT_EQ(Service->Calls(),
              (std::vector<std::string>{"before 0", "after 0", "before 1", "send a.arg@1", "after 1"}));
    const auto log = Log();
    EXPECT_EQ(CountOf(log, "no route to destination 0"), 1u);
    EXPECT_EQ(log.back(), "processed 1 files OK, 0 files bad, elapsed 0:00:00:000");
    // A destination that failed before sending writes no list file.
    EXPECT_FALSE(FileExists(shop + "/tr2list0.dst"));
}

TEST_F(FtrackerServiceTest, FailingChainIsSkippedWithoutSummary)
{
    const std::string bad = MakeDir("bad", {"a.arg"});
    const std::string good = MakeDir("good", {"b.arg"});
    // Chains other than bad get one entry limited to the arg extension.
    Service->OnSplit = [&](const std::string& dir, std::vector<std::string>& list) {
        if (dir == bad)
            throw Exception("cannot split");
        list.push_back(dir + ";arg");
    };
    Start({bad, good});
    Service->ProcessChains();
    const auto log = Log();
    EXPECT_EQ(CountOf(log, "cannot split"), 1u);
    EXPECT_EQ(Service->Sent(), (std::vector<std::string>{"b.arg@0"}));
    EXPECT_EQ(log.back(), "processed 1 files OK, 0 files bad, elapsed 0:00:00:000");
    // The raising chain is logged once, gets no summary, and leaves Busy at 0; the next chain
    // still runs.
    EXPECT_EQ(+Service->Stats().Busy, 0);
}

// A stop request arrives while the second of five entries is sent: nothing more is sent in the
// pass, the destination still ends, and every later chain is cancelled with one line each.
TEST_F(FtrackerServiceTest, WaitingStopCancelsTheRestOfThePass)
{
    std::vector<std::string> entries;
    for (const char* name : {"e1", "e2", "e3", "e4", "e5"})
        entries.push_back(MakeDir(std::string("shop/") + name, {std::string(name) + ".txt"}) + ";txt");
    const std::string other = MakeDir("other", {"o.arg"});
    const std::string third = MakeDir("third", {"t.arg"});
    Service->Destinations = {"tr2list0.dst", "tr2list1.dst"};
    // The shop chain is split into the five entries, each limited to txt; the other chains get one
    // arg entry.
    Service->OnSplit = [&](const std::string& dir, std::vector<std::string>& list) {
        if (dir == Dir / "shop")
            list = entries;
        else
            list.push_back(dir + ";arg");
    };
    Service->OnTransfer = [this](const std::string& path, const std::string&, bool&) {
        if (ExtractFileName(path) == "e2.txt")
            Service->GetServiceController()(SERVICE_CONTROL_STOP);
        return true;
    };
    Start({Dir / "shop", other, "", third});
    const size_t lines = Log().size();
    Service->ProcessChains();

    // e3 to e5 are never sent, after 0 still runs, and destination 1 never starts.
    EXPECT_EQ(Service->Calls(), (std::vector<std::string>{"before 0", "send e1.txt@0", "send e2.txt@0", "after 0"}));
    const auto log = Log();
    const std::vector<std::string> pass(log.begin() + static_cast<std::ptrdiff_t>(lines), log.end());
    // The empty entry gets no line; each later chain logs its "Processing chain" line followed by
    // the cancel line.
    EXPECT_EQ(pass, (std::vector<std::string>{
                        "Processing chain " + Dir / "shop",
                        "processed directory " + Dir / "shop/e1" + ", elasped 0:00:00:000",
                        "processed directory " + Dir / "shop/e2" + ", elasped 0:00:00:000",
                        "postprocessing after 2 source files finished, elapsed 0:00:00:000",
                        CancelText,
                        "processed 2 files OK, 0 files bad, elapsed 0:00:00:000",
                        "Processing chain " + other,
                        CancelText,
                        "Processing chain " + third,
                        CancelText,
                    }));
    // The request itself waits for the loop.
    uint32_t code = 0;
    // The stop request is still queued after the pass.
    ASSERT_TRUE(Service->ServiceThread().PeekRequest(code));
    EXPECT_EQ(code, SERVICE_CONTROL_STOP);
    // Handling the queue stops the service, so Started is cleared and the destructor does not stop
    // it again.
    Service->ServiceThread().ProcessRequests(false);
    Started = false;
    EXPECT_TRUE(Service->ServiceThread().Terminated());
    EXPECT_EQ(LogMessages(Service->LogFileName).back(), "FtTest service stopped");
}

TEST_F(FtrackerServiceTest, WaitingRequestEndsThePassAtItsStart)
{
    const std::string shop = MakeDir("shop", {"a.arg"});
    Start({shop});
    // A request waiting before the pass starts ends the pass at once.
    Service->GetServiceController()(SERVICE_CONTROL_SHUTDOWN);
    try {
        Service->ProcessChains();
        FAIL() << "the pass ran";
    } catch (const ECancelServiceTask& e) {
        // The exception carries the same text that cancelled chains write to the log.
        EXPECT_EQ(std::string(e.what()), CancelText);
    }
    // Nothing was called: not even a before ran.
    EXPECT_TRUE(Service->Calls().empty());
}

TEST_F(FtrackerServiceTest, WaitingInterrogateDoesNotCancel)
{
    const std::string shop = MakeDir("shop", {"a.arg", "b.arg"});
    // INTERROGATE is queued before the start and does not cancel the pass.
    Service->GetServiceController()(SERVICE_CONTROL_INTERROGATE);
    Start({shop});
    Service->ProcessChains();
    EXPECT_EQ(Service->Sent(), (std::vector<std::string>{"b.arg@0", "a.arg@0"}));
    uint32_t code = 0;
    ASSERT_TRUE(Service->ServiceThread().PeekRequest(code));
    // It stays queued after the pass, since only the service loop takes requests off.
    EXPECT_EQ(code, SERVICE_CONTROL_INTERROGATE);
}

// The log is trimmed after the last chain, also when chains were cancelled, but not when the
// pass was cancelled at its start.
TEST_F(FtrackerServiceTest, LogIsNotTrimmedWhenThePassEndsAtItsStart)
{
    const std::string shop = MakeDir("shop", {"a.arg"});
    Start({shop});
    const std::string log = Service->LogFileName;
    // A 140000-byte log.
    WriteTextFile(log, std::string(140000, 'x'));
    Service->GetServiceController()(SERVICE_CONTROL_STOP);
    EXPECT_THROW(Service->ProcessChains(), ECancelServiceTask);
    // The pass ended at its start, so the log keeps its size; GE leaves room for lines appended by
    // the cancel.
    EXPECT_GE(GetFileSize64(log), 140000);
}

TEST_F(FtrackerServiceTest, LogIsTrimmedAfterACancelledPass)
{
    const std::string shop = MakeDir("shop", {"a.arg"});
    const std::string other = MakeDir("other", {"b.arg"});
    // Every send requests a stop, so only the first file goes out and the other chain is
    // cancelled.
    Service->OnTransfer = [this](const std::string&, const std::string&, bool&) {
        Service->GetServiceController()(SERVICE_CONTROL_STOP);
        return true;
    };
    Start({shop, other});
    const std::string log = Service->LogFileName;
    WriteTextFile(log, std::string(140000, 'x'));
    Service->ProcessChains();
    EXPECT_EQ(Service->Sent(), std::vector<std::string>{"a.arg@0"});
    // The pass ended with a cancelled chain, yet the log was still trimmed after the last chain,
    // which here leaves no log file.
    EXPECT_FALSE(FileExists(log));
}

}  // namespace
