// Latency of whole turns on loopback: the real program against the real local server, as the
// end-to-end suite runs them, beside a python3-websockets client playing the same turns against
// the same server (e2e_peer.py). Over 40 spoken "what time is it" turns:
// - from the end of speech, what the user meets: the events as the vesk page's listeners receive
//   them (the endpoint, the heard text whole, the reply text, the first reply chunk) and the first
//   reply sound at the sink the page plays to. The page's stamps come from a probe in the page (see
//   page_probe_main.cpp): Date.now(), the wall clock floored to the millisecond, taken as the
//   middle of its millisecond. The peer's figures are the same server messages arriving at a bare
//   client; the difference is the program's own share.
// - from the talk key going down (XTest) to the WebSocket upgrade request leaving for the server,
//   as the kernel stamps the packet on the loopback device; the peer's from its connect() call.
#include <fmt/format.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/session.hpp"
#include "sink_clock.hpp"
#include "timing.hpp"
// Last: X11's macros (None, Bool) break other headers.
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
using tavrel::bench::percentile;
using tavrel::bench::wall_ns;
using Clock = std::chrono::steady_clock;
constexpr int turns = 40;
constexpr std::uint16_t server_port = 8080;

double ms(std::int64_t ns) {
    return static_cast<double>(ns) / 1e6;
}

// The program's log lines with the moment (wall clock) each appeared, read every millisecond:
// the log's own stamps are whole seconds.
class LogClock {
  public:
    explicit LogClock(std::filesystem::path file)
        : file_(std::move(file)), reader_([this] { read(); }) {}
    ~LogClock() {
        stop_ = true;
        reader_.join();
    }

    // When a line holding `text` first appeared at or after `since`, and the line.
    std::optional<std::pair<std::int64_t, std::string>> first(std::string_view text,
                                                              std::int64_t since) const {
        const std::lock_guard lock(mutex_);
        for (const auto& [at, line] : lines_) {
            if (at >= since && line.contains(text)) return std::pair(at, line);
        }
        return std::nullopt;
    }

  private:
    void read() {
        std::size_t offset = 0;
        std::string partial;
        while (!stop_) {
            std::ifstream in(file_, std::ios::binary);
            in.seekg(static_cast<std::streamoff>(offset));
            std::stringstream fresh;
            fresh << in.rdbuf();
            const std::string text = fresh.str();
            offset += text.size();
            const auto now = wall_ns();
            partial += text;
            for (std::size_t end; (end = partial.find('\n')) != std::string::npos;) {
                const std::lock_guard lock(mutex_);
                lines_.emplace_back(now, partial.substr(0, end));
                partial.erase(0, end + 1);
            }
            std::this_thread::sleep_for(1ms);
        }
    }

    std::filesystem::path file_;
    mutable std::mutex mutex_;
    std::vector<std::pair<std::int64_t, std::string>> lines_;  // guarded by mutex_
    std::atomic<bool> stop_ = false;
    std::thread reader_;
};

// What crosses the loopback device to and from the server's port, as the kernel stamps it when
// the packet is handed to the device: connections opening (SYN), upgrade requests leaving
// ("GET /loop"), and the server's WebSocket messages by their type, each once its last byte has
// left. Read with an AF_PACKET socket (needs CAP_NET_RAW). Packets are looked at in memory and
// dropped: nothing but stamps, ports and message types is kept, since the requests carry the
// session token and the messages the user's words.
class LoopbackClock {
  public:
    struct Stamp {
        std::int64_t at;
        std::uint16_t client;  // the client's port
        std::string what;      // "syn", "upgrade", "audio", or the message's type
    };

    LoopbackClock() : socket_(::socket(AF_PACKET, SOCK_DGRAM, htons(ETH_P_ALL))) {
        if (socket_ < 0) return;
        sockaddr_ll at{};
        at.sll_family = AF_PACKET;
        at.sll_protocol = htons(ETH_P_ALL);  // packets leaving reach only such sockets
        at.sll_ifindex = static_cast<int>(if_nametoindex("lo"));
        const int on = 1;
        if (bind(socket_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
            setsockopt(socket_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0) {
            close(socket_);
            socket_ = -1;
            return;
        }
        reader_ = std::thread([this] { read(); });
    }
    ~LoopbackClock() {
        stop_ = true;
        if (reader_.joinable()) reader_.join();
        if (socket_ >= 0) close(socket_);
    }
    LoopbackClock(const LoopbackClock&) = delete;
    LoopbackClock& operator=(const LoopbackClock&) = delete;

    bool running() const { return socket_ >= 0; }

    // The first `what` at or after `since`, on the connection `client` (any when 0).
    std::optional<Stamp> first(std::string_view what, std::int64_t since,
                               std::uint16_t client = 0) const {
        const std::lock_guard lock(mutex_);
        for (const auto& s : stamps_) {
            if (s.at >= since && s.what == what && (client == 0 || s.client == client)) return s;
        }
        return std::nullopt;
    }

  private:
    // A WebSocket connection's place in the server's byte stream.
    struct Stream {
        bool upgraded = false;  // the server's 101 response is behind
        std::size_t owed = 0;   // bytes of the current message still to come
        std::string what;       // the current message's type
    };

    void read() {
        std::vector<unsigned char> packet(1 << 16);
        char control[CMSG_SPACE(sizeof(timespec))];
        while (!stop_) {
            pollfd ready{socket_, POLLIN, 0};
            if (poll(&ready, 1, 50) <= 0) continue;
            sockaddr_ll from{};
            iovec data{packet.data(), packet.size()};
            msghdr message{};
            message.msg_name = &from;
            message.msg_namelen = sizeof from;
            message.msg_iov = &data;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            const ssize_t got = recvmsg(socket_, &message, 0);
            // On the loopback device every packet passes twice: leaving, and arriving.
            if (got < 40 || from.sll_pkttype != PACKET_OUTGOING ||
                from.sll_protocol != htons(ETH_P_IP)) {
                continue;
            }
            std::int64_t at = wall_ns();
            for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                    timespec t{};
                    std::memcpy(&t, CMSG_DATA(c), sizeof t);
                    at = t.tv_sec * 1'000'000'000LL + t.tv_nsec;
                }
            }
            take(packet.data(), static_cast<std::size_t>(got), at);
        }
    }

    void take(const unsigned char* p, std::size_t size, std::int64_t at) {
        const std::size_t ip = (p[0] & 0x0f) * 4u;
        const std::size_t total = std::min<std::size_t>(size, (p[2] << 8) | p[3]);
        if ((p[0] >> 4) != 4 || p[9] != IPPROTO_TCP || total < ip + 20) return;
        const unsigned char* tcp = p + ip;
        const std::uint16_t source = (tcp[0] << 8) | tcp[1], target = (tcp[2] << 8) | tcp[3];
        const std::size_t header = (tcp[12] >> 4) * 4u;
        if (total < ip + header) return;
        const std::string_view payload(reinterpret_cast<const char*>(tcp + header),
                                       total - ip - header);
        const std::lock_guard lock(mutex_);
        if (target == server_port) {
            if ((tcp[13] & 0x12) == 0x02) stamps_.push_back({at, source, "syn"});
            if (payload.starts_with("GET /loop")) {
                stamps_.push_back({at, source, "upgrade"});
                streams_[source] = Stream{};
            }
            return;
        }
        auto stream = streams_.find(target);
        if (source != server_port || stream == streams_.end() || payload.empty()) return;
        if (!messages(stream->second, target, payload, at)) streams_.erase(stream);
    }

    // The server's messages in one packet; false when the stream can no longer be followed.
    bool messages(Stream& s, std::uint16_t client, std::string_view bytes, std::int64_t at) {
        if (!s.upgraded) {
            const auto end = bytes.find("\r\n\r\n");
            if (end == std::string_view::npos) return false;
            s.upgraded = true;
            bytes.remove_prefix(end + 4);
        }
        while (!bytes.empty()) {
            if (s.owed > 0) {
                const std::size_t taken = std::min(s.owed, bytes.size());
                s.owed -= taken;
                bytes.remove_prefix(taken);
                if (s.owed == 0) stamps_.push_back({at, client, s.what});
                continue;
            }
            if (bytes.size() < 2) return false;
            const auto b = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
            std::size_t head = 2, length = b(1) & 0x7f;
            if (length == 126) {
                if (bytes.size() < 4) return false;
                length = (b(2) << 8) | b(3);
                head = 4;
            } else if (length == 127) {
                if (bytes.size() < 10) return false;
                length = 0;
                for (std::size_t i = 2; i < 10; ++i) length = (length << 8) | b(i);
                head = 10;
            }
            if (b(1) & 0x80) head += 4;  // masked: never from a server, but skipped all the same
            if (bytes.size() < head) return false;
            bytes.remove_prefix(head);
            s.what = (b(0) & 0x0f) == 2 ? "audio" : type_of(bytes.substr(0, length));
            s.owed = length;
            if (length == 0) stamps_.push_back({at, client, s.what});
        }
        return true;
    }

    // The message's "type", when it is one the benchmark times.
    static std::string type_of(std::string_view text) {
        for (const char* type : {"transcript", "endpoint", "acting", "reply", "finished"}) {
            if (text.starts_with(fmt::format(R"({{"type": "{}")", type))) return type;
        }
        return "other";
    }

    int socket_;
    mutable std::mutex mutex_;
    std::vector<Stamp> stamps_;                // guarded by mutex_
    std::map<std::uint16_t, Stream> streams_;  // by the client's port; guarded by mutex_
    std::atomic<bool> stop_ = false;
    std::thread reader_;
};

// The probe's stamp of `what` in the program's log at or after `from` (a byte offset), as the
// middle of its millisecond (ns), and the rest of its line.
struct Stamp {
    std::int64_t at;
    std::string detail;
};
std::optional<Stamp> probe_stamp(const std::string& log, std::size_t from, std::string_view what) {
    const std::string key = fmt::format("page probe {} at=", what);
    const auto found = log.find(key, from);
    if (found == std::string::npos) return std::nullopt;
    const auto end = log.find('\n', found);
    const std::string rest = log.substr(found + key.size(), end - found - key.size());
    const long long at = std::atoll(rest.c_str());
    return Stamp{at * 1'000'000LL + 500'000, rest.substr(rest.find(' ') + 1)};
}

// The probe's stamp of the page's state becoming `state`.
std::optional<Stamp> state_stamp(const std::string& log, std::size_t from, std::string_view state) {
    const std::string key = "page probe state at=", wanted = fmt::format("state={}", state);
    for (auto at = log.find(key, from); at != std::string::npos; at = log.find(key, at + 1)) {
        if (auto s = probe_stamp(log, at, "state"); s && s->detail == wanted) return s;
    }
    return std::nullopt;
}

// The peer's figures: a line per figure, its name and then the value of each turn.
std::map<std::string, std::vector<double>> run_peer() {
    std::map<std::string, std::vector<double>> figures;
    std::FILE* peer = popen(
        fmt::format("/usr/bin/python3 '{}' {} {}", TAVREL_E2E_PEER, server_port, turns).c_str(),
        "r");
    if (!peer) return figures;
    char line[16384];
    while (std::fgets(line, sizeof line, peer)) {
        std::istringstream words(line);
        std::string name;
        words >> name;
        for (double value; words >> value;) figures[name].push_back(value);
    }
    pclose(peer);
    return figures;
}

void print_alone(const char* what, const std::vector<double>& ours) {
    if (ours.empty()) {
        fmt::print("  {:<40} not measured\n", what);
        return;
    }
    fmt::print("  {:<40} {:7.1f} {:7.1f} {:7.1f}\n", what, percentile(ours, 50),
               percentile(ours, 90), percentile(ours, 99));
}

void print(const char* what, const std::vector<double>& ours, const std::vector<double>& peer) {
    if (ours.empty() || peer.empty()) {
        fmt::print("  {:<40} {} turns measured, peer {}\n", what, ours.size(), peer.size());
        if (!ours.empty()) print_alone("", ours);
        return;
    }
    const double p50 = percentile(ours, 50), peer_p50 = percentile(peer, 50);
    fmt::print("  {:<40} {:7.1f} {:7.1f} {:7.1f}   {:7.1f} {:7.1f}   {:+7.1f}  {:5.2f}x\n", what,
               p50, percentile(ours, 90), percentile(ours, 99), peer_p50, percentile(peer, 90),
               p50 - peer_p50, peer_p50 > 0 ? p50 / peer_p50 : 0.0);
}

struct Figures {
    // From the end of speech.
    std::vector<double> thinking, heard, replied, chunk, sounded, logged_reply;
    // From the server's send to the page's listener.
    std::vector<double> sent_thinking, sent_heard, sent_replied, sent_chunk;
    // From the end of speech to the server's send.
    std::vector<double> server_endpoint, server_chunk;
    // From the key's press.
    std::vector<double> upgrade, syn, loop_took_key, loop_listened, listening;
    std::vector<double> chunk_to_sound, silent_lead;
    // The loop's own steps, between its log lines.
    std::vector<double> capture_start, capture_stop, sent_to_logged_reply, logged_reply_to_page;
    int missed = 0;
};

// When the server sent each message the benchmark times, on the connection whose upgrade
// request was the first to leave at or after `since`.
struct ServerSent {
    std::optional<LoopbackClock::Stamp> upgrade, syn, endpoint, heard, reply, audio;
};
ServerSent server_sent(const LoopbackClock& wire, std::int64_t since) {
    ServerSent s;
    s.upgrade = wire.first("upgrade", since);
    if (!s.upgrade) return s;
    const std::uint16_t client = s.upgrade->client;
    s.syn = wire.first("syn", since, client);
    s.endpoint = wire.first("endpoint", since, client);
    // The transcript after the endpoint makes the heard text whole.
    if (s.endpoint) s.heard = wire.first("transcript", s.endpoint->at, client);
    s.reply = wire.first("reply", since, client);
    s.audio = wire.first("audio", since, client);
    return s;
}

}  // namespace

int main() {
    tavrel::e2e::Session session(
        TAVREL_E2E_ARTIFACTS, "{}",
        tavrel::e2e::ProgramRun{
            .file = TAVREL_PAGE_PROBE_PROGRAM, .arguments = {}, .environment = {}});
    if (const auto failure = session.failure(); !failure.empty()) {
        fmt::print(stderr, "{}\n", failure);
        return 1;
    }
    if (!session.sign_in() || !session.log().next("nothing pending at start")) {
        fmt::print(stderr, "sign-in failed\n");
        return 1;
    }
    std::string load;
    std::getline(std::ifstream("/proc/loadavg"), load);
    const auto log_file = session.dir() / "program.log";
    const LogClock lines(log_file);
    const tavrel::bench::SinkClock sound;
    const LoopbackClock wire;
    Figures f;
    const auto add = [](std::vector<double>& to, const auto& at, const auto& from) {
        if (at && from) to.push_back(ms(at->at - from->at));
    };
    // One turn first, not counted: the server's first recognition is its slowest.
    for (int turn = 0; turn <= turns; ++turn) {
        auto& log = session.log();
        log.skip();
        const std::size_t from = tavrel::test::read_file(log_file).size();
        // The talk key as press_talk() taps it, its press stamped.
        session.input().down({XK_Alt_L});
        const std::int64_t pressed = wall_ns();
        session.input().down({XK_space});
        session.input().up({XK_space});
        session.input().up({XK_Alt_L});
        if (!log.next("effect Vesk(Listening)") || !session.speak("what time is it")) return 1;
        // The end of speech on the wall clock, which the page's stamps are on.
        const std::int64_t spoken =
            wall_ns() -
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - session.spoken())
                .count();
        const bool rested = log.next("effect Vesk(Idle)", 20s) && log.next("state=idle", 2s);
        const std::string text = tavrel::test::read_file(log_file);
        const auto listening = state_stamp(text, from, "listening");
        const auto think = state_stamp(text, from, "thinking");
        const auto heard = probe_stamp(text, from, "heard");
        const auto replied = probe_stamp(text, from, "reply");
        const auto chunk = probe_stamp(text, from, "audio");
        // The reply's line is the first after Vesk(Speaking): lines are logged by length only.
        const auto speaking = lines.first("effect Vesk(Speaking)", pressed);
        const auto logged_reply =
            speaking ? lines.first("effect Line(", speaking->first) : std::nullopt;
        const auto took_key = lines.first("effect OpenStream", pressed);
        const auto listened = lines.first("effect Vesk(Listening)", pressed);
        const auto starting = lines.first("effect StartCapture", pressed);
        const auto stopping = lines.first("effect StopCapture", pressed);
        const auto stopped = lines.first("capture stopped", pressed);
        const auto sounded = sound.first(spoken);
        const ServerSent sent = server_sent(wire, pressed);
        if (turn == 0) continue;
        if (!rested || !think || !heard || !replied || !chunk) {
            ++f.missed;
            continue;
        }
        f.thinking.push_back(ms(think->at - spoken));
        f.heard.push_back(ms(heard->at - spoken));
        f.replied.push_back(ms(replied->at - spoken));
        f.chunk.push_back(ms(chunk->at - spoken));
        if (logged_reply) f.logged_reply.push_back(ms(logged_reply->first - spoken));
        if (sounded) {
            f.sounded.push_back(ms(*sounded - spoken));
            f.chunk_to_sound.push_back(ms(*sounded - chunk->at));
        }
        if (sent.endpoint) f.server_endpoint.push_back(ms(sent.endpoint->at - spoken));
        if (sent.audio) f.server_chunk.push_back(ms(sent.audio->at - spoken));
        add(f.sent_thinking, think, sent.endpoint);
        add(f.sent_heard, heard, sent.heard);
        add(f.sent_replied, replied, sent.reply);
        add(f.sent_chunk, chunk, sent.audio);
        // "silent=N": the chunk's first loud sample, at 24 kHz.
        f.silent_lead.push_back(std::atof(chunk->detail.substr(7).c_str()) / 24.0);
        if (listening) f.listening.push_back(ms(listening->at - pressed));
        if (sent.upgrade) f.upgrade.push_back(ms(sent.upgrade->at - pressed));
        if (sent.syn) f.syn.push_back(ms(sent.syn->at - pressed));
        if (took_key) f.loop_took_key.push_back(ms(took_key->first - pressed));
        if (listened) f.loop_listened.push_back(ms(listened->first - pressed));
        if (starting && listened) f.capture_start.push_back(ms(listened->first - starting->first));
        if (stopping && stopped) f.capture_stop.push_back(ms(stopped->first - stopping->first));
        if (logged_reply && sent.reply) {
            f.sent_to_logged_reply.push_back(ms(logged_reply->first - sent.reply->at));
            f.logged_reply_to_page.push_back(ms(replied->at - logged_reply->first));
        }
    }
    auto peer = run_peer();
    const auto peer_turns = peer;  // one value a turn, in order
    // Negative: a figure the peer's turn did not see.
    for (auto& [name, values] : peer) {
        if (!name.ends_with("_at")) std::erase_if(values, [](double v) { return v < 0; });
    }
    std::map<std::string, std::vector<double>> peer_sent;  // server's send -> peer's receipt
    std::vector<double> peer_upgrade, peer_syn;
    const auto& connects = peer["connect_at"];
    for (std::size_t i = 0; i < connects.size(); ++i) {
        const auto start = static_cast<std::int64_t>(connects[i] * 1e6);
        const ServerSent sent = server_sent(wire, start);
        if (sent.upgrade) peer_upgrade.push_back(ms(sent.upgrade->at - start));
        if (sent.syn) peer_syn.push_back(ms(sent.syn->at - start));
        const std::pair<const char*, const std::optional<LoopbackClock::Stamp>*> kinds[] = {
            {"endpoint", &sent.endpoint},
            {"heard", &sent.heard},
            {"reply", &sent.reply},
            {"audio", &sent.audio}};
        for (const auto& [kind, stamp] : kinds) {
            const auto& at = peer_turns.at(std::string(kind) + "_at");
            const auto& from_speech = peer_turns.at(kind);
            if (*stamp && i < at.size() && at[i] >= 0) {
                const double hop = at[i] - ms((*stamp)->at);
                peer_sent[kind].push_back(hop);
                // When the server sent it, from the end of the peer's speech.
                peer_sent[std::string(kind) + "_sent"].push_back(from_speech[i] - hop);
            }
        }
    }

    fmt::print(
        "e2e_bench: {} turns on loopback against tavrel-server, ms; load average at the "
        "start {}, {} cores\n",
        turns, load, std::thread::hardware_concurrency());
    fmt::print("  {:<40} {:>7} {:>7} {:>7}   {:>7} {:>7}   {:>7}  {:>6}\n", "", "p50", "p90", "p99",
               "peer50", "peer90", "share", "ratio");
    fmt::print(
        "from the end of speech to the vesk page's listener (tavrel) / the message (peer):\n");
    print("endpoint (vesk:state thinking)", f.thinking, peer["endpoint"]);
    print("heard text whole (vesk:line)", f.heard, peer["heard"]);
    print("reply text (vesk:line)", f.replied, peer["reply"]);
    print("first reply chunk (vesk:audio)", f.chunk, peer["audio"]);
    print("first reply sound at the sink / chunk", f.sounded, peer["audio"]);
    print("reply text, the program's log line", f.logged_reply, peer["reply"]);
    print("the server sends the endpoint", f.server_endpoint, peer_sent["endpoint_sent"]);
    print("the server sends the first chunk", f.server_chunk, peer_sent["audio_sent"]);
    fmt::print("from the server's send (the loopback device) to the page's listener / the peer:\n");
    print("endpoint (vesk:state thinking)", f.sent_thinking, peer_sent["endpoint"]);
    print("heard text whole (vesk:line)", f.sent_heard, peer_sent["heard"]);
    print("reply text (vesk:line)", f.sent_replied, peer_sent["reply"]);
    print("first reply chunk (vesk:audio)", f.sent_chunk, peer_sent["audio"]);
    print_alone("  reply: server -> log line (ms poll)", f.sent_to_logged_reply);
    print_alone("  reply: log line (ms poll) -> page", f.logged_reply_to_page);
    fmt::print("from the talk key's press (tavrel) / the connect() call (peer):\n");
    print("upgrade request sent (GET /loop)", f.upgrade, peer_upgrade);
    print("connection opened (SYN sent)", f.syn, peer_syn);
    print_alone("the loop took the key (log line, ms poll)", f.loop_took_key);
    print_alone("the loop emits listening (log line)", f.loop_listened);
    print_alone("listening on the vesk (vesk:state)", f.listening);
    fmt::print("the loop's capture steps, between its log lines (ms poll):\n");
    print_alone("StartCapture -> Vesk(Listening) line", f.capture_start);
    print_alone("StopCapture -> 'capture stopped' line", f.capture_stop);
    fmt::print("where the first reply sound's share goes:\n");
    print_alone("first chunk on the page -> sound at sink", f.chunk_to_sound);
    print_alone("silence leading the first chunk", f.silent_lead);
    fmt::print(
        "tavrel: the page's probe (Date.now(), +-0.5 ms), the sink's monitor (parec, onsets\n"
        "placed at their first loud sample), the loopback device's packet stamps (AF_PACKET{}),\n"
        "the log read every ms. From the end of speech includes the microphone's path to the\n"
        "server (PulseAudio, ALSA, capture), which the peer does not have: the server's sends\n"
        "show it. Peer: a python3-websockets client receiving the same server messages.\n"
        "share = p50 - peer50; p99 of {} turns is their second largest\n",
        wire.running() ? "" : ": not permitted here, rows empty", turns);
    if (f.missed) fmt::print("{} turns misheard or unstamped, left out\n", f.missed);
}
