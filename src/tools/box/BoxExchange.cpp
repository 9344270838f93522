/*
 * Passes each received message to the virtual box, writes one timestamped log line per exchange,
 * and caps how many replies a client may leave unread. Both server transports call Exchange for
 * every request and QueueReply for each non-empty reply, and close the client when QueueReply
 * refuses.
 */
#include "box/BoxExchange.h"

#include "base/TimeAndPaths.h"
#include "common/ToolText.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace ktv::tools {

std::string LogTime()
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
    // Keeps only the part below one second, so 5123 ms since the epoch prints as .123.
    const int ms = int(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    const std::tm tm = LocalTime(t);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
    return text;
}

std::vector<std::uint8_t> Exchange(VirtualBox& box, const std::uint8_t* request, std::size_t size,
                                   const std::function<void(const std::string&)>& log,
                                   const std::function<void()>& afterRequest)
{
    std::vector<std::uint8_t> reply = box.Handle(request, size);
    // Reading back() requires a non-empty box.Log, which the clear below leaves to Handle to
    // refill each time.
    if (log)
        log(LogTime() + " #" + std::to_string(box.RequestCount) + " " +
            DescribeRequest(request, std::min(size, ReportSize)) + " | " + VirtualBox::Describe(box.Log.back()));
    // The log is written; the box itself need not keep it.
    box.Log.clear();
    if (afterRequest)
        afterRequest();
    return reply;
}

bool QueueReply(std::deque<std::vector<std::uint8_t>>& pending, std::vector<std::uint8_t> reply,
                const std::function<void(const std::string&)>& log)
{
    // The check comes before the push, so no more than MaxPendingReplies are held: with 16 queued,
    // the 17th reply is dropped.
    if (pending.size() >= MaxPendingReplies) {
        if (log)
            log(LogTime() + " " + NotReadingText);
        return false;
    }
    pending.push_back(std::move(reply));
    return true;
}

} // namespace ktv::tools
