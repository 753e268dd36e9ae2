// The program's own post code sends a score to the real service: the request
// as the program writes it is taken, stored and shown.
#include "ServiceProcess.h"
#include "StoredScores.h"

#include "highscores/SynchHttp.h"
#include "protocol/ScrambleNick.h"
#include "protocol/SubmissionBody.h"
#include "protocol/Win1250.h"

#include "HttpExchange.h"

#include <QTest>

class TestServiceProgramPost : public QObject
{
    Q_OBJECT

private slots:
    void polishNickReachesTheTable();
};

void TestServiceProgramPost::polishNickReachesTheTable()
{
    ServiceProcess service;
    QVERIFY2(service.Running(), qPrintable(service.Problem()));
    const std::string nick = *Win1250FromUtf8("Łódź żółw");
    const int speed = 287;

    // "localhost" as in the program's address, which may resolve to ::1 first.
    const std::string url =
        "http://localhost:" + std::to_string(service.Port()) + "/morvik/highscores.pl";
    PostSynch(url, ComposeSubmissionBody(nick, speed, ScrambleNick(nick, speed)), 100);

    const auto stored = StoredScores(service.DatabasePath());
    QCOMPARE(stored.size(), std::size_t(1));
    QCOMPARE(stored.front().first, nick);
    QCOMPARE(stored.front().second, speed);
    QTRY_VERIFY2(service.Log().contains("POST /morvik/highscores.pl 200"),
                 qPrintable(service.Log()));

    const std::string page =
        Exchange(service.Port(), SimpleRequest("GET", "/morvik/highscores.pl?op=show")).body;
    QVERIFY(QString::fromStdString(page).contains(
        u"\">Łódź żółw</a></td><td class=\"speed\">287</td>"_qs));
}

QTEST_GUILESS_MAIN(TestServiceProgramPost)
#include "tst_ServiceProgramPost.moc"
