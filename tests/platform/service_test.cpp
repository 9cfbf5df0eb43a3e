/*
 * Exercises the service framework, in which a TService runs its start, execute, stop and shutdown
 * events on its own service thread and reports each state change to a TServiceHost.
 * TScriptedManager plays the host and keeps every status report under a mutex, so the test thread
 * can read the sequence while the service thread appends to it. TRecordingService logs each event
 * together with the id of the thread it ran on. Each test queues control codes through Controller,
 * before or after StartServiceThread, then joins with WaitForServiceThread before checking events
 * and reported states. The last tests run the sample program as a child process and judge it by
 * its log and exit status.
 */
#include "platform/service/service.h"

#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <mutex>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "base/sysutils.h"
#include "childproc.h"
#include "testkit.h"

namespace {

// Stands in for the service manager: records the status reports it receives.
class TScriptedManager : public TServiceHost {
public:
    // Reports can arrive from the service thread while the test thread reads them, so every access
    // to Reports goes through Lock.
    void SetServiceStatus(const TServiceStatus& status) override
    {
        std::lock_guard<std::mutex> guard(Lock);
        Reports.push_back(status);
    }
    // Keeps only CurrentState from each report, in arrival order, as a snapshot taken under the
    // lock.
    std::vector<TCurrentStatus> States() const
    {
        std::lock_guard<std::mutex> guard(Lock);
        std::vector<TCurrentStatus> states;
        for (const TServiceStatus& report : Reports)
            states.push_back(report.CurrentState);
        return states;
    }
    std::vector<TServiceStatus> All() const
    {
        std::lock_guard<std::mutex> guard(Lock);
        return Reports;
    }
    size_t Count() const
    {
        std::lock_guard<std::mutex> guard(Lock);
        return Reports.size();
    }
    // False on an empty list; true only when the latest report is csStopped.
    bool Ended() const
    {
        std::lock_guard<std::mutex> guard(Lock);
        return !Reports.empty() && Reports.back().CurrentState == csStopped;
    }

private:
    mutable std::mutex Lock;
    std::vector<TServiceStatus> Reports;
};

// A service that records its events and the thread each ran on.
class TRecordingService : public TService {
public:
    TRecordingService()
    {
        Name = "FerrixTest";
        // Tests set StartAnswer before StartServiceThread, because the answer is read when the
        // start event runs.
        OnStart = [this](TService*, bool& started) {
            Record("start");
            started = StartAnswer;
        };
        OnStop = [this](TService*, bool& stopped) {
            Record("stop");
            // Captures the status seen while the stop event runs, which the first test expects to
            // be csStopPending.
            StatusInStop = Status();
            stopped = StopAnswer;
        };
        OnShutdown = [this](TService*) { Record("shutdown"); };
    }
    // Joins the service thread first, so the event lambdas that capture this never run against a
    // destroyed object.
    ~TRecordingService() override { WaitForServiceThread(); }

    TServiceController GetServiceController() override
    {
        // The returned callback forwards each control code to Controller, the same path the tests
        // also call directly.
        return [this](uint32_t CtrlCode) { Controller(CtrlCode); };
    }

    // Event and thread id are appended under one lock, so index i in Events always matches index i
    // in Threads.
    void Record(const std::string& event)
    {
        std::lock_guard<std::mutex> guard(Lock);
        Events.push_back(event);
        Threads.push_back(std::this_thread::get_id());
    }
    std::vector<std::string> RecordedEvents() const
    {
        std::lock_guard<std::mutex> guard(Lock);
        return Events;
    }
    bool Has(const std::string& event) const
    {
        std::lock_guard<std::mutex> guard(Lock);
        return std::find(Events.begin(), Events.end(), event) != Events.end();
    }
    std::vector<std::thread::id> RecordedThreads() const
    {
        std::lock_guard<std::mutex> guard(Lock);
        return Threads;
    }

    bool StartAnswer = true;
    bool StopAnswer = true;
    // Stays csStopped if the stop event never runs.
    TCurrentStatus StatusInStop = csStopped;

private:
    mutable std::mutex Lock;
    std::vector<std::string> Events;
    std::vector<std::thread::id> Threads;
};

using States = std::vector<TCurrentStatus>;

}  // namespace

TEST(Service, StartExecuteStopInOrderOnTheServiceThread)
{
    TScriptedManager manager;
    TRecordingService service;
    service.OnExecute = [&](TService*) {
        service.Record("execute");
        // Handles requests as they arrive and returns only after the stop is handled, which is why
        // "execute end" follows "stop".
        service.ServiceThread().ProcessRequests(true);
        service.Record("execute end");
    };
    service.StartServiceThread(manager);
    // Waiting for "execute" means the start has succeeded before the status is checked.
    ASSERT_TRUE(WaitFor([&] { return service.Has("execute"); }));
    EXPECT_EQ(service.Status(), csRunning);
    EXPECT_FALSE(service.ServiceThread().Terminated());

    service.GetServiceController()(SERVICE_CONTROL_STOP);
    service.WaitForServiceThread();

    EXPECT_EQ(service.RecordedEvents(), (std::vector<std::string>{"start", "execute", "stop", "execute end"}));
    const auto threads = service.RecordedThreads();
    // Every event must run on one thread, and that thread must not be the test thread.
    for (const auto& id : threads) {
        EXPECT_EQ(id, threads.front());
        EXPECT_NE(id, std::this_thread::get_id());
    }
    EXPECT_EQ(service.StatusInStop, csStopPending);
    EXPECT_TRUE(service.ServiceThread().Terminated());
    EXPECT_EQ(service.Status(), csStopped);
    EXPECT_EQ(manager.States(), (States{csStartPending, csRunning, csStopPending, csStopped}));

    const auto reports = manager.All();
    // The running report offers stop and shutdown; the stop-pending report carries WaitHint and a
    // nonzero CheckPoint; the final stopped report accepts no controls.
    EXPECT_EQ(reports[1].ControlsAccepted, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN);
    EXPECT_EQ(reports[2].WaitHint, service.WaitHint);
    EXPECT_GT(reports[2].CheckPoint, 0u);
    EXPECT_EQ(reports[3].ControlsAccepted, 0u);
}

TEST(Service, FailedStartEndsWithoutExecuteOrStop)
{
    // Answered started = false, or raised: either way the service ends at once.
    for (const bool raise : {false, true}) {
        TScriptedManager manager;
        TRecordingService service;
        service.StartAnswer = false;
        if (raise)
            service.OnStart = [&](TService*, bool&) {
                service.Record("start");
                throw Exception("no lock");
            };
        service.OnExecute = [&](TService*) { service.Record("execute"); };
        service.Controller(SERVICE_CONTROL_STOP);  // waiting before the start: never handled
        service.StartServiceThread(manager);
        service.WaitForServiceThread();

        // Only "start" was recorded: neither execute nor the queued stop ran.
        EXPECT_EQ(service.RecordedEvents(), (std::vector<std::string>{"start"})) << raise;
        EXPECT_EQ(manager.States(), (States{csStartPending, csStopped})) << raise;
    }
}

TEST(Service, RequestsAreQueuedPeekedAndProcessedWithoutWaiting)
{
    TScriptedManager manager;
    TRecordingService service;
    bool peekedInterrogateTwice = false;
    bool stopSeenAfterProcessing = true;
    size_t reportsBefore = 0;
    States statesAfter;
    service.OnExecute = [&](TService*) {
        TServiceThread& thread = service.ServiceThread();
        uint32_t first = 0, again = 0;
        // PeekRequest leaves the code queued, so two peeks both see the head, which is the
        // interrogation.
        peekedInterrogateTwice = thread.PeekRequest(first) && thread.PeekRequest(again) &&
                                 first == SERVICE_CONTROL_INTERROGATE && again == SERVICE_CONTROL_INTERROGATE;
        // Expects 2 reports here: start pending and running.
        reportsBefore = manager.Count();
        thread.ProcessRequests(false);
        statesAfter = manager.States();
        uint32_t left = 0;
        // False here, because the earlier ProcessRequests(false) already handled both the
        // interrogation and the stop.
        stopSeenAfterProcessing = thread.PeekRequest(left);
        thread.ProcessRequests(false);  // nothing waits: returns at once
    };
    // The stop waits behind the interrogation.
    service.Controller(SERVICE_CONTROL_INTERROGATE);
    service.Controller(SERVICE_CONTROL_STOP);
    service.StartServiceThread(manager);
    service.WaitForServiceThread();

    EXPECT_TRUE(peekedInterrogateTwice);
    EXPECT_FALSE(stopSeenAfterProcessing);
    EXPECT_EQ(reportsBefore, 2u);
    // The interrogation repeats the current state as a second csRunning, and the stop adds
    // csStopPending; csStopped comes only after execute returns.
    EXPECT_EQ(statesAfter, (States{csStartPending, csRunning, csRunning, csStopPending}));
    EXPECT_EQ(service.RecordedEvents(), (std::vector<std::string>{"start", "stop"}));
    EXPECT_TRUE(service.ServiceThread().Terminated());
}

TEST(Service, RefusedStopAndCodesNotOffered)
{
    TScriptedManager manager;
    TRecordingService service;
    service.StopAnswer = false;
    uint32_t peeked = 0;
    bool terminatedAfterStop = true;
    service.OnExecute = [&](TService*) {
        service.ServiceThread().PeekRequest(peeked);
        service.ServiceThread().ProcessRequests(false);
        // Stays false because the stop event answered stopped = false.
        terminatedAfterStop = service.ServiceThread().Terminated();
    };
    service.Controller(200);                    // a custom code: ignored
    service.Controller(SERVICE_CONTROL_PAUSE);  // pause is not offered: ignored
    service.Controller(SERVICE_CONTROL_STOP);   // answered stopped = false
    service.StartServiceThread(manager);
    service.WaitForServiceThread();

    // The custom code is still at the head of the queue, ahead of pause and stop.
    EXPECT_EQ(peeked, 200u);
    EXPECT_FALSE(terminatedAfterStop);
    EXPECT_EQ(service.RecordedEvents(), (std::vector<std::string>{"start", "stop"}));
    // The refused stop reports pending and then running again; csStopped is reported once execute
    // returns.
    EXPECT_EQ(manager.States(), (States{csStartPending, csRunning, csStopPending, csRunning, csStopped}));
}

TEST(Service, ShutdownTerminatesWhateverItsEventDoes)
{
    TScriptedManager manager;
    TRecordingService service;
    // Throwing from the shutdown event must not keep the service alive.
    service.OnShutdown = [&](TService*) {
        service.Record("shutdown");
        throw Exception("shutdown trouble");
    };
    service.OnExecute = [&](TService*) {
        service.ServiceThread().ProcessRequests(false);
        service.Record(service.ServiceThread().Terminated() ? "terminated" : "running");
    };
    service.Controller(SERVICE_CONTROL_SHUTDOWN);
    service.StartServiceThread(manager);
    service.WaitForServiceThread();
    EXPECT_EQ(service.RecordedEvents(), (std::vector<std::string>{"start", "shutdown", "terminated"}));
    EXPECT_EQ(manager.States(), (States{csStartPending, csRunning, csStopPending, csStopped}));
}

TEST(Service, StopEventThatRaisesLeavesTheServiceRunning)
{
    TScriptedManager manager;
    TRecordingService service;
    service.OnStop = [&](TService*, bool&) {
        service.Record("stop");
        throw Exception("stop trouble");
    };
    service.StartServiceThread(manager);  // no execute event: requests are handled as they come
    ASSERT_TRUE(WaitFor([&] { return service.Status() == csRunning; }));
    service.Controller(SERVICE_CONTROL_STOP);
    // Four reports: start pending, running, stop pending, and running again after the stop event
    // threw.
    ASSERT_TRUE(WaitFor([&] { return manager.Count() == 4; }));
    EXPECT_FALSE(service.ServiceThread().Terminated());
    EXPECT_EQ(service.Status(), csRunning);

    service.Controller(SERVICE_CONTROL_SHUTDOWN);
    service.WaitForServiceThread();
    EXPECT_EQ(service.RecordedEvents(), (std::vector<std::string>{"start", "stop", "shutdown"}));
    // The failed stop leaves a csRunning between the two csStopPending reports.
    EXPECT_EQ(manager.States(), (States{csStartPending, csRunning, csStopPending, csRunning, csStopPending, csStopped}));
}

TEST(Service, RequestsFromManyThreadsWhileTheServiceWaits)
{
    TScriptedManager manager;
    TRecordingService service;
    service.StartServiceThread(manager);
    ASSERT_TRUE(WaitFor([&] { return service.Status() == csRunning; }));

    constexpr int Senders = 4;
    constexpr int PerSender = 50;
    std::vector<std::thread> senders;
    for (int i = 0; i < Senders; ++i)
        senders.emplace_back([&] {
            for (int n = 0; n < PerSender; ++n)
                service.Controller(SERVICE_CONTROL_INTERROGATE);
        });
    for (auto& sender : senders)
        sender.join();
    // One report per interrogation: 2 + 4 × 50 = 202 in all.
    ASSERT_TRUE(WaitFor([&] { return manager.Count() == 2 + Senders * PerSender; }));
    service.Controller(SERVICE_CONTROL_STOP);
    service.WaitForServiceThread();
    // The stop adds two more reports: stop pending and stopped.
    EXPECT_EQ(manager.Count(), 2u + Senders * PerSender + 2);
    EXPECT_TRUE(manager.Ended());
}

// The sample program in the foreground, as a real process.
namespace {

TChild SpawnSample(const std::vector<std::string>& args)
{
    // The sample program's path comes first as argv[0], and the caller's arguments follow it.
    std::vector<std::string> all{FERRIX_SERVICE_SAMPLE};
    all.insert(all.end(), args.begin(), args.end());
    return SpawnChild(all);
}

bool LogHas(const std::string& path, const std::string& message)
{
    // Rereads the whole log on every call, so it can be polled from WaitFor.
    const auto messages = LogMessages(path);
    return std::find(messages.begin(), messages.end(), message) != messages.end();
}

}  // namespace

TEST(ForegroundService, StopSignalsEndTheProgramAfterTheStopEvent)
{
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        // Each signal gets a fresh directory and log, so earlier runs cannot satisfy the checks.
        TempDir dir;
        const std::string log = dir / "sample.log";
        TChild child = SpawnSample({log});
        // The signal is sent only once execute is logged, so it arrives while the service runs.
        ASSERT_TRUE(WaitFor([&] { return LogHas(log, "execute"); }, std::chrono::seconds(30))) << signal;
        ASSERT_EQ(::kill(child.Pid, signal), 0);
        ASSERT_TRUE(WaitForExit(child)) << signal;
        // WIFEXITED is false for a process killed by the signal; a normal exit with status 0 is
        // required.
        ASSERT_TRUE(WIFEXITED(child.Status)) << signal;
        EXPECT_EQ(WEXITSTATUS(child.Status), 0);
        EXPECT_EQ(LogMessages(log), (std::vector<std::string>{"start", "execute", "stop", "execute end"}));
    }
}

TEST(ForegroundService, FailedStartEndsTheProgramWithStatus1)
{
    TempDir dir;
    const std::string log = dir / "sample.log";
    // With "fail-start" the sample's start fails, and the program must end with status 1 after
    // logging only "start".
    TChild child = SpawnSample({log, "fail-start"});
    ASSERT_TRUE(WaitForExit(child));
    ASSERT_TRUE(WIFEXITED(child.Status));
    EXPECT_EQ(WEXITSTATUS(child.Status), 1);
    EXPECT_EQ(LogMessages(log), (std::vector<std::string>{"start"}));
}

TEST(ForegroundService, InstallSwitchNeedsAServiceManager)
{
    TempDir dir;
    const std::string log = dir / "sample.log";
    // With no service manager present, "/Install" ends the program with status 1 before any start
    // event is logged.
    TChild child = SpawnSample({log, "/Install"});
    ASSERT_TRUE(WaitForExit(child));
    ASSERT_TRUE(WIFEXITED(child.Status));
    EXPECT_EQ(WEXITSTATUS(child.Status), 1);
    EXPECT_FALSE(LogHas(log, "start"));
}
