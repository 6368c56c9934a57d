#pragma once
// The certificates of the TLS tests, made once per test program with openssl by
// make_certificates.sh in a temporary folder that goes when the program ends: a lab CA and
// another, server certificates (good, expired, for another host, from the other CA) and client
// certificates of user "bench" from either CA, with the authdir that ser2net checks clients in.

#include "tests/support/ser2net_server.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace portwerk::testing {

inline const std::filesystem::path &CertificateFolder() {
    struct Folder {
        std::filesystem::path path;
        ~Folder() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    };
    static const Folder folder = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "portwerk-certificates-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        const std::string command = std::string(PORTWERK_MAKE_CERTIFICATES) + " " + pattern;
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("cannot make the test certificates: " + command);
        return Folder{pattern};
    }();
    return folder.path;
}

inline std::string Certificate(const std::string &name) {
    return (CertificateFolder() / name).string();
}

// ser2net with the server certificate of that name ("server", "server-expired", ...).
inline Ser2netTls ServerTls(const std::string &server = "server") {
    return {Certificate(server + ".key"), Certificate(server + ".crt"), Certificate("authdir")};
}

// The settings lines of a TLS entry: the lab CA and the client certificate of that name.
inline std::string ClientSettings(const std::string &client = "client") {
    return "ca=" + Certificate("ca.crt") + "\ncert=" + Certificate(client + ".crt") +
           "\nkey=" + Certificate(client + ".key") + "\n";
}

} // namespace portwerk::testing
