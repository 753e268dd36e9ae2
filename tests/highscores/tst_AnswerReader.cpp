// The answer to a post read from bytes alone, whole and a byte at a time:
// what is taken, what is refused and why, and the caps on body and framing.

#include "highscores/AnswerReader.h"

#include <QtTest>

#include <algorithm>
#include <cstring>
#include <string>

namespace
{

// Feeds `answer` in pieces of `piece` bytes, then the end of the stream if
// `close` and the answer is not over yet.
TAnswerOutcome Read(const std::string& answer, std::size_t piece, bool close,
                    std::size_t bodyLimit = 1024, std::size_t framingLimit = 1024)
{
    TAnswerReader reader(bodyLimit, framingLimit);
    for (std::size_t at = 0; at < answer.size();) {
        if (reader.Full())
            return {false, {}, TPostFailure::BadAnswer, "full", 0};
        const auto room = reader.Room();
        const std::size_t size = std::min({piece, answer.size() - at, room.size()});
        std::memcpy(room.data(), answer.data() + at, size);
        at += size;
        if (auto outcome = reader.Received(size))
            return *outcome;
    }
    if (close)
        return reader.EndOfStream();
    return {false, {}, TPostFailure::NoAnswer, "still waiting", 0};
}

QString KindName(const TAnswerOutcome& outcome)
{
    if (outcome.taken)
        return "taken";
    switch (outcome.kind) {
    case TPostFailure::NoAnswer:
        return "no answer";
    case TPostFailure::BadAnswer:
        return "bad answer";
    case TPostFailure::Status:
        return "status";
    case TPostFailure::Location:
        return "location";
    default:
        return "other";
    }
}

} // namespace

class TestAnswerReader : public QObject
{
    Q_OBJECT

private slots:
    void answers_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("close");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("content-length")
            << QByteArray("HTTP/1.0 200 OK\r\nContent-Length: 6\r\n\r\nthanks") << false << "taken"
            << 200 << QByteArray("thanks");
        QTest::newRow("chunked") << QByteArray(
                                        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                        "3\r\ntha\r\n3\r\nnks\r\n0\r\n\r\n")
                                 << false << "taken" << 200 << QByteArray("thanks");
        QTest::newRow("up to the close") << QByteArray("HTTP/1.0 200 OK\r\n\r\nthanks") << true
                                         << "taken" << 200 << QByteArray("thanks");
        QTest::newRow("interim answers skipped")
            << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n"
                          "HTTP/1.1 204 No Content\r\n\r\n")
            << false << "taken" << 204 << QByteArray();
        QTest::newRow("404") << QByteArray("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n")
                             << false << "status" << 404 << QByteArray();
        QTest::newRow("101 is final") << QByteArray("HTTP/1.1 101 Switching\r\n\r\n") << false
                                      << "status" << 101 << QByteArray();
        QTest::newRow("redirect") << QByteArray("HTTP/1.0 302 Found\r\nLocation: /x\r\n"
                                                "Content-Length: 0\r\n\r\n")
                                  << false << "status" << 302 << QByteArray();
        QTest::newRow("2xx with location")
            << QByteArray("HTTP/1.0 201 Created\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n")
            << false << "location" << 201 << QByteArray();
        QTest::newRow("declared body over the limit")
            << QByteArray("HTTP/1.0 200 OK\r\nContent-Length: 1025\r\n\r\n") << false
            << "bad answer" << 0 << QByteArray();
        QTest::newRow("close-delimited body over the limit")
            << QByteArray("HTTP/1.0 200 OK\r\n\r\n") + QByteArray(1100, 'x') << true << "bad answer"
            << 0 << QByteArray();
        QTest::newRow("head over the framing cap")
            << QByteArray("HTTP/1.0 200 OK\r\nX: ") + QByteArray(2000, 'y') + "\r\n\r\n"
            << false << "bad answer" << 0 << QByteArray();
        QTest::newRow("interim answers over the framing cap")
            << QByteArray("HTTP/1.1 100 Continue\r\n\r\n").repeated(60) << false << "bad answer"
            << 0 << QByteArray();
        QTest::newRow("not HTTP") << QByteArray("SSH-2.0-OpenSSH\r\n\r\n") << false << "bad answer"
                                  << 0 << QByteArray();
        QTest::newRow("closed within the head") << QByteArray("HTTP/1.0 200 OK\r\nContent-") << true
                                                << "no answer" << 0 << QByteArray();
        QTest::newRow("closed within the body")
            << QByteArray("HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nthanks") << true
            << "no answer" << 0 << QByteArray();
    }

    void answers()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, close);
        QFETCH(QString, kind);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
            const TAnswerOutcome outcome = Read(answer.toStdString(), piece, close);
            QVERIFY2(
                KindName(outcome) == kind,
                qPrintable(QString("piece %1: %2 (%3)")
                               .arg(piece)
                               .arg(KindName(outcome), QString::fromStdString(outcome.failure))));
            QCOMPARE(int(outcome.status), status);
            QCOMPARE(QByteArray::fromStdString(outcome.body), body);
        }
    }
};

QTEST_GUILESS_MAIN(TestAnswerReader)
#include "tst_AnswerReader.moc"
