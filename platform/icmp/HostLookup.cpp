#include "platform/icmp/HostLookup.h"

#include "base/Interruption.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace hostlookup {

namespace {

// The system's answer, as getaddrinfo gives it; `flags` AI_NUMERICHOST keeps
// it off the name services.
QByteArray resolve(const QByteArray& name, int flags)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;  // one entry per address
    hints.ai_flags = flags;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name.constData(), nullptr, &hints, &found) != 0 || !found)
        return {};
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, &::freeaddrinfo);
    for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET || !entry->ai_addr)
            continue;
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
        std::array<char, INET_ADDRSTRLEN> text{};
        if (!::inet_ntop(AF_INET, &address->sin_addr, text.data(), text.size()))
            return {};
        return QByteArray(text.data());
    }
    return {};
}

// One name's lookup, shared by its thread and whoever waits for it.
struct Lookup {
    explicit Lookup(const QByteArray& looked) : name(looked), done(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) { }
    ~Lookup()
    {
        if (done >= 0)
            ::close(done);
    }
    Lookup(const Lookup&) = delete;
    Lookup& operator=(const Lookup&) = delete;

    const QByteArray name;
    const int done;  // readable once the answer is in
    std::mutex mutex;
    bool finished = false;
    QByteArray address;
};

// The lookups underway, by name. Never destroyed: a thread that outlives
// main() may still take itself out.
struct Underway {
    std::mutex mutex;
    std::map<QByteArray, std::shared_ptr<Lookup>> byName;
};

Underway& underway()
{
    static auto* const lookups = new Underway;
    return *lookups;
}

// Each reason is told once a run: a board that pings every second would
// otherwise fill the log with it.
std::atomic<bool> warnedSilence{false};
std::atomic<bool> warnedCrowd{false};
std::atomic<bool> warnedThread{false};

void runLookup(const std::shared_ptr<Lookup>& lookup)
{
    const QByteArray address = resolve(lookup->name, 0);
    {
        const std::lock_guard lock(lookup->mutex);
        lookup->address = address;
        lookup->finished = true;
    }
    {
        Underway& lookups = underway();
        const std::lock_guard lock(lookups.mutex);
        const auto found = lookups.byName.find(lookup->name);
        if (found != lookups.byName.end() && found->second == lookup)
            lookups.byName.erase(found);
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(lookup->done, &one, sizeof one);
}

// The lookup of the name underway, started when there is none; null when
// none can be started.
std::shared_ptr<Lookup> lookupOf(const QByteArray& name)
{
    Underway& lookups = underway();
    const std::lock_guard lock(lookups.mutex);
    if (const auto found = lookups.byName.find(name); found != lookups.byName.end())
        return found->second;
    if (int(lookups.byName.size()) >= MaxLookupsUnderway) {
        if (!warnedCrowd.exchange(true))
            qWarning("ping: %d lookups still wait for the name services; \"%s\" answers \"timeout\" without one",
                     MaxLookupsUnderway, name.constData());
        return nullptr;
    }
    auto lookup = std::make_shared<Lookup>(name);
    if (lookup->done < 0)
        return nullptr;
    try {
        std::thread(runLookup, lookup).detach();
    } catch (const std::system_error&) {
        if (!warnedThread.exchange(true))
            qWarning("ping: no thread for the lookup of \"%s\"; it answers \"timeout\"", name.constData());
        return nullptr;
    }
    lookups.byName.emplace(name, lookup);
    return lookup;
}

// Waits until the lookup is done, the time is up or the program is to end.
bool awaitLookup(const Lookup& lookup, std::chrono::milliseconds wait)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + wait;
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline || interruption::requested())
            return false;
        std::array<pollfd, 2> watched{{{lookup.done, POLLIN, 0}, {interruption::descriptor(), POLLIN, 0}}};
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        const int ready = ::poll(watched.data(), watched[1].fd >= 0 ? 2 : 1, int(left.count()));
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready > 0 && (watched[0].revents & POLLIN))
            return true;
    }
}

}

std::optional<QByteArray> localHostName()
{
    std::array<char, 260> buffer{};
    if (::gethostname(buffer.data(), buffer.size() - 1) != 0)
        return std::nullopt;
    const QByteArray name(buffer.data());  // up to the first NUL
    if (name.isEmpty())
        return std::nullopt;
    return name;
}

QByteArray firstIPv4Address(const QByteArray& name, std::chrono::milliseconds wait)
{
    // A NUL inside would make the system see another, shorter name.
    if (name.isEmpty() || name.contains('\0'))
        return {};
    // An address in any form the system reads needs no name service and no thread.
    if (const QByteArray numeric = resolve(name, AI_NUMERICHOST); !numeric.isEmpty())
        return numeric;
    if (interruption::requested())
        return {};

    const std::shared_ptr<Lookup> lookup = lookupOf(name);
    if (!lookup)
        return {};
    if (awaitLookup(*lookup, wait)) {
        const std::lock_guard lock(lookup->mutex);
        if (lookup->finished)
            return lookup->address;
    }
    if (!interruption::requested() && !warnedSilence.exchange(true))
        qWarning("ping: the name services did not answer for \"%s\" within %lld ms; the ping answers \"timeout\"",
                 name.constData(), static_cast<long long>(wait.count()));
    return {};
}

Ipv4Address parseIPv4(const QByteArray& dotted)
{
    if (dotted.isEmpty() || dotted.contains('\0'))
        return NoIpv4Address;
    return ::inet_addr(dotted.constData());
}

}
