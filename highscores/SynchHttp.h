#pragma once

#include "highscores/HttpPost.h"

#include <atomic>
#include <exception>
#include <functional>
#include <string>
#include <thread>

// Unit SynchHttp: one HTTP POST on a worker thread while the GUI
// thread waits in a loop that processes window messages and sleeps.

// What the wait does between two tests of the flag; tests hand in counting ones.
struct TSynchWait {
    // Processes the pending window messages. Default: QCoreApplication::processEvents().
    std::function<void()> processMessages;
    // Blocks the calling thread. Default: QThread::msleep.
    std::function<void(int ms)> sleep;
    // Milliseconds until the screen next needs the GUI thread (the busy
    // spinner's next frame); a sleep ends then when that comes first.
    // Default: nothing is due, every sleep is the whole sleepMs.
    std::function<int()> wakeIn;
};

// Posts `data` to `url` on a worker thread and returns when the post is over,
// succeeded or failed, processing window messages while it waits. The answer
// is dropped; the result is the failure that ended the post (a THttpPostError
// as a rule), empty after a success. Raises only when the worker thread cannot
// be started. GUI thread.
std::exception_ptr PostSynch(const std::string& url, const std::string& data, int sleepMs);

// The same with the deadlines and the wait handed in.
std::exception_ptr PostSynch(const std::string& url, const std::string& data, int sleepMs,
                             const THttpPostOptions& options, const TSynchWait& wait = {});

// A thread that runs one job (DoWork) and then marks itself terminated. Made
// suspended; Start lets it run. A failure escaping DoWork is kept and freed
// with the object. The destructor waits for a started thread to end; the
// thread never frees its object.
class TBaseSynch
{
public:
    TBaseSynch(const TBaseSynch&) = delete;
    TBaseSynch& operator=(const TBaseSynch&) = delete;
    virtual ~TBaseSynch();

    // Lets the suspended thread run. Throws std::system_error when the thread
    // cannot be started, std::logic_error when it was started before.
    void Start();
    // Sets the terminated flag. Any thread.
    void Terminate();
    // The terminated flag: false at creation, set once the job is over. Any thread.
    bool Terminated() const;
    // Waits until a started thread has ended. Not on the worker thread itself.
    void WaitFor();
    // The failure that escaped DoWork, if any. Only after WaitFor.
    std::exception_ptr FatalException() const { return FFatalException; }

protected:
    TBaseSynch() = default;

    // The job; runs on the worker thread.
    virtual void DoWork() = 0;

    // The answer's body, stored by the job on success; nothing reads it.
    std::string FResponse;

private:
    void ThreadProc();
    void Execute();

    std::atomic<bool> FTerminated{false};
    std::exception_ptr FFatalException; // written by the worker, read after it ended
    std::thread FThread;
};

// The job: posts FData to FUrl and keeps the answer's body in FResponse.
class TSynchPost : public TBaseSynch
{
public:
    TSynchPost() = default;
    // Waits for the thread before FUrl and FData go: DoWork reads them.
    ~TSynchPost() override;

protected:
    void DoWork() override;

    // Written before Start, only read afterwards.
    std::string FUrl;
    std::string FData;
    THttpPostOptions FOptions; // the deadlines and the answer limit

    friend std::exception_ptr PostSynch(const std::string& url, const std::string& data,
                                        int sleepMs, const THttpPostOptions& options,
                                        const TSynchWait& wait);
};

// The wait of PostSynch for a started worker: test the terminated flag; while
// it is false, process messages, sleep `sleepMs` (less when `wait.wakeIn` asks
// for the GUI thread sooner, at least 1 ms), test again. A worker already done
// causes neither message processing nor a sleep.
void WaitSynch(const TBaseSynch& worker, int sleepMs, const TSynchWait& wait = {});
