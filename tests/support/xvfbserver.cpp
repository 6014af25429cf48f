#include "support/xvfbserver.h"

#include <QByteArray>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace vesper::test {

XvfbServer::~XvfbServer()
{
    stop();
}

bool XvfbServer::start(int width, int height)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return false;
    const std::string fd = std::to_string(fds[1]);
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    std::vector<std::string> args{"Xvfb", "-displayfd", fd,  "-noreset", "-nolisten",
                                  "tcp",  "-screen",    "0", screen};
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const int rc = ::posix_spawnp(&m_pid, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        m_pid = -1;
        return false;
    }

    // Xvfb writes the display number followed by a newline once it is ready.
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (::poll(&p, 1, 10000) > 0) {
        char c;
        const ssize_t n = ::read(fds[0], &c, 1);
        if (n <= 0 || c == '\n')
            break;
        number.push_back(c);
    }
    ::close(fds[0]);
    if (number.empty()) {
        stop();
        return false;
    }
    m_display = QStringLiteral(":") + QString::fromStdString(number);
    return true;
}

void XvfbServer::stop()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
}

VacantDisplay::VacantDisplay()
{
    // Taking the name is what decides: a bind either gets it or fails because
    // a server (or another test) holds it. High numbers keep clear of the
    // ones servers pick for themselves.
    for (int number = 1000; number < 60000; ++number) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return;
        const std::string name = "/tmp/.X11-unix/X" + std::to_string(number);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path + 1, name.data(), name.size()); // abstract: leading NUL
        const auto length =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), length) == 0) {
            m_fd = fd;
            m_display = QStringLiteral(":") + QString::number(number);
            return;
        }
        ::close(fd);
    }
}

VacantDisplay::~VacantDisplay()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace vesper::test
