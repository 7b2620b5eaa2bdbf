// Serve mode's HTTP and WebSocket server. Everything of Beast lives in this one file: it is slow
// to compile.
#include "shell/serve.h"

#include <sys/random.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <openssl/crypto.h>

#include "platform/release_apart.h"
#include "shell/audio_bridge.h"
#include "shell/bridge.h"
#include "shell/menu.h"
#include "shell/pages_ahead.h"
#include "shell/quit_gate.h"
#include "shell/diagnostics.h"
#include "shell/user_folders.h"
#include "shell/relaunch.h"
#include "shell/trace.h"
#include "shell/transport.h"
#include "shell/updater.h"
#include "shell/web_assets.h"
#include "state/audio_state.h"

namespace varelune::shell::serve {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

std::string make_token() {
    unsigned char bytes[32];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("no entropy for the serve token");
        }
        got += static_cast<std::size_t>(n);
    }
    static const char* hex = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token.push_back(hex[b >> 4]);
        token.push_back(hex[b & 15]);
    }
    return token;
}

bool token_matches(std::string_view given, std::string_view expected) {
    if (given.size() != expected.size() || expected.empty()) return false;
    return CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}


std::string query_value(std::string_view query, std::string_view key) {
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view part = query.substr(0, amp);
        auto eq = part.find('=');
        if (eq != std::string_view::npos && part.substr(0, eq) == key) return web_assets::percent_decode(part.substr(eq + 1));
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return {};
}

// Time-outs of a connection. Defaults protect a long run; the environment may shorten them for
// tests only (see serve.h).
struct Timeouts {
    std::chrono::milliseconds header{10'000};    // the whole request header, from its first wait
    std::chrono::milliseconds progress{30'000};  // each step of a body read or a reply write
    std::chrono::milliseconds token{5'000};      // a WebSocket that has not yet sent the token
    // A whole reply, plus WRITE_SECONDS_PER_BYTE for each byte: a client that reads a trickle
    // cannot hold a large reply for ever by never quite stalling.
    std::chrono::milliseconds write{30'000};
    // How long a page whose event socket closed may take to connect again before what it held
    // (its live chains) is released.
    std::chrono::milliseconds page_grace{5'000};
};

// A second per 16 MiB: a 120 MB reply gets 7 s more, which any reader on this machine beats.
constexpr double WRITE_SECONDS_PER_BYTE = 1.0 / (16.0 * 1024 * 1024);

// What one page's WebSocket may have waiting to be sent; a page that falls further behind has
// stopped reading and is disconnected (its bridge connects again, as after any dropped socket).
constexpr std::size_t EVENT_QUEUE_BYTES = 8 * 1024 * 1024;

// The largest message a socket may send before it has shown the token: the token is 64 characters.
constexpr std::size_t TOKEN_MESSAGE_MAX = 256;
// Once it has, the page's socket keeps the usual limit.
constexpr std::size_t PAGE_MESSAGE_MAX = 16 * 1024 * 1024;
// How long a refused socket's closing handshake may take before the socket is simply closed.
constexpr std::chrono::seconds CLOSE_GRACE{1};

std::chrono::milliseconds from_environment(const char* name, std::chrono::milliseconds fallback) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return fallback;
    char* end = nullptr;
    const long long ms = std::strtoll(value, &end, 10);
    return *end == '\0' && ms > 0 ? std::chrono::milliseconds(ms) : fallback;
}

Timeouts timeouts_from_environment() {
    Timeouts t;
    t.header = from_environment("VARELUNE_SERVE_HEADER_TIMEOUT_MS", t.header);
    t.progress = from_environment("VARELUNE_SERVE_PROGRESS_TIMEOUT_MS", t.progress);
    t.token = from_environment("VARELUNE_SERVE_TOKEN_TIMEOUT_MS", t.token);
    t.write = from_environment("VARELUNE_SERVE_WRITE_TIMEOUT_MS", t.write);
    t.page_grace = from_environment("VARELUNE_SERVE_PAGE_GRACE_MS", t.page_grace);
    return t;
}

// How many connections may be open at once: what the descriptor limit leaves after the files,
// pipes and libraries the commands use (a quarter of it, at least 64), and never so many that
// their header buffers alone could take more than a few hundred megabytes.
std::size_t connection_cap() {
    rlimit limit{};
    std::size_t descriptors = 1024;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        descriptors = limit.rlim_cur == RLIM_INFINITY ? std::numeric_limits<std::size_t>::max()
                                                      : static_cast<std::size_t>(limit.rlim_cur);
    }
    const std::size_t reserve = std::max<std::size_t>(64, descriptors / 4);
    const std::size_t left = descriptors > reserve ? descriptors - reserve : 0;
    return std::clamp<std::size_t>(left, 8, 4096);
}

// A connection the server can close to make room: the oldest that never showed the token goes
// first, so a flood of idle connections cannot lock out the page.
class Connection {
public:
    virtual ~Connection() = default;
    virtual void drop() = 0;
    bool presented_token = false;
};

class EventSession;

class Server final : public commands::AppControl {
public:
    Server(asio::io_context& io, const transport::Backend& backend, std::string csp)
        : io_(io),
          states_(backend.states),
          exit_(backend.exit),
          updater_(backend.updater),
          page_gone_(backend.page_gone),
          page_back_(backend.page_back),
          csp_(std::move(csp)),
          acceptor_(io),
          signals_(io, SIGINT, SIGTERM),
          // Events and channel messages go to every connected page, in the order of their numbers.
          link_(std::make_shared<transport::SequencedLink>([this](std::string text) {
              asio::post(io_, [this, text = std::move(text)] { broadcast(text); });
          })),
          router_(backend.connect(*this)),
          backoff_(io),
          timeouts_(timeouts_from_environment()),
          cap_(connection_cap()) {}

    bool listen(std::optional<std::uint16_t> asked) {
        std::uint16_t port = asked.value_or(OWN_PORT);
        beast::error_code ec = open_on(port);
        if (!asked && ec == asio::error::address_in_use) {
            // Another program (or another Varelune) holds the usual port: any free one serves,
            // though the page there starts without what it stored at the usual address.
            beast::error_code ignored;
            acceptor_.close(ignored);
            port = 0;
            ec = open_on(port);
        }
        if (ec) {
            std::cerr << "could not start Varelune: cannot listen on 127.0.0.1:" << port << ": " << ec.message()
                      << "\n";
            return false;
        }
        port_ = acceptor_.local_endpoint().port();
        token_ = make_token();
        // The page served from here may open the live chains' audio endpoints.
        audio_bridge::allow_serve_origin(port_);
        return true;
    }

    beast::error_code open_on(std::uint16_t port) {
        beast::error_code ec;
        tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
        acceptor_.open(endpoint.protocol(), ec);
        if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
        if (!ec) acceptor_.bind(endpoint, ec);
        if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
        return ec;
    }

    void start() {
        std::printf("Varelune is serving on http://127.0.0.1:%u/#token=%s\n", static_cast<unsigned>(port_),
                    token_.c_str());
        std::fflush(stdout);
        accept();
        wait_signal();
    }

    // AppControl: a restart replaces this process; it returns only when that failed.
    std::string restart() override { return relaunch::exec(); }
    void diagnostic(std::string_view line) override { diagnostics::write_line(line); }
    const platform::UserFolders& user_folders() override { return shell::user_folders(); }

    // AppControl: runs the quit gate on the event-loop thread.
    void request_exit(int status) override {
        asio::post(io_, [this, status] { exit_request(status, false); });
    }

    // Called on the event-loop thread.
    void exit_request(int status, bool from_signal) {
        auto* audio = states_.get<state::AudioState>();
        if (audio == nullptr) return finish(status);
        if (from_signal && pages() == 0 && !audio->exit_allowed->load()) {
            // Nobody could answer the question: end now.
            return finish(0);
        }
        if (shell::quit_gate::handle_exit_request(*audio->exit_allowed, *link_)) finish(status);
    }

    // Ends the process once the replies already answered are out (or after half a second). A
    // reply answered but not yet handed to its connection counts too: close_app's own reply is
    // queued just after the exit request it made, and must still reach the page.
    void finish(int status) {
        if (exiting_) return;
        exiting_ = true;
        beast::error_code ec;
        acceptor_.close(ec);
        backoff_.cancel();
        auto timer = std::make_shared<asio::steady_timer>(io_);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        auto poll = std::make_shared<std::function<void()>>();
        *poll = [this, timer, deadline, poll, status] {
            if ((writes_in_flight_ == 0 && replies_owed_.load() == 0) || std::chrono::steady_clock::now() >= deadline) {
                exit_(status);
            }
            timer->expires_after(std::chrono::milliseconds(10));
            timer->async_wait([poll](beast::error_code) { (*poll)(); });
        };
        (*poll)();
    }

    // Host must name this server; an Origin, when sent, must be this server's own. Each may come
    // once: with two, a check of one and a use of the other could disagree.
    bool same_site(const http::request_header<>& header) const {
        if (header.count(http::field::host) != 1 || header.count(http::field::origin) > 1) return false;
        const std::string port = std::to_string(port_);
        auto host = lower(std::string_view(header[http::field::host].data(), header[http::field::host].size()));
        if (host != "127.0.0.1:" + port && host != "localhost:" + port) return false;
        if (header.find(http::field::origin) == header.end()) return true;
        auto origin = lower(std::string_view(header[http::field::origin].data(), header[http::field::origin].size()));
        return origin == "http://127.0.0.1:" + port || origin == "http://localhost:" + port;
    }

    bool token_ok(std::string_view given) const { return token_matches(given, token_); }

    asio::io_context& io() { return io_; }
    commands::Dispatch& router() { return *router_; }
    Updater* updater() const { return updater_; }
    std::span<const std::string_view> facilities() const {
        if (updater_ == nullptr) return {};
        return UPDATER_FACILITIES;
    }
    const std::shared_ptr<transport::SequencedLink>& link() const { return link_; }
    const std::string& csp() const { return csp_; }

    void add_page(const std::shared_ptr<EventSession>& page) { pages_.push_back(page); }
    void remove_page(const EventSession* page) {
        pages_.erase(std::remove_if(pages_.begin(), pages_.end(),
                                    [&](const std::weak_ptr<EventSession>& w) {
                                        auto p = w.lock();
                                        return !p || p.get() == page;
                                    }),
                     pages_.end());
    }
    std::size_t pages() {
        remove_page(nullptr);
        return pages_.size();
    }
    void broadcast(const std::string& text);

    // The event sockets of each page by the id it names itself with. A page whose last socket
    // closed has the grace to connect again; after it, the page is gone.
    void page_joined(const std::string& page) {
        if (page.empty()) return;
        auto& life = page_lives_[page];
        if (life.sockets++ == 0) {
            if (life.grace) life.grace->cancel();
            life.grace.reset();
            if (page_back_) page_back_(page);
        }
    }
    void page_left(const std::string& page) {
        auto found = page_lives_.find(page);
        if (found == page_lives_.end() || --found->second.sockets > 0) return;
        auto grace = std::make_shared<asio::steady_timer>(io_, timeouts_.page_grace);
        found->second.grace = grace;
        grace->async_wait([this, page, grace](beast::error_code ec) {
            auto life = page_lives_.find(page);
            if (ec || life == page_lives_.end() || life->second.grace != grace) return;
            page_lives_.erase(life);
            if (page_gone_) page_gone_(page);
        });
    }

    const Timeouts& timeouts() const { return timeouts_; }

    // Every open connection, oldest first. A connection joins when it starts and leaves when it
    // ends or is dropped.
    std::uint64_t join(Connection* connection) {
        open_.emplace(++last_id_, connection);
        return last_id_;
    }
    void leave(std::uint64_t id) { open_.erase(id); }

    // Closes the oldest connection that never presented the token; false when there is none.
    bool drop_oldest_stranger() {
        for (auto it = open_.begin(); it != open_.end(); ++it) {
            if (it->second->presented_token) continue;
            Connection* stranger = it->second;
            open_.erase(it);
            stranger->drop();
            return true;
        }
        return false;
    }

    int writes_in_flight_ = 0;
    // Replies a command gave that are on their way to the event loop (any thread adds to it).
    std::atomic<int> replies_owed_{0};

private:
    void accept();
    void wait_signal() {
        signals_.async_wait([this](beast::error_code ec, int) {
            if (ec) return;
            exit_request(0, true);
            wait_signal();
        });
    }

    asio::io_context& io_;
    commands::ManagedStates& states_;
    std::function<void(int)> exit_;
    Updater* updater_ = nullptr;
    std::function<void(std::string)> page_gone_;
    std::function<void(std::string)> page_back_;
    struct PageLife {
        int sockets = 0;
        std::shared_ptr<asio::steady_timer> grace;
    };
    std::map<std::string, PageLife> page_lives_;
    std::string csp_;
    tcp::acceptor acceptor_;
    asio::signal_set signals_;
    std::shared_ptr<transport::SequencedLink> link_;
    std::unique_ptr<commands::Dispatch> router_;
    std::uint16_t port_ = 0;
    std::string token_;
    bool exiting_ = false;
    std::vector<std::weak_ptr<EventSession>> pages_;
    asio::steady_timer backoff_;
    Timeouts timeouts_;
    std::size_t cap_;
    std::map<std::uint64_t, Connection*> open_;
    std::uint64_t last_id_ = 0;
};

// One page's WebSocket at /events.
class EventSession : public Connection, public std::enable_shared_from_this<EventSession> {
public:
    EventSession(tcp::socket socket, Server& server, bool authenticated, std::string page)
        : ws_(std::move(socket)),
          server_(server),
          authenticated_(authenticated),
          token_timer_(server.io()),
          id_(server.join(this)),
          page_(std::move(page)) {
        presented_token = authenticated;
    }
    ~EventSession() override {
        server_.leave(id_);
        if (counted_) server_.page_left(page_);
    }

    void drop() override {
        beast::error_code ec;
        token_timer_.cancel();
        beast::get_lowest_layer(ws_).close(ec);
    }

    void start(http::request<http::vector_body<std::uint8_t>> request) {
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        if (!authenticated_) {
            // Until the token is shown, a message can be no longer than the token, and the
            // socket's closing handshake waits no longer than a moment: a stranger's socket
            // costs a descriptor and a few bytes, never a message buffer.
            ws_.read_message_max(TOKEN_MESSAGE_MAX);
            websocket::stream_base::timeout brief = websocket::stream_base::timeout::suggested(beast::role_type::server);
            brief.handshake_timeout = CLOSE_GRACE;
            ws_.set_option(brief);
            // A page sends the token at once; a socket that stays silent only holds a descriptor.
            token_timer_.expires_after(server_.timeouts().token);
            token_timer_.async_wait([weak = weak_from_this()](beast::error_code ec) {
                auto self = weak.lock();
                if (ec || !self || self->authenticated_) return;
                self->refuse_token(TokenRefusal::late);
            });
        }
        ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) {
            if (ec) return;
            self->accepted_ = true;
            if (self->authenticated_) self->join();
            self->read();
        });
    }

    void send(std::string text) {
        if (queued_bytes_ + text.size() > EVENT_QUEUE_BYTES) {
            // Its pending read fails on the closed socket and takes the page off the list then:
            // not here, while a broadcast may be walking that list.
            if (!overrun_) drop();
            overrun_ = true;
            return;
        }
        queued_bytes_ += text.size();
        queue_.push_back(std::move(text));
        if (queue_.size() == 1) write();
    }

private:
    void join() {
        server_.add_page(shared_from_this());
        counted_ = !page_.empty();
        server_.page_joined(page_);
        nlohmann::json hello = {{"seq", server_.link()->sequence()}};
        send(hello.dump());
    }

    void read() {
        ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) {
                self->server_.remove_page(self.get());
                // A stranger's socket that failed (a message over the token's size, a protocol
                // error) is gone at once, not after Beast's own closing wait.
                if (!self->authenticated_) self->drop();
                return;
            }
            if (!self->authenticated_) {
                std::string text = beast::buffers_to_string(self->buffer_.data());
                if (!self->server_.token_ok(text)) return self->refuse_token(TokenRefusal::wrong);
                self->authenticated_ = true;
                self->presented_token = true;
                self->token_timer_.cancel();
                self->ws_.read_message_max(PAGE_MESSAGE_MAX);
                self->ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
                self->buffer_ = beast::flat_buffer();
                self->join();
            }
            self->buffer_.consume(self->buffer_.size());
            self->read();
        });
    }

    // Refuses a socket that did not show the token in time, or showed another: the close frame says
    // which, and the socket is closed after a short grace whether or not the peer answers it. Only
    // another token means the page's address is stale; a late one may be right, and its page tries
    // again.
    enum class TokenRefusal { late, wrong };
    void refuse_token(TokenRefusal why) {
        if (refused_) return;
        refused_ = true;
        if (!accepted_) return drop();
        const websocket::close_reason reason =
            why == TokenRefusal::wrong
                ? websocket::close_reason(websocket::close_code::policy_error, std::string(TOKEN_TEXT))
                : websocket::close_reason(websocket::close_code::try_again_later, std::string(TOKEN_LATE_TEXT));
        ws_.async_close(reason, [self = shared_from_this()](beast::error_code) { self->drop(); });
        token_timer_.expires_after(CLOSE_GRACE);
        token_timer_.async_wait([weak = weak_from_this()](beast::error_code ec) {
            if (ec) return;
            if (auto self = weak.lock()) self->drop();
        });
    }

    void write() {
        ws_.text(true);
        ws_.async_write(asio::buffer(queue_.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) {
                self->server_.remove_page(self.get());
                return;
            }
            self->queued_bytes_ -= self->queue_.front().size();
            self->queue_.pop_front();
            if (!self->queue_.empty()) self->write();
        });
    }

    websocket::stream<tcp::socket> ws_;
    Server& server_;
    bool authenticated_;
    bool accepted_ = false;
    bool refused_ = false;
    asio::steady_timer token_timer_;
    std::uint64_t id_;
    std::string page_;      // the id the page names itself with; empty when it named none
    bool counted_ = false;  // counted among its page's sockets
    beast::flat_buffer buffer_;
    std::deque<std::string> queue_;
    std::size_t queued_bytes_ = 0;
    bool overrun_ = false;
};

void Server::broadcast(const std::string& text) {
    for (auto& weak : pages_) {
        if (auto page = weak.lock()) page->send(text);
    }
}

using Body = http::vector_body<std::uint8_t>;

// A response body that is one shared, immutable buffer, written from where it lies: a reply of a
// stored recording or render is sent from the state's own bytes, however many clients ask for it.
struct SharedBody {
    using value_type = models::HeldBytes;

    static std::uint64_t size(const value_type& body) { return body.bytes.size(); }

    class writer {
    public:
        using const_buffers_type = asio::const_buffer;

        template <bool isRequest, class Fields>
        writer(const http::header<isRequest, Fields>&, const value_type& body) : body_(body) {}

        void init(beast::error_code& ec) { ec = {}; }

        boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& ec) {
            ec = {};
            if (done_ || body_.bytes.empty()) return boost::none;
            done_ = true;
            return {{asio::const_buffer(body_.bytes.data(), body_.bytes.size()), false}};
        }

    private:
        const value_type& body_;
        bool done_ = false;
    };
};
using Response = http::response<SharedBody>;

models::HeldBytes shared(std::vector<std::uint8_t> bytes) {
    return models::HeldBytes::of(std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)));
}

// How long, and for how many bytes, a refused client is heard out before its connection closes.
constexpr std::chrono::seconds LINGER_TIME{2};
constexpr std::size_t LINGER_BYTES = 4 * 1024 * 1024;
// A body is read at most this much at a time. The parser reads only as much as its buffer has room
// for, and the header leaves it a few hundred bytes: a song-sized body then took a read, a parse
// and a timer update per few hundred bytes.
constexpr std::size_t BODY_READ_BYTES = 64 * 1024;
// A body of announced length is read straight into its own buffer, this much at most at a time:
// through the parser every byte of a song-sized body was copied once more, 64 KiB at a time.
constexpr std::size_t DIRECT_READ_BYTES = 4 * 1024 * 1024;

// One HTTP connection: requests are handled one after another; a command's reply is written
// when the command answers, from whichever thread, through the event loop.
class HttpSession : public Connection, public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(tcp::socket socket, Server& server)
        : stream_(std::move(socket)), server_(server), id_(server.join(this)) {}
    ~HttpSession() override { server_.leave(id_); }

    void drop() override { stream_.close(); }

    void start() { read_header(); }

private:
    void read_header() {
        command_.clear();
        admitted_ = 0;
        parser_.emplace();
        parser_->header_limit(64 * 1024);
        // The command's own limit is set once its name is known; until then an announced length
        // must not fail the header read.
        parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
        // A whole header within its time, whether the client is idle or sends a byte at a time.
        stream_.expires_after(server_.timeouts().header);
        http::async_read_header(stream_, buffer_, *parser_,
                                [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                    if (ec) return self->on_header_error(ec);
                                    self->on_header();
                                });
    }

    // A header the parser refused still gets a status line; a connection that simply ended or
    // failed is closed.
    void on_header_error(beast::error_code ec) {
        if (ec == http::error::header_limit) {
            return refuse(http::status::request_header_fields_too_large, HEADER_TOO_LARGE_TEXT);
        }
        if (ec.category() == http::make_error_code(http::error::bad_target).category() &&
            ec != http::error::end_of_stream && ec != http::error::partial_message) {
            return refuse(http::status::bad_request, MALFORMED_TEXT);
        }
        close();
    }

    void on_header() {
        auto& header = parser_->get();
        if (!server_.same_site(header)) return refuse(http::status::forbidden, FOREIGN_REQUEST_TEXT);
        // Both framings at once is how one request hides another from a proxy: never guess which.
        if (header.count(http::field::content_length) != 0 && header.count(http::field::transfer_encoding) != 0) {
            return refuse(http::status::bad_request, MALFORMED_TEXT);
        }
        std::string_view target(header.target().data(), header.target().size());
        std::string_view path = target.substr(0, target.find('?'));
        std::string_view query = target.find('?') == std::string_view::npos ? std::string_view{}
                                                                                : target.substr(target.find('?') + 1);
        if (path == "/events") return on_events(query);
        if (path.substr(0, 5) == "/ipc/") return on_command(path.substr(5));
        if (path.substr(0, 6) == "/menu/") return on_menu(path.substr(6));
        return on_file(path);
    }

    void on_events(std::string_view query) {
        auto& header = parser_->get();
        if (!websocket::is_upgrade(header)) return refuse(http::status::bad_request, "Expected a WebSocket upgrade.");
        std::string token = query_value(query, "token");
        if (!token.empty() && !server_.token_ok(token)) return refuse(http::status::forbidden, TOKEN_TEXT);
        stream_.expires_never();
        std::string page = query_value(query, "page");
        if (!commands::valid_page_id(page)) page.clear();
        auto session = std::make_shared<EventSession>(stream_.release_socket(), server_, !token.empty(), std::move(page));
        server_.leave(id_);  // the socket is the event session's now
        session->start(parser_->release());
    }

    void on_command(std::string_view encoded) {
        auto& header = parser_->get();
        if (!admitted_post(header)) return;
        command_ = web_assets::percent_decode(encoded);
        // Of the shell's facilities serve mode carries only the updater: it has no native dialogs.
        auto length = parser_->content_length();
        auto admission = transport::admit(command_, server_.router(), {"main", server_.facilities()},
                                          length ? std::optional<std::uint64_t>(*length) : std::nullopt);
        // Numbered as its header arrives: a cancel sent after it is admitted after it, however long
        // this body takes to come and to parse.
        admitted_ = admission.number;
        // A command with its own sentence for an oversized body answers with it instead of the 413.
        if (admission.refusal && admission.refusal->status != 413) {
            return refuse(admission.refusal->status, admission.refusal->text);
        }
        if (auto early = server_.router().check_head(head_call(), length ? std::optional<std::uint64_t>(*length)
                                                                          : std::nullopt)) {
            // Refused on its header fields: the body is never read, so the connection ends after it.
            keep_alive_ = false;
            return write_reply(std::move(*early), server_.link()->sequence());
        }
        if (admission.refusal) return refuse(admission.refusal->status, admission.refusal->text);
        parser_->body_limit(admission.limit);
        if (length && *length > 0 && *length <= admission.limit && !parser_->chunked()) {
            return read_direct(static_cast<std::size_t>(*length));
        }
        buffer_.reserve(BODY_READ_BYTES);
        read_body();
    }

    // The body of announced length: what the header's read already brought, then the rest read
    // into place a piece at a time, each piece within the progress time-out. Bytes past the body
    // (a request sent right behind it) stay in the buffer for the next header. The buffer is
    // reserved whole but filled as the body comes, and the reading starts at once: a body longer
    // than one piece has its pages made ready ahead of the reads on the task pool, so this thread
    // does not pay for touching fresh memory. A command's tap sees each piece as it lands.
    struct DirectBody {
        std::vector<std::uint8_t> bytes;  // its size: the part made ready for reading into
        std::size_t length = 0;
        std::size_t filled = 0;
        pages_ahead::Pages pages;  // claimed up to the size of `bytes` before it grows
    };

    void read_direct(std::size_t length) {
        auto body = std::make_shared<DirectBody>();
        body->bytes.reserve(length);
        body->length = length;
        if (length > DIRECT_READ_BYTES) pages_ahead::place(body->pages, body->bytes.data(), length);
        tap_ = server_.router().body_tap(head_call(), length);
        if (tap_) tap_->start(std::shared_ptr<const std::uint8_t>(body, body->bytes.data()), length);
        const std::size_t buffered = std::min(length, buffer_.size());
        grow(body, buffered);
        asio::buffer_copy(asio::buffer(body->bytes), buffer_.data());
        buffer_.consume(buffered);
        read_direct_piece(std::move(body), buffered);
    }

    void read_direct_piece(std::shared_ptr<DirectBody> body, std::size_t filled) {
        body->filled = filled;
        if (tap_ && filled > 0) tap_->arrived(filled);
        if (filled == body->length) return direct_body_done(std::move(body));
        if (filled == body->bytes.size()) grow(body, std::min(body->length, filled + DIRECT_READ_BYTES));
        stream_.expires_after(server_.timeouts().progress);
        const auto piece = asio::buffer(body->bytes.data() + filled, body->bytes.size() - filled);
        stream_.async_read_some(piece, [self = shared_from_this(), body](beast::error_code ec, std::size_t n) mutable {
            if (ec) return self->abandon(std::move(body));
            const std::size_t total = body->filled + n;
            self->read_direct_piece(std::move(body), total);
        });
    }

    // A body cut off before its end (the client closed, or stopped sending): the pool readies no more
    // of it, and what the command's tap began (a job folder and its writer) goes with it. A large
    // one is let go of apart from this thread, which serves every connection (or by the pool, should
    // its job hold it last): twenty bodies of 32 MiB cut at once and freed here held app_status for
    // 50-90 ms.
    void abandon(std::shared_ptr<DirectBody> body) {
        pages_ahead::stop(body->pages);
        if (tap_ || body->length > DIRECT_READ_BYTES) {
            struct Abandoned {
                std::shared_ptr<DirectBody> body;
                std::shared_ptr<platform::BodyTap> tap;
            };
            platform::release_apart(std::make_shared<const Abandoned>(Abandoned{std::move(body), std::move(tap_)}));
        }
        tap_.reset();
        close();
    }

    // The pool never touches what this thread is about to write: the resize writes zeros there.
    // The claim moves the pool's bound along; its job holds the body until it ends.
    void grow(const std::shared_ptr<DirectBody>& body, std::size_t size) {
        if (pages_ahead::claim(body->pages, size)) {
            server_.router().spawn([body] { pages_ahead::make_ready(body->pages); });
        }
        body->bytes.resize(size);
    }

    // A tap lets go of the buffer before the body moves on; waiting for it never holds this thread.
    void direct_body_done(std::shared_ptr<DirectBody> body) {
        if (!tap_) return on_command_body(std::move(body->bytes));
        server_.router().spawn([self = shared_from_this(), body = std::move(body), tap = tap_]() mutable {
            tap->finish();
            asio::post(self->server_.io(), [self, body = std::move(body)]() mutable {
                self->on_command_body(std::move(body->bytes));
            });
        });
    }

    // Reads the body piece by piece: a client may send slowly, but each piece must come within
    // the progress time-out.
    void read_body() {
        if (parser_->is_done()) return on_command_body(std::move(parser_->get().body()));
        stream_.expires_after(server_.timeouts().progress);
        http::async_read_some(stream_, buffer_, *parser_,
                              [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                  if (ec == http::error::body_limit) {
                                      // Past the limit with no length announced: the command's own
                                      // sentence when it has one, else the 413.
                                      constexpr auto past_limit = std::numeric_limits<std::uint64_t>::max();
                                      if (auto early = self->server_.router().check_head(self->head_call(), past_limit)) {
                                          self->keep_alive_ = false;
                                          return self->write_reply(std::move(*early),
                                                                   self->server_.link()->sequence());
                                      }
                                      return self->refuse(http::status::payload_too_large,
                                                          transport::too_large_text(self->command_));
                                  }
                                  if (ec) return self->close();
                                  self->read_body();
                              });
    }

    // A command or a menu item: a POST carrying this run's token. Refuses anything else.
    bool admitted_post(const http::request_header<>& header) {
        if (header.method() != http::verb::post) {
            refuse(http::status::method_not_allowed, "Use POST.");
            return false;
        }
        auto token = header["x-varelune-token"];
        if (!server_.token_ok(std::string_view(token.data(), token.size()))) {
            refuse(http::status::forbidden, TOKEN_TEXT);
            return false;
        }
        presented_token = true;
        return true;
    }

    // Serve mode has no native menu: choosing an item is a POST of its id, under the command
    // channel's rules, and runs what the window's menu runs for that item.
    void on_menu(std::string_view encoded) {
        command_.clear();  // a refusal here names no command in the trace
        auto& header = parser_->get();
        if (!admitted_post(header)) return;
        // An item carries no arguments; a body would be taken for the next request.
        if (has_body(header)) return refuse(http::status::payload_too_large, "A menu item takes no body.");
        keep_alive_ = header.keep_alive();
        std::string id = web_assets::percent_decode(encoded);
        shell::menu::handle_menu_event(id, *server_.link());
        auto response = std::make_shared<Response>();
        response->version(11);
        response->result(http::status::no_content);
        response->set("x-varelune-seq", std::to_string(server_.link()->sequence()));
        write(response, keep_alive_);
    }

    // The call as far as the header fields tell it: name, fields and the body's form, no body.
    commands::Call head_call() const {
        const auto& header = parser_->get();
        commands::Call call;
        call.command = command_;
        call.link = server_.link();
        call.admitted = admitted_;
        for (const auto& field : header) {
            transport::set_header(call, std::string_view(field.name_string().data(), field.name_string().size()),
                                  std::string_view(field.value().data(), field.value().size()));
        }
        auto type = header[http::field::content_type];
        commands::fill_arguments(call, std::string_view(type.data(), type.size()), {});
        return call;
    }

    void on_command_body(std::vector<std::uint8_t> body) {
        commands::Call call = head_call();
        call.tap = std::move(tap_);
        const auto& header = parser_->get();
        keep_alive_ = header.keep_alive();
        std::string type(header[http::field::content_type]);
        const std::size_t values = server_.router().argument_values(command_);
        if (!commands::parses_body(type, body.size(), values)) {
            transport::fill(call, type, std::move(body), values);
            return route(std::move(call));
        }
        // Parsing a large body takes a while: never on this thread, which serves every
        // connection. The session waits for it as it waits for the command's reply.
        server_.router().spawn([self = shared_from_this(), call = std::move(call), type = std::move(type),
                                body = std::move(body), values]() mutable {
            auto refusal = transport::fill(call, type, std::move(body), values);
            asio::post(self->server_.io(), [self, call = std::move(call), refusal = std::move(refusal)]() mutable {
                if (refusal) return self->refuse(refusal->status, refusal->text);
                self->route(std::move(call));
            });
        });
    }

    void route(commands::Call call) {
        auto self = shared_from_this();
        auto link = server_.link();
        commands::Responder responder = [self, link](commands::Reply reply) {
            std::uint64_t seq = link->sequence();
            self->server_.replies_owed_.fetch_add(1);
            asio::post(self->server_.io(), [self, seq, reply = std::move(reply)]() mutable {
                self->server_.replies_owed_.fetch_sub(1);
                self->write_reply(std::move(reply), seq);
            });
        };
        if (Updater::handles(call.command) && server_.updater() != nullptr) {
            return server_.updater()->call(call, responder);
        }
        if (!server_.router().route_command(std::move(call), responder)) {
            refuse(http::status::not_found, commands::not_found_text(command_));
        }
    }

    void write_reply(commands::Reply reply, std::uint64_t seq) {
        trace::call(command_, reply.rejected() ? 400 : 200);
        write(to_beast(transport::reply_response(std::move(reply), seq)), keep_alive_);
    }

    void on_file(std::string_view path) {
        auto& header = parser_->get();
        bool head = header.method() == http::verb::head;
        if (header.method() != http::verb::get && !head) return refuse(http::status::method_not_allowed, "Use GET.");
        keep_alive_ = header.keep_alive() && !has_body(header);
        auto response = std::make_shared<Response>();
        response->version(11);
        auto host = lower(std::string_view(header[http::field::host].data(), header[http::field::host].size()));
        if (host.rfind("localhost:", 0) == 0) {
            // The page's policy admits the command channel on 127.0.0.1 only: send a page opened
            // as localhost there (the browser keeps the address's fragment, and with it the token).
            response->result(http::status::temporary_redirect);
            response->set(http::field::location, "http://127.0.0.1:" + host.substr(10) +
                                                     std::string(header.target().data(), header.target().size()));
            return write(response, keep_alive_);
        }
        if (path == bridge::SCRIPT_PATH) {
            std::string text = bridge::script(bridge::Mode::Serve);
            response->result(http::status::ok);
            response->set(http::field::content_type, "text/javascript; charset=utf-8");
            response->body() = shared(std::vector<std::uint8_t>(text.begin(), text.end()));
        } else {
            auto served = web_assets::serve(path, server_.csp());
            response->result(static_cast<http::status>(served.status));
            bool html = false;
            for (auto& [name, value] : served.headers) {
                response->set(name, value);
                if (name == "Content-Type" && value.rfind("text/html", 0) == 0) html = true;
            }
            if (html && served.status == 200) {
                std::string page(served.body.begin(), served.body.end());
                std::string with_bridge = bridge::inject_script_tag(page);
                served.body.assign(with_bridge.begin(), with_bridge.end());
            }
            response->body() = shared(std::move(served.body));
        }
        if (head) {
            response->prepare_payload();
            auto size = SharedBody::size(response->body());
            response->body() = {};
            response->content_length(size);
            return write(response, keep_alive_, false);
        }
        write(response, keep_alive_);
    }

    static bool has_body(const http::request_header<>& header) {
        auto length = header.find(http::field::content_length);
        return header.find(http::field::transfer_encoding) != header.end() ||
               (length != header.end() && length->value() != "0");
    }

    // Refuses the request before its body is read; the connection then closes, since the unread
    // body would otherwise be taken for the next request.
    void refuse(http::status status, std::string_view text) { refuse(static_cast<int>(status), text); }
    void refuse(int status, std::string_view text) {
        if (!command_.empty()) trace::call(command_, status);
        write(to_beast(transport::refusal_response(status, text)), false);
    }

    static std::shared_ptr<Response> to_beast(transport::Response plain) {
        auto response = std::make_shared<Response>();
        response->version(11);
        response->result(static_cast<http::status>(plain.status));
        for (const auto& [name, value] : plain.headers) response->set(name, value);
        response->body() = plain.take_body();
        return response;
    }

    void write(const std::shared_ptr<Response>& response, bool keep_alive, bool prepare = true) {
        response->keep_alive(keep_alive);
        if (prepare) response->prepare_payload();
        ++server_.writes_in_flight_;
        const auto size = static_cast<double>(SharedBody::size(response->body()));
        write_deadline_ = std::chrono::steady_clock::now() + server_.timeouts().write +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(size * WRITE_SECONDS_PER_BYTE));
        write_some(response, std::make_shared<http::response_serializer<SharedBody>>(*response));
    }

    // Writes the reply piece by piece: a client that stops reading a large reply is dropped after
    // the progress time-out, and one that reads too slowly at the write deadline, instead of
    // holding the reply for ever.
    void write_some(std::shared_ptr<Response> response,
                    std::shared_ptr<http::response_serializer<SharedBody>> serializer) {
        stream_.expires_at(std::min(write_deadline_, std::chrono::steady_clock::now() + server_.timeouts().progress));
        auto& sr = *serializer;
        http::async_write_some(stream_, sr,
                               [self = shared_from_this(), response = std::move(response),
                                serializer = std::move(serializer)](beast::error_code ec, std::size_t) mutable {
                                   if (!ec && !serializer->is_done()) {
                                       return self->write_some(std::move(response), std::move(serializer));
                                   }
                                   --self->server_.writes_in_flight_;
                                   if (ec) return self->close();
                                   if (!response->keep_alive()) return self->linger();
                                   self->read_header();
                               });
    }

    void close() {
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
        stream_.close();
    }

    // Ends a connection whose client may still be sending (a refused body, an oversized header):
    // closing with unread bytes would reset the connection and could destroy the reply before the
    // client read it. So stop sending, then read and drop what still comes, for a bounded time
    // and amount, and close.
    void linger() {
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
        if (ec) return close();
        stream_.expires_after(LINGER_TIME);
        drain(std::make_shared<std::array<char, 16384>>(), 0);
    }
    void drain(std::shared_ptr<std::array<char, 16384>> space, std::size_t dropped) {
        auto& bytes = *space;
        stream_.async_read_some(asio::buffer(bytes), [self = shared_from_this(), space = std::move(space),
                                                      dropped](beast::error_code ec, std::size_t n) mutable {
            if (ec || dropped + n > LINGER_BYTES) return self->close();
            self->drain(std::move(space), dropped + n);
        });
    }

    beast::tcp_stream stream_;
    Server& server_;
    std::uint64_t id_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<Body>> parser_;
    std::string command_;
    std::uint64_t admitted_ = 0;
    // The command's tap on the body being read, until the call takes it.
    std::shared_ptr<platform::BodyTap> tap_;
    bool keep_alive_ = false;
    std::chrono::steady_clock::time_point write_deadline_;
};

void Server::accept() {
    acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || exiting_) return;
        if (ec) {
            // Out of descriptors the pending connection stays queued and accept fails again at
            // once: free a stranger's descriptor and wait a moment rather than spin.
            if (ec == asio::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system) {
                drop_oldest_stranger();
            }
            backoff_.expires_after(std::chrono::milliseconds(50));
            backoff_.async_wait([this](beast::error_code wait) {
                if (!wait && !exiting_) accept();
            });
            return;
        }
        // At the cap, the newcomer takes the place of the oldest stranger; with none, it is closed.
        if (open_.size() >= cap_ && !drop_oldest_stranger()) {
            beast::error_code ignored;
            socket.close(ignored);
        } else {
            std::make_shared<HttpSession>(std::move(socket), *this)->start();
        }
        accept();
    });
}

}  // namespace

int run(const Options& options, const transport::Backend& backend, std::string csp) {
    asio::io_context io(1);
    Server server(io, backend, std::move(csp));
    if (!server.listen(options.port)) return 101;
    server.start();
    io.run();
    return 0;
}

}  // namespace varelune::shell::serve
