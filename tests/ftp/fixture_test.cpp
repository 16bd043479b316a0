// The shared FTP fixture itself: both servers come up on loopback, answer
// like FTP servers, and go away with their files.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/FtpTestServer.h"

using namespace kestrel::test;

namespace {
// First reply line of a fresh control connection to 127.0.0.1:port.
std::string Greeting(int port) {
    // Opens a plain TCP socket to loopback and reads until a newline has arrived, with each wait
    // capped at 5 seconds; a refused connection, a closed peer or a silent server returns whatever
    // came, possibly an empty string.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string got;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        pollfd p{fd, POLLIN, 0};
        char buf[256];
        while (got.find('\n') == std::string::npos && poll(&p, 1, 5000) > 0) {
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        }
    }
    close(fd);
    return got;
}
}  // namespace

TEST(FtpFixture, PyFtpServerComesUpAndCleansUp) {
    std::filesystem::path root;
    {
        PyFtpServer server;
        ASSERT_TRUE(server.ok());
        root = server.root();
        EXPECT_TRUE(std::filesystem::is_directory(root));
        EXPECT_EQ(Greeting(server.port()).substr(0, 4), "220 ");
        EXPECT_EQ(server.Count("CONNECT"), 1);
    }
    // The folder being gone shows that the server removed its files when it went away.
    EXPECT_FALSE(std::filesystem::exists(root));
}

TEST(FtpFixture, ScriptedServerRunsTheHandlerPerConnection) {
    ScriptedFtpServer server([](ScriptedConnection& c) {
        c.Send("220 hello " + std::to_string(c.index()) + "\r\n");
        c.WaitForClose();
    });
    ASSERT_GT(server.port(), 0);
    // Connections are numbered from 0 in the order they arrive, so the two greetings in turn read
    // "hello 0" and then "hello 1".
    EXPECT_EQ(Greeting(server.port()), "220 hello 0\r\n");
    EXPECT_EQ(Greeting(server.port()), "220 hello 1\r\n");
    // Both handlers end only once Greeting's close() releases their WaitForClose.
    EXPECT_TRUE(server.WaitForEnded(2));
    EXPECT_EQ(server.connections(), 2);
}
