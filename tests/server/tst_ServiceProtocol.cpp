// The edges of what the service takes: nicks the program can and cannot
// send, and the HTTP that browsers, proxies and tools speak beside the
// program's own post.
#include "ClientSockets.h"
#include "HttpExchange.h"
#include "ServiceProcess.h"
#include "StoredScores.h"

#include "protocol/Win1250.h"

#include <QTest>

#include <boost/asio/write.hpp>

#include <memory>

Q_DECLARE_METATYPE(std::string)

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace
{

// The raw answer to `raw` sent on a connection of its own, read until the service closes it.
std::string RawAnswer(std::uint16_t port, std::string_view raw)
{
    net::io_context io;
    tcp::socket socket = ConnectFrom(io, "127.0.0.1", "127.0.0.1", port);
    return RawExchange(socket, raw);
}

} // namespace

class TestServiceProtocol : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void nicks_data();
    void nicks();
    void everyCharacterTheProgramCanSendIsTaken();
    void http_data();
    void http();
    void continueIsSentBeforeTheBody();
    void framing_data();
    void framing();

private:
    std::unique_ptr<ServiceProcess> service_;
};

void TestServiceProtocol::initTestCase()
{
    service_ = std::make_unique<ServiceProcess>(QStringList{"--rate-limit", "0"});
    QVERIFY2(service_->Running(), qPrintable(service_->Problem()));
}

void TestServiceProtocol::nicks_data()
{
    QTest::addColumn<std::string>("nick");
    QTest::addColumn<int>("status");

    // A no-break space (0xA0) shows as a space: taken inside, refused at an
    // end, as if trimmed, and so in a nick of nothing else.
    QTest::newRow("no-break space inside") << std::string("a\xA0z") << 200;
    QTest::newRow("no-break spaces inside") << std::string("a\xA0 \xA0z") << 200;
    QTest::newRow("no-break space first") << std::string("\xA0z") << 400;
    QTest::newRow("no-break space last") << std::string("a\xA0") << 400;
    QTest::newRow("only a no-break space") << std::string("\xA0") << 400;
    QTest::newRow("only no-break spaces") << std::string("\xA0\xA0") << 400;
    QTest::newRow("no-break spaces and spaces") << std::string("\xA0 \xA0") << 400;
    // The soft hyphen (0xAD) shows as nothing: "ab" and "a<soft hyphen>b" look alike.
    QTest::newRow("soft hyphen inside") << std::string("a\xAD"
                                                       "b")
                                        << 400;
    QTest::newRow("only a soft hyphen") << std::string("\xAD") << 400;
    QTest::newRow("soft hyphen last") << std::string("ab\xAD") << 400;
    QTest::newRow("space inside") << std::string("a z") << 200;
    QTest::newRow("space first") << std::string(" abc") << 400;
    QTest::newRow("space last") << std::string("abc ") << 400;
    QTest::newRow("spaces around") << std::string(" abc ") << 400;
    QTest::newRow("blanks only") << std::string("   ") << 400;
    QTest::newRow("one space") << std::string(" ") << 400;
    QTest::newRow("tab first") << std::string("\tabc") << 400;
    QTest::newRow("line feed last") << std::string("abc\n") << 400;
    QTest::newRow("NUL last") << std::string("abc\0", 4) << 400;
    // Bytes Windows-1250 leaves undefined, anywhere.
    for (const char* nick : {"a\x81", "\x83z", "a\x88z", "\x90", "a\x98z"})
        QTest::newRow(
            qPrintable(QString("undefined byte %1")
                           .arg(static_cast<unsigned char>(
                                    std::string(nick).find_first_of("\x81\x83\x88\x90\x98")),
                                0, 16)))
            << std::string(nick) << 400;
}

void TestServiceProtocol::nicks()
{
    QFETCH(std::string, nick);
    QFETCH(int, status);
    const std::size_t before = StoredScores(service_->Database()).size();
    QCOMPARE(Exchange(service_->Port(), ProgramPost(ValidBody(nick, 321), 0)).status, status);
    const auto after = StoredScores(service_->Database());
    QCOMPARE(after.size(), before + (status == 200 ? 1 : 0));
    if (status == 200)
        QCOMPARE(after.back().first, nick);
}

void TestServiceProtocol::everyCharacterTheProgramCanSendIsTaken()
{
    // Every byte the nick box can produce that a reader can see, by the
    // program's own code page: printable ASCII and each Windows-1250 letter or
    // sign, the no-break space among them, inside a nick.
    int taken = 0;
    for (int byte = 0x21; byte <= 0xFF; ++byte) {
        const std::string character(1, static_cast<char>(byte));
        const bool softHyphen = byte == 0xAD;
        if (byte == 0x7F || softHyphen || Utf8FromWin1250(character) == "\xEF\xBF\xBD") // U+FFFD
            continue;
        const int status =
            Exchange(service_->Port(), ProgramPost(ValidBody("a" + character + "z", 500), 0))
                .status;
        QVERIFY2(status == 200, qPrintable(QString("byte 0x%1: %2").arg(byte, 0, 16).arg(status)));
        ++taken;
    }
    // All but DEL, the soft hyphen and the five undefined bytes.
    QCOMPARE(taken, 0xFF - 0x21 + 1 - 1 - 1 - 5);
}

void TestServiceProtocol::http_data()
{
    QTest::addColumn<std::string>("request");
    QTest::addColumn<std::string>("statusLine");
    QTest::addColumn<bool>("hasBody");

    const auto get = [](const std::string& target, const std::string& version = "HTTP/1.1") {
        return "GET " + target + " " + version + "\r\nHost: x\r\nConnection: close\r\n\r\n";
    };
    const auto head = [](const std::string& target) {
        return "HEAD " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    };
    // HEAD: the GET answer's head, Content-Length included, without the body.
    QTest::newRow("HEAD table") << head("/morvik/highscores.pl?op=show")
                                << std::string("HTTP/1.1 200") << false;
    QTest::newRow("HEAD home") << head("/") << std::string("HTTP/1.1 200") << false;
    QTest::newRow("HEAD unknown path") << head("/nothing") << std::string("HTTP/1.1 404") << false;
    QTest::newRow("HEAD bad op") << head("/morvik/highscores.pl?op=add")
                                 << std::string("HTTP/1.1 400") << false;
    // Absolute-form targets, as sent to a proxy.
    QTest::newRow("absolute table") << get("http://scores.example.org/morvik/highscores.pl?op=show")
                                    << std::string("HTTP/1.1 200") << true;
    QTest::newRow("absolute home with port, upper-case scheme")
        << get("HTTP://scores.example.org:8417/?morvik") << std::string("HTTP/1.1 200") << true;
    QTest::newRow("absolute bare host")
        << get("http://scores.example.org") << std::string("HTTP/1.1 200") << true;
    QTest::newRow("absolute unknown path")
        << get("http://x/nothing") << std::string("HTTP/1.1 404") << true;
    QTest::newRow("absolute post")
        << ("POST http://x/morvik/highscores.pl HTTP/1.0\r\nContent-Length: " +
            std::to_string(ValidBody("absolute", 222).size()) + "\r\n\r\n" +
            ValidBody("absolute", 222))
        << std::string("HTTP/1.0 200") << true;
    // The table's query: parameters it does not know are left alone.
    QTest::newRow("op=show and a tracker")
        << get("/morvik/highscores.pl?op=show&utm_source=x") << std::string("HTTP/1.1 200") << true;
    QTest::newRow("a tracker first") << get("/morvik/highscores.pl?fbclid=Iw%41R&op=show")
                                     << std::string("HTTP/1.1 200") << true;
    QTest::newRow("op=show escaped")
        << get("/morvik/highscores.pl?op=%73how") << std::string("HTTP/1.1 200") << true;
    QTest::newRow("op given twice")
        << get("/morvik/highscores.pl?op=show&op=show") << std::string("HTTP/1.1 400") << true;
    QTest::newRow("op=show and another op")
        << get("/morvik/highscores.pl?op=show&op=add") << std::string("HTTP/1.1 400") << true;
    QTest::newRow("op with a bad value")
        << get("/morvik/highscores.pl?op=shows&x=1") << std::string("HTTP/1.1 400") << true;
    QTest::newRow("op without a value")
        << get("/morvik/highscores.pl?op&x=1") << std::string("HTTP/1.1 400") << true;
    QTest::newRow("only unknown parameters")
        << get("/morvik/highscores.pl?utm_source=x") << std::string("HTTP/1.1 400") << true;
    // Errors in the version the client spoke.
    QTest::newRow("HTTP/1.0 malformed header")
        << std::string("GET / HTTP/1.0\r\nno colon here\r\n\r\n") << std::string("HTTP/1.0 400")
        << true;
    QTest::newRow("HTTP/1.0 bad target byte")
        << std::string("GET /\x01 HTTP/1.0\r\n\r\n") << std::string("HTTP/1.0 400") << true;
    QTest::newRow("HTTP/1.0 body too long")
        << std::string("POST /morvik/highscores.pl HTTP/1.0\r\nContent-Length: 100000\r\n\r\n")
        << std::string("HTTP/1.0 413") << true;
    QTest::newRow("HTTP/1.0 unknown path")
        << get("/nothing", "HTTP/1.0") << std::string("HTTP/1.0 404") << true;
    std::string fields;
    for (int i = 0; i < 100; ++i)
        fields += "X-" + std::to_string(i) + ": y\r\n";
    QTest::newRow("101 fields") << "GET / HTTP/1.1\r\n" + fields + "Connection: close\r\n\r\n"
                                << std::string("HTTP/1.1 431") << true;
    // Host and: an HTTP/1.1 request must name its host.
    QTest::newRow("100 fields") << "GET / HTTP/1.1\r\nHost: x\r\n" +
                                       fields.substr(fields.find("X-2:")) +
                                       "Connection: close\r\n\r\n"
                                << std::string("HTTP/1.1 200") << true;
    QTest::newRow("HTTP/1.1 malformed header")
        << std::string("GET / HTTP/1.1\r\nno colon here\r\n\r\n") << std::string("HTTP/1.1 400")
        << true;
}

void TestServiceProtocol::http()
{
    QFETCH(std::string, request);
    QFETCH(std::string, statusLine);
    QFETCH(bool, hasBody);
    const std::string answer = RawAnswer(service_->Port(), request);
    QVERIFY2(answer.rfind(statusLine, 0) == 0, answer.c_str());
    const std::size_t headEnd = answer.find("\r\n\r\n");
    QVERIFY(headEnd != std::string::npos);
    const std::size_t length = answer.find("Content-Length: ");
    QVERIFY(length != std::string::npos && length < headEnd);
    const std::size_t stated = std::stoul(answer.substr(length + 16));
    QVERIFY(stated > 0);
    QCOMPARE(answer.size() - headEnd - 4, hasBody ? stated : std::size_t(0));
}

void TestServiceProtocol::continueIsSentBeforeTheBody()
{
    const std::string body = ValidBody("patient", 345);
    const std::string head = "POST /morvik/highscores.pl HTTP/1.1\r\nHost: x\r\n"
                             "Content-Type: application/x-www-form-urlencoded\r\n"
                             "Expect: 100-continue\r\nConnection: close\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n";
    net::io_context io;
    tcp::socket client = ConnectFrom(io, "127.0.0.1", "127.0.0.1", service_->Port());
    net::write(client, net::buffer(head));
    // The client waits for the interim answer; it comes at once.
    const std::string interim = ReadUntil(client, "\r\n\r\n", std::chrono::seconds(5));
    QCOMPARE(interim, std::string("HTTP/1.1 100 Continue\r\n\r\n"));
    const std::string answer = RawExchange(client, body);
    QVERIFY2(answer.rfind("HTTP/1.1 200", 0) == 0, answer.c_str());
    QCOMPARE(StoredScores(service_->Database()).back(),
             std::make_pair(std::string("patient"), 345));
}

void TestServiceProtocol::framing_data()
{
    QTest::addColumn<std::string>("request");
    QTest::addColumn<int>("status");

    // A valid score, framed as the head says; kept alive unless refused.
    const std::string body = ValidBody("framed", 432);
    const auto post = [&](const std::string& fields, const std::string& framedBody) {
        return "POST /morvik/highscores.pl HTTP/1.1\r\nHost: x\r\n" + fields + "\r\n" + framedBody;
    };
    const auto hex = [](std::size_t size) {
        return QByteArray::number(qulonglong(size), 16).toStdString();
    };
    const std::string chunked = hex(body.size()) + "\r\n" + body + "\r\n0\r\n\r\n";
    const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
    const auto coding = [&](const std::string& value) {
        return post("Transfer-Encoding: " + value + "\r\n", chunked);
    };

    // Each taken score of its own speed, so that none is a repeat of another.
    const auto taken = [&](const std::string& coding, int speed, const std::string& trailer) {
        const std::string own = ValidBody("framed", speed);
        return post("Transfer-Encoding: " + coding + "\r\n",
                    hex(own.size()) + "\r\n" + own + "\r\n0\r\n" + trailer + "\r\n");
    };
    QTest::newRow("chunked") << taken("chunked", 433, "") << 200;
    QTest::newRow("CHUNKED") << taken("CHUNKED", 434, "") << 200;
    QTest::newRow("chunked, trailer") << taken("chunked", 435, "X-Note: fine\r\n") << 200;
    // Anything else is refused before the body is read: read by another
    // reader it would frame the bytes differently.
    QTest::newRow("chunked, identity") << coding("chunked, identity") << 400;
    QTest::newRow("identity, chunked") << coding("identity, chunked") << 400;
    QTest::newRow("gzip, chunked") << coding("gzip, chunked") << 400;
    QTest::newRow("xchunked") << coding("xchunked") << 400;
    QTest::newRow("chunked with a parameter") << coding("chunked;q=1") << 400;
    QTest::newRow("empty coding") << coding("") << 400;
    QTest::newRow("gzip") << coding("gzip") << 501;
    QTest::newRow("gzip on a GET")
        << std::string("GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n") << 501;
    QTest::newRow("two Transfer-Encoding lines")
        << post("Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", chunked) << 400;
    QTest::newRow("chunked, then Content-Length")
        << post("Transfer-Encoding: chunked\r\n" + length, chunked) << 400;
    QTest::newRow("Content-Length, then chunked")
        << post(length + "Transfer-Encoding: chunked\r\n", chunked) << 400;
    QTest::newRow("xchunked beside Content-Length")
        << post("Transfer-Encoding: xchunked\r\n" + length, body) << 400;
    // Folded lines, which a reader may join to the line before or not.
    QTest::newRow("folded Transfer-Encoding")
        << post("Transfer-Encoding: x\r\n chunked\r\n", chunked) << 400;
    QTest::newRow("folded with a tab") << post(length + "X-Note: a\r\n\tb\r\n", body) << 400;
    QTest::newRow("first field line folded")
        << std::string("GET / HTTP/1.1\r\n Host: x\r\n\r\n") << 400;
    QTest::newRow("folded trailer")
        << post("Transfer-Encoding: chunked\r\n",
                hex(body.size()) + "\r\n" + body + "\r\n0\r\nX-Note: a\r\n b\r\n\r\n")
        << 400;
}

void TestServiceProtocol::framing()
{
    QFETCH(std::string, request);
    QFETCH(int, status);
    const std::size_t before = StoredScores(service_->Database()).size();
    net::io_context io;
    tcp::socket socket = ConnectFrom(io, "127.0.0.1", "127.0.0.1", service_->Port());
    net::write(socket, net::buffer(request));
    // A score is answered on a connection kept alive; a refusal, and then the end of it.
    const std::string answer =
        ReadUntil(socket, status == 200 ? "score stored\n" : "", std::chrono::seconds(10));
    QVERIFY2(StatusOf(answer) == status, answer.c_str());
    // One answer, for the request as a whole.
    QCOMPARE(QByteArray::fromStdString(answer).count("HTTP/1.1 "), 1);
    QCOMPARE(StoredScores(service_->Database()).size(), before + (status == 200 ? 1 : 0));
    // A refused request ends its connection: nothing after it can be read in.
    if (status != 200)
        QVERIFY(ClosedByService(socket));
}

QTEST_GUILESS_MAIN(TestServiceProtocol)
#include "tst_ServiceProtocol.moc"
