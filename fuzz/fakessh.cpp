// A fake ssh for the relay-answer fuzzer: whatever its arguments, it writes the file named by
// FERRIX_FUZZ_ANSWERS to its standard output as the relay's side of the connection, ends that
// side, and reads its standard input until the console closes the connection.
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

int main()
{
    const char* path = std::getenv("FERRIX_FUZZ_ANSWERS");
    const int file = path != nullptr ? ::open(path, O_RDONLY | O_CLOEXEC) : -1;
    if (file < 0)
        return 255;
    char chunk[65536];
    ssize_t n;
    while ((n = ::read(file, chunk, sizeof chunk)) > 0)
        for (ssize_t done = 0; done < n;) {
            const ssize_t written = ::write(STDOUT_FILENO, chunk + done, static_cast<size_t>(n - done));
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return 255;  // the console has closed the connection
            done += written;
        }
    ::shutdown(STDOUT_FILENO, SHUT_WR);
    while ((n = ::read(STDIN_FILENO, chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR)) {
    }
    return 0;
}
