#pragma once
// A board's pty on the network for a test or a benchmark: a real ser2net on 127.0.0.1 only, with
// a generated configuration that serves one device on two free ports, raw TCP and telnet with
// RFC 2217, both in plain text or both inside TLS. Header-only, no Qt.

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

extern char **environ;

namespace portwerk::testing {

// A TCP port on 127.0.0.1 that nothing listens on right now.
inline std::uint16_t FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        throw std::runtime_error("no free port on 127.0.0.1");
    ::close(fd);
    return ntohs(address.sin_port);
}

// Whether the process pid listens on 127.0.0.1:port, from the kernel's tables (no connection is
// made, so ser2net opens no device for the look): the listening socket's inode among the
// process's descriptors, so that another program that took the port is never taken for it.
inline bool ListeningOnLoopback(std::uint16_t port, pid_t pid) {
    std::ifstream table("/proc/net/tcp");
    std::string line, inode;
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    while (inode.empty() && std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, node;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
            node;
        if (local == wanted && state == "0A")
            inode = node;
    }
    if (inode.empty())
        return false;
    const std::string socket = "socket:[" + inode + "]";
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end;
         !ec && it != end; it.increment(ec)) {
        std::error_code linkError;
        if (std::filesystem::read_symlink(it->path(), linkError).string() == socket)
            return true;
    }
    return false;
}

// TLS on both ports: ser2net's ssl layer with this key and certificate, asking every client for a
// certificate, which it checks against authDir/<the certificate's CN>/allowed_certs/.
struct Ser2netTls {
    std::string key, cert, authDir;
};

class Ser2net {
public:
    // program: the ser2net to run. lineSettings in ser2net's form ("9600n81", "1200e72"): how
    // the device is set up before a telnet client sets it. charDelay: ser2net's own default, a wait
    // of two characters' time for more bytes from the device before it sends them on.
    Ser2net(std::string program, const std::string &device, const std::string &lineSettings = "9600n81",
            bool charDelay = true, std::optional<Ser2netTls> tls = std::nullopt)
        : program_(std::move(program)), tls_(tls.has_value()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "portwerk-ser2net-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
        // A free port may be taken by another program before ser2net binds it: then again
        // with two others.
        for (int attempt = 0;; ++attempt) {
            rawPort_ = FreeLoopbackPort();
            do
                telnetPort_ = FreeLoopbackPort();
            while (telnetPort_ == rawPort_);
            {
                std::ofstream config(dir_ / "ser2net.yaml");
                std::string options = charDelay ? "" : "      chardelay: false\n";
                std::string ssl;
                if (tls) {
                    options += "      authdir: " + tls->authDir + "\n";
                    ssl = "ssl(key=" + tls->key + ",cert=" + tls->cert + ",clientauth),";
                }
                if (!options.empty())
                    options = "    options:\n" + options;
                config << "%YAML 1.1\n---\n"
                       << "connection: &raw\n"
                       << "    accepter: " << ssl << "tcp,127.0.0.1," << rawPort_ << "\n"
                       << "    connector: serialdev," << device << "," << lineSettings << ",local\n"
                       << options << "connection: &rfc2217\n"
                       << "    accepter: telnet(rfc2217)," << ssl << "tcp,127.0.0.1," << telnetPort_ << "\n"
                       << "    connector: serialdev," << device << "," << lineSettings << ",local\n"
                       << options;
            }
            if (Start())
                return;
            Stop();
            if (attempt == 2) {
                const std::string log = Log();
                std::error_code ec;
                std::filesystem::remove_all(dir_, ec);
                throw std::runtime_error("ser2net does not listen on 127.0.0.1: " + log);
            }
        }
    }
    ~Ser2net() {
        Stop();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    Ser2net(const Ser2net &) = delete;
    Ser2net &operator=(const Ser2net &) = delete;

    // Ends ser2net (SIGTERM), as when it is stopped on the far machine; waits for it.
    void Stop() {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    std::string RawUrl() const {
        return (tls_ ? "tls" : "tcp") + std::string("://127.0.0.1:") + std::to_string(rawPort_);
    }
    std::string Rfc2217Url() const {
        return (tls_ ? "rfc2217+tls" : "rfc2217") + std::string("://127.0.0.1:") +
               std::to_string(telnetPort_);
    }
    std::uint16_t RawPort() const { return rawPort_; }
    std::uint16_t TelnetPort() const { return telnetPort_; }
    std::string Log() const {
        std::ifstream in(dir_ / "log");
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    // Starts ser2net; true once it listens on both ports, false when it ended or does not listen
    // within 10 s.
    bool Start() {
        const std::string config = (dir_ / "ser2net.yaml").string();
        const std::string pidFile = (dir_ / "ser2net.pid").string();
        const std::string log = (dir_ / "log").string();
        // -d: in the foreground, its messages on standard output; -u: no UUCP lock files, so the
        // test never writes into the system's lock directory.
        const char *argv[] = {program_.c_str(), "-d",   "-u", "-c", config.c_str(), "-P",
                              pidFile.c_str(),  nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        const int failed = posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char **>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (failed != 0) {
            pid_ = -1;
            throw std::runtime_error(std::string("cannot start ") + argv[0]);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!ListeningOnLoopback(rawPort_, pid_) || !ListeningOnLoopback(telnetPort_, pid_)) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    std::string program_;
    bool tls_ = false;
    std::filesystem::path dir_;
    std::uint16_t rawPort_ = 0;
    std::uint16_t telnetPort_ = 0;
    pid_t pid_ = -1;
};

} // namespace portwerk::testing
