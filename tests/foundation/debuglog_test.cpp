/*
 * Tests the log writer: each line is a day-first dd/mm/yyyy hh:mm:ss timestamp, a tab and the
 * message with control characters made visible, ending in CR LF, and it can also be echoed to a
 * target with an event type chosen by level. The LogTest fixture points the log at test.log in a
 * fresh temporary directory before each test, then clears the echo target and returns to debug.txt
 * afterwards. Tests that call SetLogTarget again still write under the fixture's directory. The
 * tests cover formatting, locale independence, echo levels, silent loss on an unwritable path,
 * size-based trimming and whole lines under concurrent writers.
 */
#include "foundation/debuglog.h"

#include <clocale>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "foundation/sds.h"
#include "platform/eventlog/eventlog.h"
#include "platform/files/findfile.h"
#include "testkit.h"

namespace {

// Echo target that records each forwarded message and event type in call order, so tests can check
// exactly what the log passed on.
struct RecordingService : TLogEchoTarget {
    std::vector<std::pair<std::string, int>> Echoes;
    void LogMessage(const std::string& message, int eventType) override { Echoes.emplace_back(message, eventType); }
};

class LogTest : public ::testing::Test {
protected:
    void SetUp() override { SetLogTarget(nullptr, Dir / "test.log"); }
    void TearDown() override
    {
        // Drops any echo target a test installed; that RecordingService lived in the test body and
        // is already out of scope here.
        ClearLogTarget();
        SetLogTarget(nullptr, "debug.txt");
    }
    std::string LogText() const { return ReadTextFile(Dir / "test.log"); }
    TempDir Dir;
};

}  // namespace

TEST(LogLineFormat, DateBlankTimeTabMessage)
{
    const TDateTime t = EncodeDateTime(2026, 12, 7, 23, 5, 9, 700);
    EXPECT_EQ(ferrix::FormatLogLine(t, "TransportSvc2 service started"), "07/12/2026 23:05:09\tTransportSvc2 service started");
    EXPECT_EQ(ferrix::FormatLogLine(EncodeDateTime(2026, 1, 2, 0, 0, 0, 0), "x"), "02/01/2026 00:00:00\tx");
}

// A CR LF pair becomes a blank; every other control character shows, in the file and the echo, and a
// text already made visible stays as it was.
TEST_F(LogTest, FoldsCrLfPairsShowsOtherControlsAndEndsWithCrLf)
{
    RecordingService service;
    SetLogTarget(&service, Dir / "test.log");
    WriteLog(0, "a\r\nb");
    WriteLog(0, "ends\r\n");
    WriteLog(0, "lone\rcr\nlf\ttab\x1B[2J\x7F \\x1B");
    const std::string text = LogText();
    const std::regex line(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\t)");
    std::vector<std::string> lines;
    size_t start = 0;
    // Splits on CR LF; start ends equal to text.size() only when the file's last bytes are CR LF.
    for (size_t pos; (pos = text.find("\r\n", start)) != std::string::npos; start = pos + 2)
        lines.push_back(text.substr(start, pos - start));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(start, text.size());
    EXPECT_TRUE(std::regex_search(lines[0], line));
    // The timestamp is 19 characters and the tab one more, so substr(20) is the message alone.
    EXPECT_EQ(lines[0].substr(20), "a b");
    // The message's trailing CR LF folds to a blank, then the log adds its own CR LF.
    EXPECT_EQ(lines[1].substr(20), "ends ");
    // CR, LF, tab, ESC and DEL become backslash escapes, while the literal backslash-x1B already
    // in the text stays as it is, not doubled.
    const std::string shown = "lone\\rcr\\nlf\\ttab\\x1B[2J\\x7F \\x1B";
    EXPECT_EQ(lines[2].substr(20), shown);
    ASSERT_EQ(service.Echoes.size(), 3u);
    EXPECT_EQ(service.Echoes[2].first, shown);
}

TEST_F(LogTest, SeparatorsIgnoreTheUserLocale)
{
    // de_DE uses "." for dates; the log must not follow it even if the locale is present.
    const char* old = setlocale(LC_ALL, nullptr);
    // setlocale may return null, and the string it returns can be overwritten by the next call, so
    // a copy is kept.
    const std::string saved = old ? old : "C";
    // If this locale is not installed the call fails and the check still runs under the current
    // locale.
    setlocale(LC_ALL, "de_DE.UTF-8");
    WriteLog(0, "x");
    setlocale(LC_ALL, saved.c_str());
    EXPECT_TRUE(std::regex_match(LogText(), std::regex(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\tx\r\n)")));
}

TEST_F(LogTest, EchoesMessageAloneWithEventTypeByLevel)
{
    RecordingService service;
    SetLogTarget(&service, Dir / "test.log");
    WriteLog(0, "info");
    // Levels 0 and 2 map to information, and 3 and -1 map to error.
    WriteLog(2, "still info");
    WriteLog(3, "error");
    WriteLog(-1, "negative");
    ClearLogTarget();
    WriteLog(0, "after clear");
    // Four echoes, not five, prove the line written after ClearLogTarget was not echoed.
    ASSERT_EQ(service.Echoes.size(), 4u);
    EXPECT_EQ(service.Echoes[0], std::make_pair(std::string("info"), EVENTLOG_INFORMATION_TYPE));
    EXPECT_EQ(service.Echoes[1].second, EVENTLOG_INFORMATION_TYPE);
    EXPECT_EQ(service.Echoes[2].second, EVENTLOG_ERROR_TYPE);
    EXPECT_EQ(service.Echoes[3].second, EVENTLOG_ERROR_TYPE);
    // Lines after the clear still go to the service's file.
    EXPECT_NE(LogText().find("after clear"), std::string::npos);
}

TEST_F(LogTest, UnwritablePathLosesTheLineSilently)
{
    // missing-dir is never created, so the open fails and WriteLog must neither throw nor report
    // it.
    SetLogTarget(nullptr, Dir / "missing-dir/test.log");
    EXPECT_NO_THROW(WriteLog(3, "lost"));
}

TEST_F(LogTest, TrimDeletesOnlyFilesOverTheLimit)
{
    // A file of exactly 131072 bytes is kept and one of 131073 is deleted, so a file at the limit
    // survives.
    WriteTextFile(Dir / "test.log", std::string(131072, 'x'));
    TrimLogFile();
    EXPECT_TRUE(FileExists(Dir / "test.log"));
    WriteTextFile(Dir / "test.log", std::string(131073, 'x'));
    TrimLogFile();
    EXPECT_FALSE(FileExists(Dir / "test.log"));
    WriteLog(0, "fresh");
    // After the delete, the next write starts a new file holding this one line.
    EXPECT_EQ(LogText().substr(20), "fresh\r\n");
    // A directory of that name is left alone.
    (void)ForceDirectories(Dir / "dir.log");  // checked below
    SetLogTarget(nullptr, Dir / "dir.log");
    // Trim on a path that names a directory must not remove it.
    TrimLogFile();
    EXPECT_TRUE(DirectoryExists(Dir / "dir.log"));
}

TEST_F(LogTest, ConcurrentWritersKeepEveryLineWhole)
{
    // 8 threads times 300 lines of over 200 characters each, so interleaved writes would show up
    // as broken lines.
    constexpr int Threads = 8;
    constexpr int LinesEach = 300;
    std::vector<std::thread> writers;
    for (int t = 0; t < Threads; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < LinesEach; ++i)
                WriteLog(0, "thread " + std::to_string(t) + " line " + std::to_string(i) + " " + std::string(200, 'a' + t));
        });
    for (auto& w : writers)
        w.join();
    std::istringstream in(LogText());
    std::vector<std::vector<bool>> seen(Threads, std::vector<bool>(LinesEach, false));
    // getline splits on LF only, so each line keeps its CR; [a-h] covers the letters of threads 0
    // to 7.
    const std::regex whole(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\tthread (\d) line (\d+) ([a-h])+\r)");
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, whole)) << line;
        const int t = std::stoi(m[1]);
        EXPECT_EQ(line[line.size() - 2], 'a' + t);
        // The 200 letters sit at size-201 to size-2, so the first other character must be the CR
        // at size-1.
        EXPECT_EQ(line.find_first_not_of(static_cast<char>('a' + t), line.size() - 201), line.size() - 1);
        seen[t][std::stoi(m[2])] = true;
        ++count;
    }
    // A total of 2400 with every flag set means no line was lost and none was written twice.
    EXPECT_EQ(count, Threads * LinesEach);
    for (const auto& s : seen)
        for (bool b : s)
            EXPECT_TRUE(b);
}
