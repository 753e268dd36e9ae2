// The background post: the worker thread, its terminated flag and kept failure, and the
// wait of PostSynch that keeps the GUI thread's messages flowing.

#include "LoopbackServer.h"

#include "highscores/SynchHttp.h"

#include <QtTest>

#include <atomic>
#include <chrono>
#include <pthread.h>
#include <thread>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
// Sanitizers slow threads down, so the timing tests allow more slack when this is set, and one
// test is skipped.
constexpr bool Sanitized = true;
#else
constexpr bool Sanitized = false;
#endif

namespace
{

const std::string Body = "op=add&nick=abc&speed=300&time=4D14E24F3";

// Content-Length is computed from the body, so "thanks" is announced as 6 bytes.
std::string Ok(const std::string& body)
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

long long Ms(Clock::duration d)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// A worker whose job is handed in.
class TTestWorker : public TBaseSynch
{
public:
    explicit TTestWorker(std::function<void()> job) : FJob(std::move(job)) {}
    // The wait has to happen here and not only in the base: once this destructor is done FJob is
    // destroyed, while the thread could still be running it.
    ~TTestWorker() override { WaitFor(); }

protected:
    // Runs on the worker thread. What the job throws passes through here to the base class, which
    // keeps it for FatalException.
    void DoWork() override { FJob(); }

private:
    std::function<void()> FJob;
};

// A post whose fields the test sets and whose answer it can see.
class TPeekPost : public TSynchPost
{
public:
    TPeekPost(const std::string& url, const std::string& data)
    {
        // The fields are set before Start, so the thread finds them complete and needs no lock.
        FUrl = url;
        FData = data;
    }
    // Only after WaitFor.
    const std::string& response() const { return FResponse; }
};

// Counts what the wait does and keeps the order: 'P' processing, 'S' sleep.
struct TWaitLog {
    // Written only by the thread that calls WaitSynch, so it needs no lock either.
    std::string steps;
    // The callbacks hold a pointer to this log, which therefore has to outlive the wait. The
    // third, empty one means that no earlier wake-up is asked for.
    TSynchWait wait()
    {
        return {[this] {
                    steps += 'P';
                    QCoreApplication::processEvents();
                },
                [this](int ms) {
                    steps += 'S';
                    QThread::msleep(static_cast<unsigned long>(ms));
                },
                {}};
    }
};

} // namespace

// Runs real worker threads against a loopback server and checks both sides of the wait. A worker
// does its job, keeps any exception and then sets its terminated flag; WaitSynch, on the calling
// thread, tests that flag and alternates message processing with sleeps until it is set. PostSynch
// joins the two for one HTTP post and returns the failure, or null. The flag alone ends the wait,
// but the tests call WaitFor before they read what a worker kept. The first test must stay first,
// as its own comment explains.
class TestSynchHttp : public QObject
{
    Q_OBJECT

private slots:
    // First, before any thread of the process has ended: glibc reuses the
    // stacks of ended threads, which would hide a refused start.
    void raisesWhenTheThreadCannotStart()
    {
        if (Sanitized)
            QSKIP("the sanitizers' own thread start does not take a refused stack kindly");
        pthread_attr_t saved;
        // The default attributes apply to each thread started later in the process, so the old
        // ones are saved for restoring.
        QCOMPARE(pthread_getattr_default_np(&saved), 0);
        pthread_attr_t huge;
        pthread_attr_init(&huge);
        // A stack as large as the whole address space: the system refuses it.
        pthread_attr_setstacksize(&huge, std::size_t{1} << 47);
        QCOMPARE(pthread_setattr_default_np(&huge), 0);
        bool raised = false;
        try {
            PostSynch("http://127.0.0.1:1/morvik/highscores.pl", Body, 10);
        } catch (const std::system_error&) {
            raised = true;
        }
        // Restored before the QVERIFY below, because a failed check leaves the slot and later
        // tests would then start with the huge stack.
        pthread_setattr_default_np(&saved);
        pthread_attr_destroy(&huge);
        pthread_attr_destroy(&saved);
        QVERIFY(raised);
    }

    void keepsTheGuiThreadLive()
    {
        TAnswerScript script;
        script.answers = false; // accepts, reads, never answers
        TLoopbackServer server(script);
        THttpPostOptions options;
        // The server never answers, so this limit is what ends the post.
        options.total = 1000ms;
        int ticks = 0;
        QTimer timer;
        // Much shorter than the 100 ms sleep. Qt delivers an overdue timer once and does not catch
        // up, so ticks counts the rounds of processing.
        timer.setInterval(20);
        connect(&timer, &QTimer::timeout, this, [&ticks] { ++ticks; });
        timer.start();
        const auto start = Clock::now();
        PostSynch(server.url(), Body, 100, options);
        const auto took = Clock::now() - start;
        timer.stop();
        // About ten rounds of the wait, each one delivering the timer.
        QVERIFY2(ticks >= 5, qPrintable(QString::number(ticks)));
        // The lower bound shows that the post used its whole second; the upper one allows the
        // limit, one last sleep and some slack.
        QVERIFY2(took >= 950ms && took < 1600ms, qPrintable(QString::number(Ms(took))));
        QVERIFY(server.finish(5s));
    }

    void returnsWithinOneSleepAfterTheJob_data()
    {
        QTest::addColumn<int>("jobMs");
        QTest::addColumn<int>("sleepMs");
        // The flag is tested at about 0, 100, 200 and 300 ms, so a job of 250 ms is noticed some
        // 50 ms late; in the next row 333 ms is noticed at 400.
        QTest::newRow("job 250, sleep 100") << 250 << 100;
        QTest::newRow("job 333, sleep 100") << 333 << 100;
        QTest::newRow("job 120, sleep 50") << 120 << 50;
    }

    void returnsWithinOneSleepAfterTheJob()
    {
        QFETCH(int, jobMs);
        QFETCH(int, sleepMs);
        Clock::time_point jobEnd; // written by the worker before its flag
        TTestWorker worker([&jobEnd, jobMs] {
            std::this_thread::sleep_for(std::chrono::milliseconds(jobMs));
            jobEnd = Clock::now();
        });
        worker.Start();
        WaitSynch(worker, sleepMs);
        // Taken before WaitFor, so that the time to join the thread does not count as lateness.
        const auto returned = Clock::now();
        worker.WaitFor();
        const long long late = Ms(returned - jobEnd);
        // A negative value would mean that the wait returned while the job was still running.
        QVERIFY2(late >= 0 && late <= sleepMs + (Sanitized ? 60 : 25),
                 qPrintable(QString::number(late) + " ms"));
    }

    void postReturnsWithinOneSleepAfterTheAnswer()
    {
        TAnswerScript script;
        script.answer = Ok("thanks");
        script.end = TAnswerScript::TEnd::Close;
        script.delay = 250ms;
        TLoopbackServer server(script);
        PostSynch(server.url(), Body, 100);
        const auto returned = Clock::now();
        // finish comes first, so the server's part is over before endedAt is read.
        QVERIFY(server.finish());
        const long long late = Ms(returned - server.endedAt());
        QVERIFY2(late >= 0 && late <= 100 + (Sanitized ? 60 : 25),
                 qPrintable(QString::number(late) + " ms"));
    }

    void aDoneWorkerCausesNoProcessingAndNoSleep()
    {
        TTestWorker worker([] {});
        worker.Start();
        // Spins until the flag is set, so that WaitSynch finds it set at its very first test.
        while (!worker.Terminated())
            std::this_thread::yield();
        TWaitLog log;
        WaitSynch(worker, 100, log.wait());
        // An empty log shows that the flag is tested before the first processing, not after it.
        QCOMPARE(QString::fromStdString(log.steps), QString());
    }

    void waitAlternatesProcessingAndSleep()
    {
        TTestWorker worker([] { std::this_thread::sleep_for(220ms); });
        worker.Start();
        TWaitLog log;
        // A job of 220 ms with sleeps of 50 ms gives about five rounds, ten steps. Asking for six
        // leaves room for sleeps that run long.
        WaitSynch(worker, 50, log.wait());
        // P S P S ... : processing first, a sleep after each, no processing after the last test.
        QVERIFY2(log.steps.size() >= 6, log.steps.c_str());
        // An even count means that the last step was a sleep, with the flag tested straight after
        // it.
        QCOMPARE(log.steps.size() % 2, std::size_t{0});
        for (std::size_t i = 0; i < log.steps.size(); ++i)
            QCOMPARE(log.steps[i], i % 2 == 0 ? 'P' : 'S');
    }

    // The screen may ask to be woken sooner than sleepMs, never later, and
    // never for a sleep of nothing.
    void wakeInShortensTheSleep_data()
    {
        QTest::addColumn<int>("wakeIn");
        QTest::addColumn<int>("slept");
        // With sleepMs at 100, the sleep is wakeIn held between 1 and 100: 30 stays 30, 500
        // becomes 100, and 0 and -20 become 1.
        QTest::newRow("sooner") << 30 << 30;
        QTest::newRow("later") << 500 << 100;
        QTest::newRow("now") << 0 << 1;
        QTest::newRow("overdue") << -20 << 1;
    }
    void wakeInShortensTheSleep()
    {
        QFETCH(int, wakeIn);
        QFETCH(int, slept);
        TTestWorker worker([] { std::this_thread::sleep_for(150ms); });
        worker.Start();
        std::vector<int> sleeps;
        WaitSynch(worker, 100,
                  {[] { QCoreApplication::processEvents(); },
                   [&sleeps](int ms) {
                       sleeps.push_back(ms);
                       QThread::msleep(static_cast<unsigned long>(ms));
                   },
                   [wakeIn] { return wakeIn; }});
        // Without this the loop below would pass on an empty list.
        QVERIFY(!sleeps.empty());
        for (const int ms : sleeps)
            QCOMPARE(ms, slept);
    }

    void postedSleepIsTheOneAskedFor()
    {
        TLoopbackServer server({Ok("")});
        std::vector<int> sleeps;
        TSynchWait wait{[] { QCoreApplication::processEvents(); },
                        [&sleeps](int ms) {
                            sleeps.push_back(ms);
                            QThread::msleep(static_cast<unsigned long>(ms));
                        },
                        {}};
        PostSynch(server.url(), Body, 7, THttpPostOptions{}, wait);
        // With no wake-up callback the 7 must arrive unchanged. The list may be empty, since a
        // fast post can be done before the first sleep.
        for (const int ms : sleeps)
            QCOMPARE(ms, 7);
    }

    void flagAndKeptFailure()
    {
        std::atomic<bool> ran{false};
        TTestWorker worker([&ran] {
            ran = true;
            // An exception that leaves a std::thread's function ends the program, so the base
            // class has to catch this one on the worker thread.
            throw std::runtime_error("the job failed");
        });
        QVERIFY(!worker.Terminated());
        worker.Start();
        WaitSynch(worker, 10);
        // The flag must be set after a throwing job as well, or WaitSynch would not have returned.
        QVERIFY(worker.Terminated());
        worker.WaitFor();
        QVERIFY(ran);
        QVERIFY(worker.FatalException());
        try {
            // Rethrowing on this thread brings back the original type and message.
            std::rethrow_exception(worker.FatalException());
        } catch (const std::runtime_error& e) {
            QCOMPARE(QString(e.what()), QString("the job failed"));
        }
    }

    void flagSetAfterASuccessfulJob()
    {
        TTestWorker worker([] {});
        worker.Start();
        WaitSynch(worker, 10);
        worker.WaitFor();
        QVERIFY(worker.Terminated());
        QVERIFY(!worker.FatalException());
    }

    void destructorWaitsForTheThread()
    {
        // Declared outside the inner block so that it outlives the worker that writes to it.
        std::atomic<bool> finished{false};
        {
            TTestWorker worker([&finished] {
                // Long enough for the block to end while the job is still running; only a
                // destructor that waits lets the check below see true.
                std::this_thread::sleep_for(200ms);
                finished = true;
            });
            worker.Start();
        }
        QVERIFY(finished);
    }

    void neverStartedWorkerIsFreed()
    {
        std::atomic<bool> ran{false};
        {
            // The destructor calls WaitFor with no thread started, which has to return at once and
            // not run the job.
            TTestWorker worker([&ran] { ran = true; });
        }
        QVERIFY(!ran);
    }

    void startTwiceIsRefused()
    {
        TTestWorker worker([] {});
        worker.Start();
        // The second Start throws and leaves the first thread alone; the destructor still waits
        // for that one.
        QVERIFY_THROWS_EXCEPTION(std::logic_error, worker.Start());
    }

    void postKeepsTheAnswer()
    {
        TLoopbackServer server({Ok("thanks")});
        TPeekPost post(server.url(), Body);
        post.Start();
        WaitSynch(post, 10);
        post.WaitFor();
        QVERIFY(!post.FatalException());
        // Read only after WaitFor, because the worker thread writes the response.
        QCOMPARE(QString::fromStdString(post.response()), QString("thanks"));
    }

    void postKeepsTheFailure()
    {
        TLoopbackServer server({"HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nnah"});
        TPeekPost post(server.url(), Body);
        post.Start();
        WaitSynch(post, 10);
        post.WaitFor();
        // Has to come before the rethrow, since std::rethrow_exception must not be given a null
        // pointer.
        QVERIFY(post.FatalException());
        QVERIFY_THROWS_EXCEPTION(THttpPostError, std::rethrow_exception(post.FatalException()));
        // The text "nah" of the error page is not kept as an answer.
        QCOMPARE(QString::fromStdString(post.response()), QString());
    }

    void failedPostsReturnQuietly_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::newRow("404") << "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
        QTest::newRow("500") << "HTTP/1.1 500 Oops\r\nContent-Length: 0\r\n\r\n";
        // A redirect counts as a failure and is not followed.
        QTest::newRow("302") << "HTTP/1.1 302 Found\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n";
        // The server closes the connection without sending a byte.
        QTest::newRow("closed") << "";
    }

    void failedPostsReturnQuietly()
    {
        QFETCH(QString, answer);
        TAnswerScript script;
        script.answer = answer.toStdString();
        script.end = TAnswerScript::TEnd::Close;
        TLoopbackServer server(script);
        const auto start = Clock::now();
        const std::exception_ptr failure = PostSynch(server.url(), Body, 100); // nothing is raised
        // The failure must end the post promptly, well before a timeout of several seconds could.
        QVERIFY2(Clock::now() - start < 1s, qPrintable(QString::number(Ms(Clock::now() - start))));
        QVERIFY(server.finish());
        // The caller is told that it failed.
        QVERIFY_THROWS_EXCEPTION(THttpPostError, std::rethrow_exception(failure));
    }

    void refusedAndUnresolvedReturnQuietly()
    {
        auto start = Clock::now();
        // PostSynch returns an exception_ptr, so true here means that a failure was reported.
        QVERIFY(
            PostSynch("http://127.0.0.1:" + std::to_string(UnusedPort()) + "/morvik/highscores.pl",
                      Body, 100));
        QVERIFY(Clock::now() - start < 1s);
        start = Clock::now();
        // The .invalid domain is reserved and does not resolve. The limit below is wide because a
        // resolver may take seconds to say so.
        QVERIFY(PostSynch("http://quelvarin-no-such-host.invalid/morvik/highscores.pl", Body, 100));
        QVERIFY(Clock::now() - start < 11s);
    }

    void successfulPostSendsTheRequest()
    {
        TLoopbackServer server({Ok("thanks")});
        QVERIFY(!PostSynch(server.url(), Body, 100)); // no failure
        QVERIFY(server.finish());
        // Comparing with 0 requires the request to start with this line, not merely to contain it.
        QVERIFY(server.request().find("POST /morvik/highscores.pl HTTP/1.0\r\n") == 0);
        // Guards the subtraction below, which is unsigned and would wrap on a request shorter than
        // the body.
        QVERIFY(server.request().size() >= Body.size());
        QCOMPARE(server.request().substr(server.request().size() - Body.size()), Body);
    }
};

QTEST_GUILESS_MAIN(TestSynchHttp)
#include "tst_SynchHttp.moc"
