// main/parallel_run.cpp: parallel_run
#include "main/parallel.h"
#include "main/failure.h"
#include "main/owned.h"
#include "report/report.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>
#include <algorithm>

namespace {

// On the thread that called parallel_run, that run's stop flag while it runs.
thread_local std::atomic<bool> *calling_for = nullptr;

// An item's sink: its lines kept, each a kind byte ('r' report, 'w'
// warning) and the text with its terminating zero.
struct item_sink {
    vorex_sink sink;
    std::atomic<bool> *stop, *asked;
    const vorex_sink *caller;  // asked on the caller's own thread
    char *lines;
    size_t used, room;
};

// The items' sinks, their lines freed however the run ends.
struct item_sinks {
    owned<item_sink> at;
    int count;
    ~item_sinks()
    {
        for (int i = 0; i < count; i++)
            free(at[i].lines);
    }
};

void keep(item_sink *s, char kind, const char *line)
{
    const size_t length = strlen(line) + 2;
    if (s->used + length > s->room) {
        const size_t room = std::max(2 * s->room, s->used + length + 256);
        s->lines = (char *)myRealloc(s->lines, room);  // kept as it was on failure
        s->room = room;
    }
    s->lines[s->used] = kind;
    memcpy(s->lines + s->used + 1, line, length - 1);
    s->used += length;
}

void kept_report(void *context, const char *line) { keep((item_sink *)context, 'r', line); }
void kept_warning(void *context, const char *line) { keep((item_sink *)context, 'w', line); }
// A step an item reports reaches the caller from the caller's own thread
// alone; the others' are dropped (the caller's next one counts them).
void kept_step(void *context, int done, int total)
{
    item_sink *s = (item_sink *)context;
    if (calling_for == s->stop)
        report_step(s->caller, done, total);
}
bool kept_cancelled(void *context)
{
    item_sink *s = (item_sink *)context;
    if (!s->stop->load() && calling_for == s->stop && report_cancelled(s->caller)) {
        s->asked->store(true);
        s->stop->store(true);
    }
    return s->stop->load();
}

}  // namespace

void parallel_run(int items, int threads, const vorex_sink *sink, long long done,
                  long long total, const parallel_work &work)
{
    if (items <= 0)
        return;
    auto step = [&](long long finished) {
        if (total > 0)
            report_step(sink, (int)(done + finished), (int)total);
    };
    if (threads <= 1 || items == 1) {
        for (int i = 0; i < items; i++) {
            if (report_cancelled(sink))
                cancel_error();
            work(i, 0, sink);
            step(i + 1);
        }
        return;
    }

    // The caller's request, heard between items and within the caller's
    // thread's own (kept_cancelled), stops the handing out; so does a
    // failure, which is no request.
    std::atomic<bool> stop{false}, asked{false};
    std::atomic<int> next{0};
    std::mutex lock;
    std::condition_variable idle;
    int finished = 0, running = 0;
    std::exception_ptr failed;
    item_sinks sinks = {owned_calloc<item_sink>((size_t)items), items};
    for (int i = 0; i < items; i++) {
        item_sink &s = sinks.at[i];
        s.sink = vorex_sink{};
        s.sink.context = &s;
        s.sink.report = kept_report;
        s.sink.warning = kept_warning;
        s.sink.cancelled = kept_cancelled;
        s.sink.step = kept_step;
        s.stop = &stop;
        s.asked = &asked;
        s.caller = sink;
    }
    // Takes and does one item; false when none is left or the run stops.
    auto one = [&](int worker) {
        if (stop.load())
            return false;
        const int i = next.fetch_add(1);
        if (i >= items)
            return false;
        try {
            work(i, worker, &sinks.at[i].sink);
        } catch (...) {
            std::lock_guard<std::mutex> held(lock);
            if (!failed)
                failed = std::current_exception();
            stop.store(true);
        }
        std::lock_guard<std::mutex> held(lock);
        finished++;
        idle.notify_all();
        return true;
    };
    auto loop = [&](int worker) {
        while (one(worker)) {
        }
        std::lock_guard<std::mutex> held(lock);
        running--;
        idle.notify_all();
    };

    struct calling {
        std::atomic<bool> *before;
        ~calling() { calling_for = before; }
    } restore = {calling_for};
    calling_for = &stop;
    std::vector<std::thread> pool;
    const int want = std::min(threads, items);
    running = 1;
    for (int w = 1; w < want; w++) {
        try {
            {
                std::lock_guard<std::mutex> held(lock);
                running++;
            }
            pool.emplace_back(loop, w);
        } catch (const std::exception &) {  // no thread, or no memory for one
            std::lock_guard<std::mutex> held(lock);
            running--;
            break;
        }
    }
    auto heed = [&] {
        if (!asked.load() && report_cancelled(sink)) {
            asked.store(true);
            stop.store(true);
        }
    };
    for (;;) {
        heed();
        if (!one(0))
            break;
        int now;
        {
            std::lock_guard<std::mutex> held(lock);
            now = finished;
        }
        step(now);
    }
    {
        std::unique_lock<std::mutex> held(lock);
        running--;
        while (running > 0) {
            idle.wait_for(held, std::chrono::milliseconds(50));
            const int now = finished;
            held.unlock();
            heed();
            step(now);
            held.lock();
        }
    }
    for (std::thread &t : pool)
        t.join();
    if (asked.load())
        cancel_error();
    if (failed)
        std::rethrow_exception(failed);
    for (int i = 0; i < items; i++) {
        const item_sink &s = sinks.at[i];
        for (size_t at = 0; at < s.used; at += strlen(s.lines + at + 1) + 2) {
            const char *line = s.lines + at + 1;
            if (s.lines[at] == 'w')
                report_warning(sink, "%s", line);
            else
                report_line(sink, "%s", line);
        }
    }
}
