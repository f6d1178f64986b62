/*
 * Passes jobs from any number of callers to one worker thread through a mutex-guarded queue shared
 * by both ends. Each end marks itself gone on destruction: the worker then finishes what is queued
 * and stops, or later sends fail.
 */
#include "audio_worker.h"

#include "thread_start.h"

#include <system_error>
#include <thread>

namespace qva {

JobSender::~JobSender() {
    std::lock_guard<std::mutex> g(q_->lock);
    // Set under the lock so the receiver cannot miss it between testing its condition and going to
    // sleep.
    q_->sender_gone = true;
    q_->wake.notify_all();
}

bool JobSender::send(std::unique_ptr<AudioJob> job) {
    std::unique_lock<std::mutex> g(q_->lock);
    if (q_->receiver_gone) {
        g.unlock();
        job.reset();  // outside the lock: its destructor wakes its requester
        return false;
    }
    q_->jobs.push_back(std::move(job));
    q_->wake.notify_one();
    return true;
}

JobReceiver::~JobReceiver() {
    if (!q_) return;  // moved from
    std::deque<std::unique_ptr<AudioJob>> dropped;
    {
        std::lock_guard<std::mutex> g(q_->lock);
        q_->receiver_gone = true;
        // The jobs are swapped out and destroyed after the lock is released, since their
        // destructors may wake requesters.
        dropped.swap(q_->jobs);
    }
}

std::unique_ptr<AudioJob> JobReceiver::receive() {
    std::unique_lock<std::mutex> g(q_->lock);
    q_->wake.wait(g, [&] { return !q_->jobs.empty() || q_->sender_gone; });
    // Testing the queue rather than the flag lets remaining jobs drain after the sender is gone.
    if (q_->jobs.empty()) return nullptr;
    auto job = std::move(q_->jobs.front());
    q_->jobs.pop_front();
    return job;
}

JobChannel make_job_channel() {
    auto q = std::make_shared<detail::JobQueue>();
    return JobChannel{std::make_shared<JobSender>(q), std::make_unique<JobReceiver>(q)};
}

void audio_worker_loop(JobReceiver receiver) {
    audio_worker_thread_setup();
    while (auto job = receiver.receive()) {
        if (!job->abandoned()) job->run();
        job.reset();
    }
}

std::shared_ptr<JobSender> start_audio_worker() {
    JobChannel ch = make_job_channel();
    // When the thread cannot start, the receiver dies with the body: later
    // sends fail and answer "no answer".
    std::shared_ptr<JobReceiver> receiver = std::move(ch.receiver);
    start_detached_thread([receiver] { audio_worker_loop(std::move(*receiver)); });
    return ch.sender;
}

}  // namespace qva
