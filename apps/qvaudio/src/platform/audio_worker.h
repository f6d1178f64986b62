// AudioWorker: the one thread "qva-com" on which every Core Audio list and
// probe runs, one job at a time, in a multithreaded COM apartment. Callers on
// any thread send a job and wait for its reply at most a fixed time (15 s);
// when Windows audio hangs they get "no answer" instead of hanging with it.
//
// A job whose caller has already given up is skipped, so a hung driver does
// not pile up work behind it that nobody waits for any more.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace qva {

inline constexpr const char* kAudioNoAnswer = "el audio de Windows no respondió";
inline constexpr std::chrono::milliseconds kAudioJobTimeout{15000};

class AudioJob {
public:
    virtual ~AudioJob() = default;
    virtual void run() = 0;
    // The requester stopped waiting; running the job would help nobody.
    virtual bool abandoned() const = 0;
};

namespace detail {
struct JobQueue {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::unique_ptr<AudioJob>> jobs;
    bool sender_gone = false;
    bool receiver_gone = false;
};
}  // namespace detail

// Sending end of the unbounded job channel. Dropping it ends the worker loop
// once the queued jobs are done.
class JobSender {
public:
    explicit JobSender(std::shared_ptr<detail::JobQueue> q) : q_(std::move(q)) {}
    ~JobSender();
    JobSender(const JobSender&) = delete;
    JobSender& operator=(const JobSender&) = delete;
    // False when the receiving end is gone; the job is dropped then.
    bool send(std::unique_ptr<AudioJob> job);

private:
    std::shared_ptr<detail::JobQueue> q_;
};

// Receiving end; dropping it makes every later send fail and drops queued
// jobs (whose requesters then answer "no answer" at once).
class JobReceiver {
public:
    explicit JobReceiver(std::shared_ptr<detail::JobQueue> q) : q_(std::move(q)) {}
    ~JobReceiver();
    JobReceiver(JobReceiver&&) = default;
    JobReceiver(const JobReceiver&) = delete;
    JobReceiver& operator=(const JobReceiver&) = delete;
    // Waits for the next job; none once the sender is gone and the queue empty.
    std::unique_ptr<AudioJob> receive();

private:
    std::shared_ptr<detail::JobQueue> q_;
};

struct JobChannel {
    std::shared_ptr<JobSender> sender;
    std::unique_ptr<JobReceiver> receiver;
};
JobChannel make_job_channel();

// Body of "qva-com": COM set up once for the thread, then jobs one after
// another until the sender is gone.
void audio_worker_loop(JobReceiver receiver);

// Makes the channel and starts "qva-com" with its receiving end. When the
// thread cannot start the receiver goes with it, so every request answers
// "no answer" at once.
std::shared_ptr<JobSender> start_audio_worker();

// Per-thread set-up of the worker: COM (multithreaded) and the thread's name.
// Defined per platform.
void audio_worker_thread_setup();

namespace detail {
template <class T>
struct ReplySlot {
    std::mutex lock;
    std::condition_variable ready;
    std::optional<T> value;
    bool closed = false;
    bool given_up = false;
};

template <class T>
class TypedJob final : public AudioJob {
public:
    TypedJob(std::function<T()> work, std::shared_ptr<ReplySlot<T>> slot)
        : work_(std::move(work)), slot_(std::move(slot)) {}
    ~TypedJob() override {
        std::lock_guard<std::mutex> g(slot_->lock);
        slot_->closed = true;
        slot_->ready.notify_all();
    }
    void run() override {
        T v = work_();
        std::lock_guard<std::mutex> g(slot_->lock);
        if (!slot_->given_up) slot_->value = std::move(v);
        slot_->closed = true;
        slot_->ready.notify_all();
    }
    bool abandoned() const override {
        std::lock_guard<std::mutex> g(slot_->lock);
        return slot_->given_up;
    }

private:
    std::function<T()> work_;
    std::shared_ptr<ReplySlot<T>> slot_;
};
}  // namespace detail

// Sends `work` to the worker and waits for its reply until the timeout. None
// when the worker is missing, dropped the job or did not answer in time.
template <class T>
std::optional<T> request_audio_job(JobSender* sender, std::function<T()> work,
                                   std::chrono::milliseconds timeout = kAudioJobTimeout) {
    if (!sender) return std::nullopt;
    auto slot = std::make_shared<detail::ReplySlot<T>>();
    if (!sender->send(std::make_unique<detail::TypedJob<T>>(std::move(work), slot)))
        return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock<std::mutex> g(slot->lock);
    slot->ready.wait_until(g, deadline, [&] { return slot->closed; });
    if (slot->value) return std::move(slot->value);
    slot->given_up = true;
    return std::nullopt;
}

}  // namespace qva
