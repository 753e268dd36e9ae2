// The framing checks made before a body is read, without a socket: a head
// whose body two readers could frame differently is refused.
#include "server/http/Framing.h"

#include <QTest>

// Tests two separate checks on a request head, each driven by its own table. One builds a request
// from a list of fields and asks CheckFraming which error status, if any, its Transfer-Encoding
// and Content-Length call for. The other hands raw bytes to HoldsFoldedLine, because a folded line
// is a matter of line ends and leading blanks, not of parsed fields.
class TestFraming : public QObject
{
    Q_OBJECT

private slots:
    void framing_data();
    void framing();
    void foldedLines_data();
    void foldedLines();
};

void TestFraming::framing_data()
{
    QTest::addColumn<QStringList>("fields"); // "Name: value", in order
    QTest::addColumn<int>("status");         // 0: framed soundly

    QTest::newRow("no body") << QStringList{} << 0;
    QTest::newRow("Content-Length") << QStringList{"Content-Length: 5"} << 0;
    QTest::newRow("chunked") << QStringList{"Transfer-Encoding: chunked"} << 0;
    // The coding is compared without regard to case, and spaces and tabs around it do not count.
    QTest::newRow("chunked, other case and blanks")
        << QStringList{"Transfer-Encoding:  \tChunKed \t"} << 0;
    QTest::newRow("chunked beside Content-Length")
        << QStringList{"Transfer-Encoding: chunked", "Content-Length: 5"} << 400;
    QTest::newRow("Content-Length before chunked")
        << QStringList{"Content-Length: 5", "Transfer-Encoding: chunked"} << 400;
    QTest::newRow("two Transfer-Encodings")
        << QStringList{"Transfer-Encoding: chunked", "Transfer-Encoding: chunked"} << 400;
    // Nothing but the single word chunked is taken; a list is refused even where chunked comes
    // last.
    QTest::newRow("a list ending in chunked")
        << QStringList{"Transfer-Encoding: gzip, chunked"} << 400;
    QTest::newRow("chunked twice in a list")
        << QStringList{"Transfer-Encoding: chunked, chunked"} << 400;
    // Codings that exist but are not supported get 501; a word that names no coding, like "chunky"
    // below, gets 400.
    QTest::newRow("gzip") << QStringList{"Transfer-Encoding: gzip"} << 501;
    QTest::newRow("identity") << QStringList{"Transfer-Encoding: identity"} << 501;
    QTest::newRow("x-compress, upper case") << QStringList{"Transfer-Encoding: X-COMPRESS"} << 501;
    QTest::newRow("unknown coding") << QStringList{"Transfer-Encoding: chunky"} << 400;
    QTest::newRow("chunked with a parameter")
        << QStringList{"Transfer-Encoding: chunked;q=1"} << 400;
    QTest::newRow("empty") << QStringList{"Transfer-Encoding: "} << 400;
}

void TestFraming::framing()
{
    QFETCH(QStringList, fields);
    QFETCH(int, status);
    // 11 is how Beast writes HTTP/1.1.
    Request request{http::verb::post, "/", 11};
    for (const QString& field : fields) {
        // Only the first colon parts name from value. The blank after it stays in the value, and
        // insert, unlike set, keeps a repeated field beside the first.
        const qsizetype colon = field.indexOf(':');
        request.insert(field.left(colon).toStdString(), field.mid(colon + 1).toStdString());
    }
    const std::optional<FramingFault> fault = CheckFraming(request);
    // No fault is written as 0, the value the sound rows expect.
    QCOMPARE(fault ? static_cast<int>(fault->status) : 0, status);
    if (fault)
        QVERIFY(!fault->reason.empty());
}

void TestFraming::foldedLines_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<bool>("folded");

    QTest::newRow("plain") << QByteArray("POST / HTTP/1.1\r\nHost: x\r\nA: b c\r\n") << false;
    QTest::newRow("blanks inside values")
        << QByteArray("POST / HTTP/1.1\r\nHost: x\r\nA:  b\t c \r\n") << false;
    QTest::newRow("line folded with a space")
        << QByteArray("POST / HTTP/1.1\r\nHost: x\r\nA: b\r\n c\r\n") << true;
    // Unfolded, the second line would pass for a Transfer-Encoding field; folded, it is more of
    // the value of A.
    QTest::newRow("line folded with a tab")
        << QByteArray("POST / HTTP/1.1\r\nA: b\r\n\tTransfer-Encoding: chunked\r\n") << true;
    // The line after the request line counts too, not just lines that follow a field.
    QTest::newRow("the first field folded into the request line")
        << QByteArray("POST / HTTP/1.1\r\n Host: x\r\n") << true;
    // A line also ends at a lone line feed, so looking only for CR LF before the blank would miss
    // this.
    QTest::newRow("bare line feeds") << QByteArray("POST / HTTP/1.1\nA: b\n c\n") << true;
    QTest::newRow("a trailer folded") << QByteArray("A: b\r\n c\r\n") << true;
    QTest::newRow("one line") << QByteArray("A: b\r\n") << false;
}

void TestFraming::foldedLines()
{
    QFETCH(QByteArray, head);
    QFETCH(bool, folded);
    // The length is passed along, so the bytes need no terminating zero.
    QCOMPARE(HoldsFoldedLine(std::string_view(head.constData(), head.size())), folded);
}

QTEST_GUILESS_MAIN(TestFraming)
#include "tst_Framing.moc"
