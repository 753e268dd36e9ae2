#include "highscores/SynchHttp.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <memory>
#include <stdexcept>

TBaseSynch::~TBaseSynch()
{
    WaitFor();
}

void TBaseSynch::Start()
{
    if (FThread.joinable())
        throw std::logic_error("the thread has been started already");
    // Starting the thread orders every write made before it (FUrl, FData)
    // before every read on the new thread.
    FThread = std::thread(&TBaseSynch::ThreadProc, this);
}

void TBaseSynch::Terminate()
{
    FTerminated.store(true);
}

bool TBaseSynch::Terminated() const
{
    return FTerminated.load();
}

void TBaseSynch::WaitFor()
{
    if (!FThread.joinable())
        return;
    Terminate();
    FThread.join();
}

// The thread class's part: run the run method once, keep what escapes it.
void TBaseSynch::ThreadProc()
{
    try {
        Execute();
    } catch (...) {
        FFatalException = std::current_exception();
    }
}

// The run method: the job, then the terminated flag, whether the job returned or failed.
void TBaseSynch::Execute()
{
    struct SetFlag {
        TBaseSynch& worker;
        ~SetFlag() { worker.Terminate(); }
    } setFlag{*this};
    DoWork();
}

TSynchPost::~TSynchPost()
{
    WaitFor();
}

void TSynchPost::DoWork()
{
    // The client, its connection and the copy of the body live only here.
    FResponse = HttpPost(FUrl, FData, FOptions);
}

void WaitSynch(const TBaseSynch& worker, int sleepMs, const TSynchWait& wait)
{
    const int longest = sleepMs > 0 ? sleepMs : 0;
    while (!worker.Terminated()) {
        if (wait.processMessages)
            wait.processMessages();
        else
            QCoreApplication::processEvents();
        // Waking for the screen keeps an animation on its own pace; the flag
        // is still tested at least once per sleepMs.
        const int ms =
            wait.wakeIn ? std::clamp(wait.wakeIn(), std::min(1, longest), longest) : longest;
        if (wait.sleep)
            wait.sleep(ms);
        else
            QThread::msleep(static_cast<unsigned long>(ms));
    }
}

std::exception_ptr PostSynch(const std::string& url, const std::string& data, int sleepMs)
{
    return PostSynch(url, data, sleepMs, THttpPostOptions{});
}

std::exception_ptr PostSynch(const std::string& url, const std::string& data, int sleepMs,
                             const THttpPostOptions& options, const TSynchWait& wait)
{
    // Freed in every case; its destructor waits for the thread to end.
    const auto worker = std::make_unique<TSynchPost>();
    worker->FUrl = url;
    worker->FData = data;
    worker->FOptions = options;
    worker->Start();
    WaitSynch(*worker, sleepMs, wait);
    // The thread keeps a failure just after it has set the flag: its end
    // comes first, then the failure is read.
    worker->WaitFor();
    return worker->FatalException();
}
