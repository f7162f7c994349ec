#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "link/scripted_server.hpp"
#include "link/stream.hpp"
#include "link/test_runtime.hpp"

namespace tavrel::link {
namespace {

using boost::json::object;
namespace fs = std::filesystem;

// A certificate authority made for this run and trusted by this process alone, with server
// certificates for localhost, for another host, for localhost in the common name only, and one
// that no trusted authority signed.
class TlsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir = fs::temp_directory_path() / ("tavrel-tls-" + std::to_string(getpid()));
        fs::create_directories(dir);
        const std::string d = dir.string();
        const std::string make =
            "cd " + d + " && " +
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
            "-keyout ca.key -out ca.pem -days 2 -subj /CN=tavrel-test-ca 2>/dev/null && " +
            leaf("localhost", "DNS:localhost", true) + " && " +
            leaf("other", "DNS:elsewhere.invalid", true) + " && " +
            leaf("localhost", "", true, "common-name-only") + " && " +
            leaf("stranger", "DNS:localhost", false);
        ASSERT_EQ(std::system(make.c_str()), 0);
        setenv("SSL_CERT_FILE", (dir / "ca.pem").c_str(), 1);
        setenv("SSL_CERT_DIR", d.c_str(), 1);  // keeps the system's roots out of the way
    }
    static void TearDownTestSuite() { fs::remove_all(dir); }

    // A key and a certificate with the common name `cn` for `san` (none when empty), signed by
    // the test authority or by itself, in the files `file`.key and `file`.pem (`file` is `cn`
    // unless given).
    static std::string leaf(const std::string& cn, const std::string& san, bool by_ca,
                            std::string file = "") {
        if (file.empty()) file = cn;
        const std::string names = san.empty() ? "" : "subjectAltName=" + san;
        const std::string key =
            "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
            "-nodes -keyout " +
            file + ".key -subj /CN=" + cn + (san.empty() ? "" : " -addext " + names);
        if (!by_ca) return key + " -x509 -days 2 -out " + file + ".pem 2>/dev/null";
        const std::string extensions = san.empty() ? "" : " -extfile " + file + ".ext";
        return key + " -out " + file + ".csr 2>/dev/null && printf '" + names + "' > " + file +
               ".ext && openssl x509 -req -in " + file +
               ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2" + extensions + " -out " +
               file + ".pem 2>/dev/null";
    }

    static object serving(const std::string& name) {
        return object{{"subprotocols", boost::json::array{"tavrel"}},
                      {"cert", (dir / (name + ".pem")).string()},
                      {"key", (dir / (name + ".key")).string()},
                      {"actions", boost::json::array{object{{"expect", 1}},
                                                     object{{"send", R"({"type":"finished"})"}}}}};
    }

    std::vector<std::string> run(const std::string& address) {
        auto [sender, events] = make_event_queue(runtime.executor());
        auto stream = Stream::open(runtime.executor(), address, "tok", std::move(sender));
        stream.end();
        std::vector<std::string> lines;
        auto items = runtime.drain(events);
        if (!items) return {"(timed out)"};
        for (const auto& item : *items) {
            lines.push_back(!item ? "error: " + item.error().message()
                            : std::holds_alternative<Event::Finished>(item->value) ? "finished"
                                                                                   : "other");
        }
        return lines;
    }

    static inline fs::path dir;
    test::TestRuntime runtime;
};

TEST_F(TlsTest, ATrustedCertificateForTheHostCarriesTheStream) {
    test::ScriptedServer server(serving("localhost"));
    EXPECT_EQ(run(server.address("/loop", true)), std::vector<std::string>{"finished"});
    EXPECT_EQ(server.next_with("sni"), (object{{"sni", "localhost"}}));
    EXPECT_EQ(server.next_with("text"), (object{{"text", R"({"type":"end"})"}}));
}

// Over TLS too the stream ends with the error as soon as the server breaks the protocol, not
// when the server ends the close that follows (this one never reads it; its bound is 2 min).
TEST_F(TlsTest, AProtocolErrorEndsTheStreamWithoutWaitingForTheClose) {
    object script = serving("localhost");
    script["actions"] =
        boost::json::array{object{{"pause", true}}, object{{"text_frame_hex", "7b22c3"}}};
    test::ScriptedServer server(script);
    auto [sender, events] = make_event_queue(runtime.executor());
    auto stream =
        Stream::open(runtime.executor(), server.address("/loop", true), "tok", std::move(sender),
                     Timeouts{std::chrono::seconds(10), std::chrono::seconds(240)});
    const auto items = runtime.drain(events, std::chrono::seconds(5));
    ASSERT_TRUE(items) << "the stream waited for the close";
    ASSERT_EQ(items->size(), 1u);
    ASSERT_FALSE(items->front());
    EXPECT_EQ(items->front().error().message(), "reading server stream");
}

TEST_F(TlsTest, CertificatesThatDoNotProveTheHostAreRefused) {
    // The common name is not checked: only subjectAltName names a host.
    for (const char* name : {"other", "stranger", "common-name-only"}) {
        test::ScriptedServer server(serving(name));
        const auto address = server.address("/loop?mode=chat&endpoint=1", true);
        EXPECT_EQ(run(address), std::vector<std::string>{"error: connecting to " + address})
            << name;
        EXPECT_FALSE(server.next_with("text", std::chrono::milliseconds(100)));
    }
}

}  // namespace
}  // namespace tavrel::link
