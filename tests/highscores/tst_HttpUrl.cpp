// The parts of an absolute "http" URL that a post uses, alone: host, port,
// target and the Host header, and the URLs that cannot be posted to.

#include "highscores/HttpUrl.h"

#include <QtTest>

// Feeds literal URLs to ParseHttpUrl and compares the optional result, field by field, with the
// expected parts; HostHeader is checked on the parsed value and BareHost on plain host strings. Qt
// Test runs a slot once per row of the table that the slot's _data twin fills, and QFETCH finds a
// column by name and type. A new column therefore has to be added in both places. The rows share
// no state and need no network, so their order does not matter.
class TestHttpUrl : public QObject
{
    Q_OBJECT

private slots:
    // Rows that are refused still fill every column; their empty strings and zero are
    // placeholders, because url() returns before it fetches them.
    void url_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("hostHeader");
        const QString path = "/morvik/highscores.pl";
        QTest::newRow("no port") << "http://scores.example.org/morvik/highscores.pl" << true
                                 << "scores.example.org" << 80 << path << "scores.example.org";
        // An explicit default port has to give the same Host header as no port at all: 80 is left
        // out.
        QTest::newRow("port 80") << "http://scores.example.org:80/morvik/highscores.pl" << true
                                 << "scores.example.org" << 80 << path << "scores.example.org";
        QTest::newRow("port 8417") << "http://localhost:8417/morvik/highscores.pl" << true
                                   << "localhost" << 8417 << path << "localhost:8417";
        QTest::newRow("port 8080") << "http://127.0.0.1:8080/morvik/highscores.pl" << true
                                   << "127.0.0.1" << 8080 << path << "127.0.0.1:8080";
        // 443 is the default of https only, so under http it stays in the Host header.
        QTest::newRow("port 443") << "http://h:443/x" << true << "h" << 443 << "/x"
                                  << "h:443";
        // The port is read as decimal despite the leading zero, and the header rule looks at the
        // value 80, not at the text "080".
        QTest::newRow("port 080") << "http://h:080/x" << true << "h" << 80 << "/x"
                                  << "h";
        // A colon with no digits after it counts as no port, so 80 applies.
        QTest::newRow("empty port") << "http://h:/x" << true << "h" << 80 << "/x"
                                    << "h";
        // The scheme matches in any letter case, while the host comes back exactly as written.
        QTest::newRow("host case kept")
            << "HTTP://Scores.Example.ORG/x" << true << "Scores.Example.ORG" << 80 << "/x"
            << "Scores.Example.ORG";
        // The brackets stay part of the host. The port starts at the colon after "]", not at the
        // first colon of the text.
        QTest::newRow("ipv6") << "http://[::1]:8417/x" << true << "[::1]" << 8417 << "/x"
                              << "[::1]:8417";
        QTest::newRow("ipv6 port 80") << "http://[::1]/x" << true << "[::1]" << 80 << "/x"
                                      << "[::1]";
        QTest::newRow("no path") << "http://h" << true << "h" << 80 << "/"
                                 << "h";
        QTest::newRow("query kept") << "http://h/p?a=1" << true << "h" << 80 << "/p?a=1"
                                    << "h";
        // A fragment is for the client alone and must not reach the request line; the query in the
        // row above must.
        QTest::newRow("fragment dropped") << "http://h/p#top" << true << "h" << 80 << "/p"
                                          << "h";
        QTest::newRow("https") << "https://h/x" << false << "" << 0 << ""
                               << "";
        QTest::newRow("no scheme") << "h/x" << false << "" << 0 << ""
                                   << "";
        QTest::newRow("credentials") << "http://u:p@h/x" << false << "" << 0 << ""
                                     << "";
        QTest::newRow("no host") << "http:///x" << false << "" << 0 << ""
                                 << "";
        QTest::newRow("port 0") << "http://h:0/x" << false << "" << 0 << ""
                                << "";
        // One above the largest 16-bit port. Stored unchecked in 16 bits, 65536 would wrap to 0.
        QTest::newRow("port too big") << "http://h:65536/x" << false << "" << 0 << ""
                                      << "";
        // The last character is the letter o. A parser that stopped at the first non-digit would
        // accept this as port 8.
        QTest::newRow("port not a number") << "http://h:8o/x" << false << "" << 0 << ""
                                           << "";
        // The target goes into the request line, where a blank separates the fields.
        QTest::newRow("blank in path") << "http://h/a b" << false << "" << 0 << ""
                                       << "";
        // Passed through, CR LF would end the request line and make "X: y" a header of its own.
        QTest::newRow("line break") << "http://h/a\r\nX: y" << false << "" << 0 << ""
                                    << "";
        QTest::newRow("bad ipv6") << "http://[::1/x" << false << "" << 0 << ""
                                  << "";
        QTest::newRow("full ipv6") << "http://[2001:db8::8:800:200c:417a]:8080/p" << true
                                   << "[2001:db8::8:800:200c:417a]" << 8080 << "/p"
                                   << "[2001:db8::8:800:200c:417a]:8080";
        QTest::newRow("mapped ipv4")
            << "http://[::ffff:127.0.0.1]/p" << true << "[::ffff:127.0.0.1]" << 80 << "/p"
            << "[::ffff:127.0.0.1]";
        // The "?" ends the port even without a slash, and the target gains the "/" it needs in
        // front: "/?op=show".
        QTest::newRow("query without path")
            << "http://h:8417?op=show" << true << "h" << 8417 << "/?op=show"
            << "h:8417";
        QTest::newRow("highest port") << "http://h:65535/" << true << "h" << 65535 << "/"
                                      << "h:65535";
        QTest::newRow("ipv6 unbracketed") << "http://::1/x" << false << "" << 0 << ""
                                          << "";
        QTest::newRow("empty brackets") << "http://[]/x" << false << "" << 0 << ""
                                        << "";
        // Only a port, a path, a query or the end may follow "]" in the accepted rows.
        QTest::newRow("text after bracket") << "http://[::1]x/" << false << "" << 0 << ""
                                            << "";
        QTest::newRow("bracket in name") << "http://a]b/x" << false << "" << 0 << ""
                                         << "";
        // The value would be 80, yet six digits are refused while "080" passes, so the length
        // counts as well as the value.
        QTest::newRow("six-digit port") << "http://h:000080/x" << false << "" << 0 << ""
                                        << "";
        QTest::newRow("negative port") << "http://h:-1/x" << false << "" << 0 << ""
                                       << "";
        QTest::newRow("ipv6 credentials") << "http://u@[::1]/x" << false << "" << 0 << ""
                                          << "";
        // The two escapes are the UTF-8 bytes of one letter. The second one ends before "r", which
        // is not a hex digit.
        QTest::newRow("non-ASCII host") << "http://sc\xc3\xb3re/x" << false << "" << 0 << ""
                                        << "";
        QTest::newRow("empty") << "" << false << "" << 0 << ""
                               << "";
    }

    void url()
    {
        QFETCH(QString, url);
        QFETCH(bool, valid);
        const auto parsed = ParseHttpUrl(url.toStdString());
        // A failed QCOMPARE leaves the slot, so parsed is not dereferenced below when it is
        // unexpectedly empty.
        QCOMPARE(parsed.has_value(), valid);
        if (!valid)
            return;
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, target);
        QFETCH(QString, hostHeader);
        QCOMPARE(QString::fromStdString(parsed->host), host);
        // QCOMPARE wants the same type on both sides, hence the cast to the column's int.
        QCOMPARE(int(parsed->port), port);
        QCOMPARE(QString::fromStdString(parsed->target), target);
        QCOMPARE(QString::fromStdString(HostHeader(*parsed)), hostHeader);
    }

    void bareHost_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("bare");
        QTest::newRow("name") << "scores.example.org"
                              << "scores.example.org";
        QTest::newRow("ipv4") << "127.0.0.1"
                              << "127.0.0.1";
        QTest::newRow("ipv6") << "[::1]"
                              << "::1";
        // Brackets come off only as a pair; a lone one leaves the text unchanged.
        QTest::newRow("one bracket") << "[::1"
                                     << "[::1";
    }

    void bareHost()
    {
        QFETCH(QString, host);
        QFETCH(QString, bare);
        QCOMPARE(QString::fromStdString(BareHost(host.toStdString())), bare);
    }
};

QTEST_GUILESS_MAIN(TestHttpUrl)
#include "tst_HttpUrl.moc"
