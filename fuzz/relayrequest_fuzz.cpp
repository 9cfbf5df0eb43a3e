// Arbitrary bytes from a console, as the relay reads them on its standard input: every whole
// request gets exactly one whole answer, done or failed with a code and a text, and the relay
// ends once the bytes end or a frame is too long. Its service manager is a user manager that
// cannot be reached, so no request reaches a real unit; its pipes are those of a directory of its
// own, where one pipe server answers.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "foundation/pipeproto.h"
#include "platform/files/filedescriptor.h"
#include "platform/remote/relayproto.h"
#include "platform/remote/relayserver.h"
#include "service/srvpipe.h"

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

struct TRelayHost {
    TRelayHost() : Dir(MakeWorkDirectory())
    {
        ::setenv("NAMEDPIPE_DIR", (Dir + "/pipes").c_str(), 1);
        ::setenv("FERRIX_SERVICE_MANAGER", "user", 1);
        ::setenv("XDG_RUNTIME_DIR", Dir.c_str(), 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + Dir + "/no-bus").c_str(), 1);
        Pipe = std::make_unique<TPipeServer>("Fuzz", 2, nullptr);  // answers "ACK <n> bytes <time>"
        Server = std::make_unique<ferrix::TRelayServer>(ferrix::TransportSvcName);
    }
    ~TRelayHost()
    {
        Server.reset();
        Pipe.reset();
        std::error_code ec;
        std::filesystem::remove_all(Dir, ec);
    }

    static std::string MakeWorkDirectory()
    {
        std::string templ = "/tmp/relayrequest-fuzz-XXXXXX";
        if (::mkdtemp(templ.data()) == nullptr)
            std::abort();
        return templ;
    }

    std::string Dir;
    std::unique_ptr<TPipeServer> Pipe;
    std::unique_ptr<ferrix::TRelayServer> Server;
    ferrix::TFileDescriptor In{::memfd_create("relay-in", MFD_CLOEXEC)};
    ferrix::TFileDescriptor Out{::memfd_create("relay-out", MFD_CLOEXEC)};
};

TRelayHost& Host()
{
    static TRelayHost host;
    return host;
}

std::string Content(int fd)
{
    std::string content;
    char chunk[65536];
    ssize_t n;
    Check(::lseek(fd, 0, SEEK_SET) == 0);
    while ((n = ::read(fd, chunk, sizeof chunk)) > 0)
        content.append(chunk, static_cast<size_t>(n));
    return content;
}

void Rewrite(int fd, const uint8_t* data, size_t size)
{
    Check(::ftruncate(fd, 0) == 0 && ::lseek(fd, 0, SEEK_SET) == 0);
    Check(size == 0 || ::write(fd, data, size) == static_cast<ssize_t>(size));
    Check(::lseek(fd, 0, SEEK_SET) == 0);
}

// A failed answer is the status, a code and a text, and nothing more.
void CheckAnswer(const std::string& answer)
{
    ferrix::TRelayReader reader(answer);
    const uint8_t status = reader.U8();
    Check(status == ferrix::RelayDone || status == ferrix::RelayFailed);
    if (status == ferrix::RelayFailed) {
        reader.U32();
        Check(answer.size() == 1 + 4 + 4 + reader.Bytes().size());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TRelayHost& host = Host();
    Rewrite(host.In.Get(), data, size);
    Rewrite(host.Out.Get(), nullptr, 0);
    const int status = host.Server->Run(host.In.Get(), host.Out.Get());

    // The whole requests before the end or the first frame too long.
    std::string requests(reinterpret_cast<const char*>(data), size), request;
    int whole = 0;
    ferrix::TRelayFrame frame;
    while ((frame = ferrix::TakeRelayFrame(requests, request)) == ferrix::TRelayFrame::Whole)
        ++whole;
    Check(status == (frame == ferrix::TRelayFrame::Incomplete && requests.empty() ? 0 : 1));

    std::string answers = Content(host.Out.Get()), answer;
    for (int i = 0; i < whole; ++i) {
        Check(ferrix::TakeRelayFrame(answers, answer) == ferrix::TRelayFrame::Whole);
        CheckAnswer(answer);
    }
    Check(answers.empty());
    return 0;
}
