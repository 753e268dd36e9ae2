#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

// How long commits take, in fixed buckets, counted without a lock.
class CommitHistogram
{
public:
    // Upper bounds of the buckets, in seconds; one more bucket takes the rest.
    static constexpr std::array<double, 12> Bounds = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                      0.1,   0.25,   0.5,   1.0,  2.5,   5.0};

    void Record(std::chrono::microseconds took)
    {
        const double seconds = static_cast<double>(took.count()) / 1e6;
        std::size_t bucket = 0;
        while (bucket < Bounds.size() && seconds > Bounds[bucket])
            ++bucket;
        counts_[bucket].fetch_add(1, std::memory_order_relaxed);
        sumMicros_.fetch_add(static_cast<std::uint64_t>(took.count()), std::memory_order_relaxed);
    }
    // Commits in bucket `i` alone (Bounds.size() for the one past the last bound).
    std::uint64_t Count(std::size_t i) const { return counts_[i].load(std::memory_order_relaxed); }
    double SumSeconds() const
    {
        return static_cast<double>(sumMicros_.load(std::memory_order_relaxed)) / 1e6;
    }

private:
    std::array<std::atomic<std::uint64_t>, Bounds.size() + 1> counts_{};
    std::atomic<std::uint64_t> sumMicros_{0};
};

// What the thread that owns the database shows of itself to every other
// thread: whether an add could be stored now and why not, how many scores
// wait, how long commits take. The writer sets it; anything that finds the
// database unusable (a failed commit, a probe, a full disk) may mark it so.
class WriterState
{
public:
    // An add can be stored now.
    void SetReady()
    {
        if (ready_.load(std::memory_order_relaxed))
            return;
        const std::lock_guard lock(mutex_);
        reason_.clear();
        ready_.store(true, std::memory_order_relaxed);
    }
    // It cannot, for `reason`; reachable tells whether the database answers
    // at all (a read-only or full one does).
    void SetNotReady(const std::string& reason, bool reachable)
    {
        const std::lock_guard lock(mutex_);
        reason_ = reason;
        ready_.store(false, std::memory_order_relaxed);
        unreachable_.store(!reachable, std::memory_order_relaxed);
    }
    void SetReachable() { unreachable_.store(false, std::memory_order_relaxed); }

    // Nothing when an add can be stored now; else why not.
    std::optional<std::string> NotReadyReason() const
    {
        if (ready_.load(std::memory_order_relaxed))
            return std::nullopt;
        const std::lock_guard lock(mutex_);
        return reason_;
    }
    bool Reachable() const { return !unreachable_.load(std::memory_order_relaxed); }

    void SetQueued(std::size_t scores) { queued_.store(scores, std::memory_order_relaxed); }
    std::size_t Queued() const { return queued_.load(std::memory_order_relaxed); }

    CommitHistogram& Commits() { return commits_; }
    const CommitHistogram& Commits() const { return commits_; }

private:
    std::atomic<bool> ready_{true};
    std::atomic<bool> unreachable_{false};
    std::atomic<std::size_t> queued_{0};
    mutable std::mutex mutex_; // guards reason_; never taken on a page's path
    std::string reason_;
    CommitHistogram commits_;
};
