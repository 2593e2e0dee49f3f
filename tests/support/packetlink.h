#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>

// A link at the level of IP packets between the test's own network namespace (the tool's side)
// and a second one made for the site: two TUN devices joined by a forwarder thread that holds
// each packet half a round trip. TCP runs end to end, so keep-alive probes meet the far side's
// kernel, as over a real link (and unlike a relay, which answers TCP itself). A drop, as a
// mobile link's, loses every packet while it lasts and, for good, every packet of the flows it
// saw: the carrier's address mapping is gone. Needs root in a private network namespace (the
// tests' scripts/netns); the namespace made here goes with the object.
class PacketLink {
public:
    // The far side's address, as the tool's side reaches it.
    static constexpr const char *farAddress = "10.77.0.2";

    explicit PacketLink(std::chrono::milliseconds roundTrip);
    ~PacketLink();
    PacketLink(const PacketLink &) = delete;
    PacketLink &operator=(const PacketLink &) = delete;

    // Runs `work` on a thread inside the far namespace and waits for it: a socket made there
    // (a site's listener) stays there, whichever thread uses it afterwards.
    void onFarSide(const std::function<void()> &work) const;

    // The link drops: until endDrop(), every packet is lost, and the flows seen meanwhile stay
    // dead afterwards.
    void startDrop();
    void endDrop();
    // The flows seen so far are dead from now on while the link works, as when a NAT forgets
    // the mappings of idle connections.
    void forgetFlows();
    // Packets lost to drops and dead flows.
    long packetsLost() const { return m_lost.load(); }

private:
    struct Held;
    void closeAll();
    void forward();
    // The flow of an IPv4 packet: protocol and both ends, the same either way; empty for others.
    static std::string flowOf(const char *packet, std::size_t size);
    bool passes(const std::string &flow);

    const std::chrono::milliseconds m_halfTrip;
    int m_toolNamespace = -1;
    int m_farNamespace = -1;
    int m_toolTun = -1;
    int m_farTun = -1;
    std::atomic<bool> m_stop = false;
    std::atomic<long> m_lost = 0;
    std::mutex m_mutex;
    bool m_dropping = false;
    std::set<std::string> m_seen;
    std::set<std::string> m_dead;
    std::thread m_forwarder;
};
