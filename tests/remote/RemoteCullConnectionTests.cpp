// What a client on the network can do to the service without or with the token: slow and
// idle connections, oversized or encoded requests, requests after a stop. A phone's /ping is
// answered within a second throughout.
#include "RemoteTestSupport.h"

#include <atomic>
#include <thread>

using namespace remotetest;

namespace {

using RemoteConnections = Session;

// A phone's ping on a connection of its own: the status, or 0 without an answer within a second.
int phonePing(int port, const std::string& tokenQuery)
{
    RawConnection phone(port);
    if (!phone.connected() || !phone.send("GET /ping?" + tokenQuery + " HTTP/1.1\r\nHost: phone\r\n\r\n"))
        return 0;
    return phone.readStatus(1000);
}

std::string headerLines(int count, std::size_t valueSize)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += "X-Filler-" + std::to_string(i) + ": " + std::string(valueSize, 'v') + "\r\n";
    return out;
}

} // namespace

TEST_F(RemoteConnections, OversizedAndEncodedRequestsAreRefusedBeforeTheyAreRead)
{
    startWith(3);
    const std::string decision = R"({"id": "img-01.jpg", "tagged": true})";
    const std::string chunked = "POST /decision?" + tokenQuery
        + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
        + QByteArray::number(qsizetype(decision.size()), 16).toStdString() + "\r\n" + decision + "\r\n0\r\n\r\n";
    struct {
        const char* what;
        std::string request;
        int status;
    } cases[] = {
        { "a 40 KB request line", "GET /ping?" + tokenQuery + "&pad=" + std::string(40 * 1024, 'a') + " HTTP/1.1\r\n\r\n", 414 },
        { "a 40 KB header", "GET /ping?" + tokenQuery + " HTTP/1.1\r\n" + headerLines(1, 40 * 1024) + "\r\n", 431 },
        { "headers past the count", "GET /ping?" + tokenQuery + " HTTP/1.1\r\n" + headerLines(100, 8) + "\r\n", 431 },
        { "headers without a token, 4 MB of them", "GET / HTTP/1.1\r\n" + headerLines(4096, 1000) + "\r\n", 431 },
        { "a chunked body", chunked, 411 },
        { "a chunked body without the token",
          "POST /decision HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 401 },
        { "a gzip body",
          "POST /decision?" + tokenQuery + " HTTP/1.1\r\nHost: x\r\nContent-Encoding: gzip\r\nContent-Length: "
              + std::to_string(decision.size()) + "\r\n\r\n" + decision,
          415 },
        // Refused on its headers: the body is never sent.
        { "a Content-Length past the bound",
          "POST /decision?" + tokenQuery + " HTTP/1.1\r\nHost: x\r\nContent-Length: 70000\r\n\r\n", 413 },
    };
    for (const auto& c : cases) {
        RawConnection client(port);
        ASSERT_TRUE(client.connected());
        // The server may close before the whole request is sent; its answer is still there to read.
        auto sending = std::async(std::launch::async, [&] { return client.send(c.request); });
        EXPECT_EQ(client.readStatus(5000), c.status) << c.what;
        sending.wait();
    }
    QCoreApplication::processEvents();
    for (const ImageItemPtr& item : items)
        EXPECT_FALSE(item->isTagged()) << "no refused decision was applied";
    EXPECT_EQ(phonePing(port, tokenQuery), 200);
}

TEST_F(RemoteConnections, SlowClientsAreCutOffAndThePhoneIsAnsweredMeanwhile)
{
    server->requestHeadLimit = std::chrono::milliseconds(1000);
    startWith(3);
    // Each sends one header line every 300 ms and would never finish its request.
    constexpr int slowClients = 8;
    std::atomic<int> cutOff { 0 };
    std::atomic<bool> finish { false };
    std::vector<std::thread> slow;
    for (int i = 0; i < slowClients; ++i)
        slow.emplace_back([&, i] {
            RawConnection client(port);
            bool open = client.send("GET /ping?" + tokenQuery + " HTTP/1.1\r\nHost: slow\r\n");
            for (int line = 0; open && !finish && line < 40; ++line) {
                open = client.send("X-Slow-" + std::to_string(i) + "-" + std::to_string(line) + ": 1\r\n")
                    && !client.closedWithin(300);
            }
            if (!open || client.closedWithin(0))
                cutOff++;
        });

    // Throughout, the phone's pings are answered within a second each.
    int answered = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(3000);
    while (std::chrono::steady_clock::now() < until) {
        EXPECT_EQ(phonePing(port, tokenQuery), 200) << "ping " << answered;
        ++answered;
        vtest::spinEvents(100);
    }
    EXPECT_GT(answered, 10);
    // Every slow client was cut off long before it would have stopped by itself (12 s).
    EXPECT_TRUE(vtest::waitUntil([&] { return cutOff == slowClients; }, 8000)) << cutOff << " of " << slowClients;
    finish = true;
    for (std::thread& t : slow)
        t.join();
    EXPECT_EQ(get(port, withToken("/manifest")).status, 200);
}

TEST_F(RemoteConnections, AFloodOfIdleConnectionsNeverLocksThePhoneOut)
{
    server->connectionLimit = 16;
    startWith(3);
    // Four times the cap: connections that never send a byte.
    std::vector<std::unique_ptr<RawConnection>> flood;
    for (int i = 0; i < 64; ++i) {
        flood.push_back(std::make_unique<RawConnection>(port));
        ASSERT_TRUE(flood.back()->connected()) << i;
    }
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(phonePing(port, tokenQuery), 200) << "ping " << i;
    // The routes that need the main thread answer too.
    EXPECT_EQ(get(port, withToken("/manifest")).status, 200);
    EXPECT_EQ(post(port, withToken("/cursor"), R"({"index": 1})").status, 200);
    // The service holds no more than its cap: the others were closed to make room.
    const auto stillOpen = [&] {
        int open = 0;
        for (const auto& c : flood)
            open += c->closedWithin(0) ? 0 : 1;
        return open;
    };
    EXPECT_TRUE(vtest::waitUntil([&] { return stillOpen() <= server->connectionLimit; }, 5000)) << stillOpen();
}

TEST_F(RemoteConnections, AStoppedSessionAnswersNothing)
{
    startWith(3);
    RawConnection kept(port);
    const std::string ping = "GET /ping?" + tokenQuery + " HTTP/1.1\r\nHost: phone\r\n\r\n";
    ASSERT_TRUE(kept.send(ping));
    ASSERT_EQ(kept.readStatus(), 200);
    const int oldPort = port;

    store.stopRemoteCullSession();
    kept.send(ping);
    EXPECT_EQ(kept.readStatus(3000), 0) << "a connection opened before the stop";
    EXPECT_TRUE(kept.closedWithin(3000));
    RawConnection late(oldPort);
    EXPECT_TRUE(!late.connected() || (late.send(ping), late.readStatus(3000) == 0)) << "a new connection";
}
