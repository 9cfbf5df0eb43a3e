// Arbitrary bytes from the relay of another PC, as the console reads them from ssh: the
// handshake, then one answer for each call the console makes there (its manager and service
// handles, its calls of the two pipes). Whatever the bytes, each call returns or raises an
// exception with a text, a pipe answer stays within its buffer, and the connection ends cleanly.
// The relay's side is a fake ssh (fakessh.cpp) that sends the input, then ends its side, so
// that the console reads the bytes as they are and finds their end at once.
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "foundation/pipeproto.h"
#include "platform/namedpipe/pipeclient.h"
#include "platform/remote/relayclient.h"
#include "platform/scm/scm.h"
#include "platform/scm/unitaccess.h"

namespace {

constexpr char Pc[] = "fuzzpc";
// Calls made on one connection at most, taking turns.
constexpr int MaxCalls = 16;

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

// Where the fake ssh finds the bytes of the relay's side.
struct TAnswerFile {
    TAnswerFile()
    {
        std::string templ = "/tmp/relayanswer-fuzz-XXXXXX";
        if (::mkdtemp(templ.data()) == nullptr)
            std::abort();
        Dir = templ;
        Path = Dir + "/answers";
        ::setenv("FERRIX_SSH", FERRIX_FAKE_SSH, 1);
        ::setenv("FERRIX_FUZZ_ANSWERS", Path.c_str(), 1);
        // Only a fault of the console waits: the fake's bytes end at once.
        ::setenv("FERRIX_RELAY_TIMEOUT_MS", "10000", 1);
    }
    ~TAnswerFile()
    {
        std::error_code ec;
        std::filesystem::remove_all(Dir, ec);
    }
    std::string Dir;
    std::string Path;
};

void WriteAnswers(const uint8_t* data, size_t size)
{
    static TAnswerFile file;
    std::ofstream out(file.Path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    Check(out.good());
}

// The console's handles on the other PC, as far as the answers have opened them.
struct TConsole {
    std::unique_ptr<TScManager> Manager;
    std::unique_ptr<TScService> Service;
};

void CallPipe(const char* pipe, const std::string& request, uint32_t size)
{
    std::vector<char> answer(size);  // exactly the buffer given: a write past it is seen
    uint32_t read = 0;
    // Any result: only what the call does with the answer is checked.
    (void)CallNamedPipeA(std::string("\\\\") + Pc + "\\pipe\\" + pipe, request.data(),
                         static_cast<uint32_t>(request.size()), answer.data(), size, read);
    Check(read <= size);
}

// One call of the console: it opens the manager, then the service, then takes turns.
void Step(TConsole& console, int step)
{
    if (!console.Manager) {
        console.Manager = OpenSCManagerA(std::string("\\\\") + Pc);
        return;
    }
    if (!console.Service) {
        console.Service = OpenServiceA(*console.Manager, ferrix::TransportSvcName,
                                       SERVICE_QUERY_STATUS | SERVICE_START | SERVICE_STOP | SERVICE_CHANGE_CONFIG);
        return;
    }
    switch (step % 6) {
    case 0:
        CallPipe(ferrix::TransportInfoPipe, ferrix::PipeMessage(REQGETSTATS), StatsAnswerLength);
        break;
    case 1:
        CallPipe(ferrix::TransportControlPipe, ferrix::PipeMessage(REQGETCONFIG), PipeMessageSize);
        break;
    case 2:
        QueryServiceStatus(*console.Service);
        break;
    case 3:
        StartServiceA(*console.Service);
        break;
    case 4:
        ControlService(*console.Service, SERVICE_CONTROL_STOP);
        break;
    default:
        ChangeServiceConfigA(*console.Service, "nobody", "password");
        break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    WriteAnswers(data, size);
    {
        TConsole console;
        for (int step = 0; step < MaxCalls; ++step) {
            try {
                Step(console, step);
            } catch (const std::exception&) {
                // A failed answer or a broken connection: the console shows the text.
            }
            // A broken connection is closed; a new one would read the same bytes again.
            if (ferrix::RelayProcessId(Pc) == 0)
                break;
        }
    }
    ferrix::CloseRelayLinks();
    return 0;
}
